#pragma once

#include "core/model/server_book.h"
#include "core/store/config_file.h"
#include "core/store/list_store.h"
#include "core/store/team_address.h"
#include "core/store/team_list.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PasswordCodec;
class QTimer;

// What a team list's opening beside the window came to.
struct TeamOpening
{
    QString error;                // "" when the list is online; else why it is read-only for now
    qsizetype servers = 0;
    qsizetype skipped_rows = 0;   // see TeamList::skipped_rows
    qsizetype sealed_passwords = 0; // see TeamList::sealed_passwords
    qsizetype unbound_rows = 0;   // see TeamList::unbound_rows
    bool guards_tables = true;    // see TeamList::guards_tables
};

// Where a list lives, chosen once from what the user named: the list file,
// or a team's list in a database.
struct ListPlace
{
    QString file;                        // the list file, where no team list is named
    std::optional<TeamListAddress> team;
    QString password;                    // the team list's: given, kept by the window, else libpq's own
    QString copy_path;                   // where a team list's copy is kept, "" for none

    // `team_address` as --store gives it, else the list file `file`;
    // nullopt with `error` for an address that cannot be read.
    static std::optional<ListPlace> named(const std::optional<QString> &team_address, const QString &file,
                                          QString *error);
};

// The book and the store that keeps it. It chooses the store (the list
// file, or a team's list) at start and when the user switches, writes the
// book's edits to it as they are made, and passes on what either says in
// the same words, so that the window and the command line never tell them
// apart.
class ListOwner final : public QObject
{
    Q_OBJECT

public:
    ListOwner(ServerBook *book, std::shared_ptr<const PasswordCodec> codec, QObject *parent = nullptr);

    ServerBook *book() const { return book_; }
    // The store in use; null until a list is opened.
    ListStore *store() const { return store_; }

    // The list at `place` from now on, read into the empty book; the
    // answer's error says why it could not be, and its data holds the
    // servers and groups read.
    ParseResult open(const ListPlace &place);
    // The list file at `path` from now on: read into the empty book when
    // `read`, else only written there by the next save.
    ParseResult open_file(const QString &path, bool read = true);
    // The file in use, or nullopt for a team list.
    std::optional<QString> file_path() const;

    // A team's list from now on; where the database cannot be opened, the
    // store in use stays none and the answer says why ("" when opened).
    QString open_team(const TeamListAddress &address, const QString &password, const QString &copy_path);
    // A team's list from now on, opened beside the window: as last read
    // here at once, and team_opened once the database answered or not (the
    // list then stays, read-only, until it does).
    TeamList::OfflineOpening open_team_in_background(const TeamListAddress &address, const QString &password,
                                                     const QString &copy_path);
    // A team list's opening is under way.
    bool is_opening() const { return team_ && team_->is_opening(); }
    // The team list in use, or nullopt for the file.
    std::optional<TeamListAddress> team_address() const;
    TeamList *team_list() const { return team_; }
    // A team list's copy written now, where it waits to be (the session ends).
    void keep_copy_now();

    // Ends the store in use: the book forgets its records. The statuses
    // measured so far are kept for the same servers of the next list.
    void close();

    // Looks for others' changes, from now on and with any later store.
    void watch(std::chrono::milliseconds interval);

    // Writes the book now. Its edits are written without asking; a measured
    // status is written only this way. `then` hears whether it was saved
    // (save_finished has said why not).
    void save(std::function<void(bool saved)> then = {});
    // The key the next list opened reads and writes passwords with (after
    // a new team key).
    void set_codec(std::shared_ptr<const PasswordCodec> codec) { codec_ = std::move(codec); }
    // `then` hears whether the book as it is now was saved: once the save
    // under way, or waiting for another writer's lock, is answered; at once
    // where none is.
    void when_saved(std::function<void(bool saved)> then);
    // While held, edits wait (an import's servers go in all at once). The
    // release writes them, or with `keep_edits` false (they were undone)
    // only a save asked for meanwhile; `background` makes the list's text
    // off this thread where the store can. `then` hears whether what was
    // held is saved (true where nothing needed writing).
    void hold_saves();
    void release_saves(bool keep_edits, bool background = false, std::function<void(bool saved)> then = {});
    // A save is under way or waiting for a lock.
    bool saving() const { return under_way_ > 0 || lock_wait_; }

    // How long a save waits for another writer's lock before giving up.
    static constexpr std::chrono::milliseconds kSaveLockWait{15'000};

signals:
    // The book took others' changes; `conflicts`: fields both sides changed.
    void changed_elsewhere(int conflicts);
    // The store became read-only or writable again (see ListStore).
    void state_changed(ListStore::Change change, const QString &why);
    // See ListStore.
    void unreadable(const QString &error);
    void other_key_found();
    // See ListStore::credentials_changed.
    void credentials_changed();
    // The opening of open_team_in_background is over: "" when the list is
    // online, else why not.
    void team_opened(const TeamOpening &opening);
    // A save goes on beside the caller: its answer comes later.
    void save_started();
    // A save's answer, before the `then`s waiting for it hear of it.
    void save_finished(const ListStore::SaveResult &result);
    // No save is under way or waiting any more.
    void all_saved();

private:
    void take(ListStore *store);
    // After close(): a team list made the store in use, not opened yet.
    TeamList *take_new_team(const TeamListAddress &address, const QString &password, const QString &copy_path);
    void keep_statuses();
    using Waiters = std::vector<std::function<void(bool saved)>>;
    void start_save(Waiters waiters, bool background);
    void wait_for_lock(bool background);
    void try_lock_again();
    void finish_save(const ListStore::SaveResult &result, Waiters waiters);

    ServerBook *book_;
    std::shared_ptr<const PasswordCodec> codec_;
    ListStore *store_ = nullptr;
    TeamList *team_ = nullptr; // store_, where it is a team list
    std::optional<std::chrono::milliseconds> watch_interval_;
    QHash<ServerKey, ServerStatus> statuses_; // of the list closed last

    int under_way_ = 0; // saves begun, not yet answered
    // Those waiting for the latest save begun; null once it answered.
    std::shared_ptr<Waiters> latest_;
    bool last_saved_ = true;
    // Another writer holds the lock: a save is tried again until this deadline.
    bool lock_wait_ = false;
    bool lock_background_ = false;
    QTimer *lock_retry_ = nullptr; // stopped at a close: no attempt outlives its list
    QDeadlineTimer lock_deadline_;
    Waiters lock_waiters_;
    int holds_ = 0;
    bool held_edits_ = false;
    bool held_save_ = false;
    Waiters held_waiters_;
};
