#pragma once

#include <QDateTime>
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
    // Writes what changed in the book since it was last read or written.
    virtual SaveResult save() = 0;
    // The same where the store writes on this thread, `done` called before
    // this returns; else the writing waits on no one here, and `done` hears
    // of it on this thread later.
    virtual void save_then(std::function<void(SaveResult)> done) = 0;
    // The same, with the heavy part off the caller's thread where there is
    // one; `done` gets the result on the caller's thread.
    virtual void save_in_background(std::function<void(SaveResult)> done) = 0;

    // Every later save fails with this reason (a list that must not be
    // written over, say).
    virtual void refuse_saves(const QString &reason) = 0;

    // Looks for others' changes from now on, at least this often.
    virtual void watch(std::chrono::milliseconds interval) = 0;
    // Looks now, and takes in what others changed.
    virtual void check_now() = 0;

    // Why changes cannot be saved now (the list can still be read and
    // connected to), or "" while they can.
    virtual QString read_only_reason() const = 0;
    // The passwords were written with another key than this copy's: they
    // cannot be read here, and passwords typed here are not written.
    virtual bool written_with_another_key() const = 0;

    // For the status bar's permanent label: which list, and its state.
    virtual QString label() const = 0;
    virtual QString label_detail() const = 0;
    // What the status line says when others' changes came in by themselves,
    // and when a save merged them.
    virtual QString changed_elsewhere_note() const = 0;
    virtual QString merged_note() const = 0;
    // The list's name in messages: the file's, or the team list's address.
    virtual QString name() const = 0;
    // What a box says when the list was written with another key.
    virtual QString other_key_warning() const = 0;
    // Of the book's record `record_id`.
    virtual ServerTrust trust(quint64 record_id) const
    {
        Q_UNUSED(record_id);
        return {};
    }

    // `note`, and how many fields both sides changed.
    static QString with_conflicts(const QString &note, int conflicts)
    {
        if (conflicts == 0)
            return note;
        return note + QStringLiteral("，%1 处冲突以本窗口的修改为准").arg(conflicts);
    }

signals:
    // The book took changes made elsewhere.
    void changed_elsewhere(int conflicts);
    // Saves became refused or possible again; `note` says so for the
    // status line (or is empty where another message does).
    void state_changed(const QString &note);
    // The list changed where it lives but could not be read: nothing was
    // taken, and saves are refused until it reads again.
    void unreadable(const QString &error);
    // The first reading that names another key (see written_with_another_key).
    void other_key_found();
};
