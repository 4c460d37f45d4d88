#pragma once

#include "core/model/credentials.h"
#include "core/model/server_book.h"
#include "core/store/credential_file.h"
#include "core/store/list_store.h"
#include "core/store/server_history.h"
#include "core/store/team_address.h"
#include "core/store/team_list_base.h"
#include "core/store/team_rows.h"
#include "core/store/team_list_copy.h"
#include "core/store/team_passwords.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PasswordCodec;
class JoinedThread;
class QTimer;

// A team's list in a PostgreSQL database, shared by every copy of the
// program that names it.
//
// The database holds the servers (each with a stable id and a row version)
// and the custom groups; statuses stay in each copy, measured by its own
// monitor. Passwords are sealed for their server under the team's key
// (TeamPasswords); the book holds them as the list file would. A save writes only the records that changed since this copy
// last read or wrote them, in one transaction, each guarded by its row
// version: where someone changed the same record meanwhile, it is read
// again and merged field by field (a field both changed takes this copy's
// value and counts as a conflict). Writers take turns on one advisory lock,
// so every change gets a sequence number in the order it became visible,
// and a copy asks for what is newer than the last it saw: at once when the
// database notifies it, and at the heartbeat in any case (which also finds
// a connection that was lost). While the connection is lost, saves are
// refused and it is tried again with back-off.
class TeamList final : public ListStore
{
    Q_OBJECT

public:
    // `password` empty: libpq's own (PGPASSWORD, ~/.pgpass).
    TeamList(TeamListAddress address, QString password, ServerBook *book, std::shared_ptr<const PasswordCodec> codec,
             QObject *parent = nullptr);
    ~TeamList() override;

    const TeamListAddress &address() const { return address_; }

    // Connects, makes or upgrades the tables, and reads the list into the
    // empty book, waiting for the reader on a local event loop (the command
    // line's and the tests' way; the window's is open_in_background).
    // Returns what went wrong, or "".
    QString open();
    // After open() failed (`why`): the list as this copy last read it, read-only,
    // while the database is tried again with back-off; once it answers, what
    // changed since is read and the list is writable. Without a copy the
    // list is empty until then.
    struct OfflineOpening
    {
        bool found_copy = false;
        QDateTime read_at;  // when the copy was read from the database
        QString copy_error; // a copy that could not be read
    };
    OfflineOpening open_offline(const QString &why);
    // Opens beside the window: the list as last read here at once (see
    // open_offline), then, on the reader's thread and connection, the
    // tables are made or upgraded and what changed since (or the whole
    // list) is read. Edits and saves meanwhile wait for it. `done` hears
    // "" once the list is online, or why it is not: it is then read-only,
    // tried again with back-off.
    OfflineOpening open_in_background(std::function<void(const QString &error)> done);
    bool is_opening() const { return opening_; }
    // Keeps the list as last read at `path` (owner-only), for open_offline.
    void keep_copy_at(QString path) { copy_path_ = std::move(path); }
    // Writes the copy now, on this thread, where one is due (the session ends).
    void keep_copy_now();
    // Connects and reads the tables' version and the number of servers;
    // returns what went wrong, or "" with `summary` set.
    static QString test_connection(const TeamListAddress &address, const QString &password, QString *summary);
    // Connects and tells whether `codec`'s key is the team's, as the list's
    // key check says (a list without one takes any); what went wrong, or "".
    static QString key_matches(const TeamListAddress &address, const QString &password, const PasswordCodec &codec,
                               bool *matches);

    // Seals every password of the list anew under `new_codec`'s key (the
    // team's new key), in one transaction, where `old_codec`'s key is the
    // team's. A password the old key does not open is dropped and counted in
    // `dropped`. What went wrong, or "" (the list is then the new key's).
    static QString rotate_key(const TeamListAddress &address, const QString &password, const PasswordCodec &old_codec,
                              const PasswordCodec &new_codec, qsizetype *dropped);

    bool is_online() const { return online_; }

    // The transaction runs on the reader's thread and connection, whatever
    // the SaveWork; one at a time, a save asked for meanwhile writes what
    // this one left. Never busy.
    void save(std::function<void(SaveResult)> done, SaveWork work = SaveWork::Here) override;
    void refuse_saves(const QString &reason) override { refused_ = reason; }

    bool written_with_another_key() const override { return other_key_; }

    // On each notification and at least every `heartbeat`.
    void watch(std::chrono::milliseconds heartbeat = std::chrono::seconds(2)) override;
    // A reading on the reader's connection; `done` once one that began
    // after this call is taken in (or the list is offline).
    void check_now(std::function<void()> done = {}) override;

    QString read_only_reason() const override;
    State state() const override;
    ServerTrust trust(quint64 record_id) const override;
    // Servers whose binding is not the team key's (see ServerTrust).
    qsizetype unbound_rows() const { return other_key_ ? 0 : unbound_rows_.size(); }
    // The tables bind their rows and guard their change numbers (version 3):
    // until the tables' owner opens them once with this version and the
    // team key, every row is trusted as before.
    bool guards_tables() const { return passwords_->binds(); }
    // Servers not read at the opening: a field over its column's limit
    // (stored before the tables had limits), or an address, port or account
    // no server can have.
    qsizetype skipped_rows() const { return skipped_rows_; }
    // Servers whose stored password this copy's key does not open while the
    // list's key check is its own: the row was pointed at another host,
    // port or account, or the value altered. Counted in the book.
    qsizetype sealed_passwords() const;
    // How many times others' changes were read so far.
    qsizetype readings() const { return readings_; }

    // The list's named credentials as the database last had them (a shared
    // one's password sealed under the team key for its id; a personal one
    // has none there), kept in step as the servers are.
    const CredentialSet &credentials() const override { return credentials_; }
    bool credentials_read() const { return credentials_read_; }
    // The credentials' document as read was written by someone with the
    // team's key (see TeamPasswords::document_bound).
    bool credentials_bound() const { return credentials_bound_; }
    // A shared credential's password; nullopt where it does not open here
    // (another key, altered); "" for none.
    std::optional<QString> credential_password(const NamedCredential &credential) const override;
    // `change` applied on the reader's thread to the credentials as the
    // database has them at that moment, under the writers' lock; `done`
    // hears on this thread "" once written, or why nothing was.
    void update_credentials(CredentialChange change, std::function<void(const QString &error)> done) override;
    // The history of the server at `address` and `port` (of every server
    // where `address` is empty), newest first, at most `most` entries, as the
    // database wrote it; heard on this thread.
    bool keeps_history() const override { return true; }
    void read_deleted(int most, std::function<void(ServerHistory)> done) override;
    void record_connection(const QString &address, const QString &port, bool in_tab) override;
    void read_connections(const QString &address, const QString &port, int most,
                          std::function<void(ConnectionLog)> done) override;
    void restore_deleted(qint64 server_id, std::function<void(const QString &error)> done) override;
    void read_history(const QString &address, const QString &port, int most,
                      std::function<void(ServerHistory)> done) override;
    QString credentials_problem() const override;
    bool credentials_other_key() const override { return other_key_; }
    bool credentials_authentic() const override { return credentials_bound_; }
    bool offers_personal() const override { return true; }

    // The back-off between attempts to connect again: doubles from the
    // first to the last. The last is short enough that a database that
    // answers again is online here within 10 s (an attempt under way
    // takes at most the connection's own limit).
    static constexpr std::chrono::milliseconds kRetryFirst{500};
    static constexpr std::chrono::milliseconds kRetryLast{4'000};
    std::chrono::milliseconds retry_first = kRetryFirst;
    std::chrono::milliseconds retry_last = kRetryLast;
    // The wait before the next attempt, while offline.
    std::chrono::milliseconds retry_interval() const { return next_retry_; }

    // 2: passwords sealed (TeamCipher), the cipher's salt and key check in rsm_meta.
    // 3: each server's binding, the credentials' one, and the database's
    //    own change numbers, authors and guards (triggers).
    // 4: the servers' history, written by the database (rsm_history).
    static constexpr int kSchemaVersion = 4;
    // Notifications arriving within this time after the first lead to one
    // reading of the changes.
    static constexpr std::chrono::milliseconds kNotificationPause{200};
    // A reading of others' changes not answered within this makes the list
    // read-only (and says so) until the server is heard from again.
    static constexpr std::chrono::milliseconds kAnswerLimit{5'000};
    // A save may first wait for another connection's lock, as long as the
    // database lets it (it then refuses the save and says why): the list
    // goes read-only only after that and the answer limit.
    static constexpr std::chrono::milliseconds kSaveAnswerLimit = TeamListAddress::kLockTimeout + kAnswerLimit;
    // What a reading takes at most: servers, and bytes of their fields.
    static constexpr qint64 kMostServers = 200'000;
    static constexpr qint64 kMostReadBytes = 64LL * 1024 * 1024;

signals:
    // The connection was lost (why, as the driver says); saves are refused.
    void went_offline(const QString &why);
    // Connected again; others' changes meanwhile are taken in.
    void back_online();

private:
    // A record as the database last had it.
    using Row = StoredRow;
    using Update = team_sql::Update;
    using Diff = team_sql::Diff;
    using Fetched = team_sql::Fetched;
    using Written = team_sql::Written;
    using CredentialsWritten = team_sql::CredentialsWritten;
    // The credentials' document as read, with the change number it was
    // written under where a reading brought it.
    void take_credentials(const QString &document, const QString &mac, std::optional<qint64> seq);
    class Reader;
    Diff changes_here() const;
    // What was written into the base, and merged records into the book.
    void take_written(const Diff &diff, Written written, SaveResult *result);
    // A save refused before anything is written (an empty result: none).
    SaveResult refusal() const;
    QString unsealed_refusal() const;
    void write_next();
    void after_reader_work();
    void ensure_reader();
    // `work` with the reader's connection, on its thread, queued behind
    // whatever that connection is doing; its answer to `done` on this one.
    template<typename Answer, typename Work>
    void ask_reader(Work work, std::function<void(Answer)> done);
    // Merges what was fetched into the book and the base; signals it.
    void take_fetched(Fetched fetched, int *conflicts_out);
    // At the heartbeat and on notifications: reads on the reader's thread.
    void read_in_background();
    void read_on_reader(void (TeamList::*done)(Fetched));
    void read_done(Fetched fetched);
    void reconnect_done(Fetched fetched);
    // Read-only from now on, trying again with back-off.
    void go_offline(const QString &why);
    // The first reading from the database (after a copy was shown, or none).
    void take_opening(Fetched fetched);
    OfflineOpening read_copy();
    // The opening in the background is over: online, or offline for `error`.
    void end_opening(const QString &error);
    void ensure_retry();
    // The whole list into the book and the base.
    void take_whole_list(const QList<RowNumbers> &numbers, QList<ServerRecord> records, const QStringList &groups);
    // The copy's fields but its rows, which copy_of adds from a base.
    TeamListCopy copy_header() const;
    static TeamListCopy copy_of(TeamListCopy header, const TeamListBase::Snapshot &base);
    // Writes the copy shortly, on a worker thread.
    void keep_copy_soon();
    void keep_copy();
    // The record as the database would hold it.
    ServerRecord stored_form(const ServerRecord &record, const ServerRecord *base) const;
    // Says every look asked for is over.
    void end_checks();
    void try_again();
    // A notification on the reader's connection; `own`: of its own saves.
    void notified(const QString &name, bool own);

    TeamListAddress address_;
    QString password_;
    ServerBook *book_;
    std::shared_ptr<const PasswordCodec> codec_;
    // With the list's salt once read (from the database or the copy).
    std::shared_ptr<const TeamPasswords> passwords_;
    bool online_ = false;
    bool may_write_ = true; // this role may change the list (a reader's may not)
    bool opened_ = false; // read from the database at least once
    bool opening_ = false; // open_in_background's first reading is under way
    std::function<void(const QString &)> opened_by_;
    QString identity_;    // which database's table the base came from
    QString copy_path_;
    QTimer *copy_timer_ = nullptr;
    JoinedThread *copy_writer_ = nullptr;
    bool copy_dirty_ = false;
    bool other_key_ = false;
    // Says so once the key check read differs from this copy's key.
    void note_key_check(std::optional<QString> check);
    // The salt read at a reading: another one means another copy sealed the
    // passwords anew (a new team key), and this copy's key is no longer it.
    void note_salt(const QByteArray &salt);
    bool had_key_ = false; // the key was this copy's when the list was last read
    bool rekeyed_ = false;
    std::optional<QString> stored_key_check_; // as the database has it, if any
    QString refused_;          // why every save fails, or ""
    qint64 last_seq_ = 0;
    qsizetype taken_in_ = 0; // others' changes taken in so far
    TeamListBase base_;
    QStringList base_groups_;
    QTimer *heartbeat_ = nullptr;
    QTimer *notified_ = nullptr;
    qsizetype readings_ = 0;
    CredentialSet credentials_;
    bool credentials_read_ = false;
    bool credentials_bound_ = true;
    QString credentials_mac_;
    QString credentials_document_; // as read or written

    qsizetype skipped_rows_ = 0;
    // By row id: rows not bound to the team key, and who last changed each.
    QSet<qint64> unbound_rows_;
    QHash<qint64, RowAuthor> authors_;
    QSet<QString> roles_;
    void note_row(qint64 row_id, bool bound, RowAuthor author);
    void forget_row(qint64 row_id);
    QString read_failure_; // why the last reading of changes failed
    QString told_;         // the last refusal to read said, once
    void tell_credentials_too_large(bool too_large);
    QTimer *retry_ = nullptr;
    JoinedThread *reader_thread_ = nullptr;
    Reader *reader_ = nullptr; // lives on reader_thread_
    QTimer *reader_limit_ = nullptr; // how long a reading may take: kAnswerLimit
    bool reading_ = false;     // the reader is at work for this list
    bool saving_ = false;      // ... writing a save
    std::vector<std::function<void(SaveResult)>> saves_waiting_;
    // Looks asked for (check_now): before the next reading, and during one.
    std::vector<std::function<void()>> checks_waiting_;
    std::vector<std::function<void()>> checks_reading_;
    bool read_again_ = false;  // asked meanwhile
    std::chrono::milliseconds next_retry_{0};
};
