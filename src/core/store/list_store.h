#pragma once

#include "core/model/credentials.h"
#include "core/model/server_record.h"
#include "core/store/credential_file.h"
#include "core/store/server_history.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

// What decides where a server's passwords go (its address, port, account,
// group and connection settings), whether someone with the team's key wrote
// it, and who last changed it.
struct ServerTrust
{
    bool bound = true; // always, for the list file: only this user writes it
    QString changed_by; // the database's role ("" where unknown)
    QDateTime changed_at;
};

// Where the list lives and how it is kept in step with others who change
// it: the list file (SharedListFile) or a team's database (TeamList). Each
// keeps the book it was given; whoever holds the book talks to this alone
// and never needs to know which it is.
class ListStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    struct SaveResult
    {
        QString error;       // empty when saved
        bool merged = false; // others' changes were taken in
        int conflicts = 0;
        // Another writer held the list for the moment: nothing was written,
        // and a later attempt may succeed (`error` says why).
        bool busy = false;
    };
    // Where a save's heavy part (a large list's text) is made: on the
    // caller's thread, or beside it where the store can (a large import).
    enum class SaveWork { Here, Beside };
    // Writes what changed in the book since it was last read or written.
    // `done` hears the answer on the caller's thread: before this returns
    // where the store writes here (the list file, SaveWork::Here), else
    // later, the writing waiting on no one here.
    virtual void save(std::function<void(SaveResult)> done, SaveWork work = SaveWork::Here) = 0;

    // Every later save fails with this reason (a list that must not be
    // written over, say).
    virtual void refuse_saves(const QString &reason) = 0;

    // Looks for others' changes from now on, at least this often.
    virtual void watch(std::chrono::milliseconds interval) = 0;
    // Looks now, and takes in what others changed; `done` follows once it has.
    virtual void check_now(std::function<void()> done = {}) = 0;

    // For the command line and the tests, which have nothing else to do
    // meanwhile: the same, waiting for the answer on a local event loop.
    // Never the window's way: it must go on answering.
    SaveResult save_and_wait();
    void check_and_wait();

    // Why changes cannot be saved now (the list can still be read and
    // connected to), or "" while they can.
    virtual QString read_only_reason() const = 0;
    // The passwords were written with another key than this copy's: they
    // cannot be read here, and passwords typed here are not written.
    virtual bool written_with_another_key() const = 0;

    // Which list this is and how it stands, as values; the window makes
    // the words (the status bar's label, its notes and boxes).
    struct State
    {
        bool team = false; // a team's list in a database, else the list file
        QString name;      // the file's name, or the team list's address in short
        QString place;     // the file's whole path, or the team list's address in short
        QString shown_place; // the team list's address as the label shows it
        enum class Connection { Local, Online, Opening, Offline };
        Connection connection = Connection::Local;
        QString account;             // the database account
        bool account_reads_only = false; // it may read the list, not change it
        bool other_key = false;      // see written_with_another_key
        bool key_replaced = false;   // ... because the team's key was replaced since
    };
    virtual State state() const = 0;
    // What a change of state() was, where the status line says so.
    enum class Change { Quiet, ConnectionLost, Reconnected };
    // The list's name in messages: the file's, or the team list's address.
    QString name() const { return state().name; }
    // The list's named credentials, as it holds them now: the file beside
    // the list file (read again once it changed), or the team list's
    // document as last read.
    virtual const CredentialSet &credentials() const = 0;
    // A shared credential's password; nullopt where it does not open here
    // (another key, altered); "" for none.
    virtual std::optional<QString> credential_password(const NamedCredential &credential) const = 0;
    // `change` applied to the credentials as they are where they live (never
    // to a copy held here); `done` hears "" once written, or why nothing
    // was: before this returns for the file, later for a team list.
    using CredentialChange = std::function<QString(CredentialSet &, const CredentialFile::Sealer &)>;
    virtual void update_credentials(CredentialChange change, std::function<void(const QString &error)> done) = 0;
    // Why the credentials cannot be changed or their passwords not opened
    // here, or "".
    virtual QString credentials_problem() const = 0;
    // Written with another password key: their passwords do not open here.
    virtual bool credentials_other_key() const = 0;
    // Written by someone with the team's key (always, for the file's).
    virtual bool credentials_authentic() const { return true; }
    // A credential may be personal: each member keeps their own login.
    virtual bool offers_personal() const { return false; }
    // Which server used which credential, recorded where an older version
    // of the program could drop the references (the list file); "" or why
    // it could not be written.
    virtual QString note_credential_uses(const QList<ServerRecord> &records)
    {
        Q_UNUSED(records);
        return {};
    }

    // It keeps what happened to its servers (read_history).
    virtual bool keeps_history() const { return false; }
    // What happened to the server at `address` and `port` (to every server
    // where `address` is empty), newest first, at most `most` entries; heard
    // on this thread. A store that keeps none says so (`kept` false).
    virtual void read_history(const QString &address, const QString &port, int most,
                              std::function<void(ServerHistory)> done)
    {
        Q_UNUSED(address);
        Q_UNUSED(port);
        Q_UNUSED(most);
        ServerHistory none;
        none.kept = false;
        done(std::move(none));
    }

    // The servers deleted from the list, each as its deletion (who, from
    // where, when, the server as it was), newest first; and one of them
    // back ("" or why not; the book hears of it as of any change).
    virtual void read_deleted(int most, std::function<void(ServerHistory)> done)
    {
        Q_UNUSED(most);
        ServerHistory none;
        none.kept = false;
        done(std::move(none));
    }
    virtual void restore_deleted(qint64 server_id, std::function<void(const QString &error)> done)
    {
        Q_UNUSED(server_id);
        done(QStringLiteral("这个列表不保存已删除的服务器"));
    }

    // A connection made to a server of the list, where the list keeps who
    // connected where (a team list); nothing is waited for.
    virtual void record_connection(const QString &address, const QString &port, bool in_tab)
    {
        Q_UNUSED(address);
        Q_UNUSED(port);
        Q_UNUSED(in_tab);
    }
    // Who connected where, newest first (to one server, or to all where
    // `address` is empty).
    virtual void read_connections(const QString &address, const QString &port, int most,
                                  std::function<void(ConnectionLog)> done)
    {
        Q_UNUSED(address);
        Q_UNUSED(port);
        Q_UNUSED(most);
        ConnectionLog none;
        none.kept = false;
        done(std::move(none));
    }

    // Of the book's record `record_id`.
    virtual ServerTrust trust(quint64 record_id) const
    {
        Q_UNUSED(record_id);
        return {};
    }

signals:
    // The book took changes made elsewhere.
    void changed_elsewhere(int conflicts);
    // Saves became refused or possible again; `why`: the connection's loss.
    void state_changed(ListStore::Change change, const QString &why);
    // The list changed where it lives but could not be read: nothing was
    // taken, and saves are refused until it reads again.
    void unreadable(const QString &error);
    // The first reading that names another key (see written_with_another_key).
    void other_key_found();
    // The list's named credentials changed: read, or written here.
    void credentials_changed();
};
