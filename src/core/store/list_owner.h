#pragma once

#include "core/model/server_book.h"
#include "core/store/config_file.h"
#include "core/store/list_store.h"
#include "core/store/team_address.h"
#include "core/store/team_list.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class PasswordCodec;

// The book and the store that keeps it. It chooses the store (the list
// file, or a team's list) at start and when the user switches, and passes
// on what either says in the same words, so that the window and the
// command line never tell them apart.
class ListOwner final : public QObject
{
    Q_OBJECT

public:
    ListOwner(ServerBook *book, std::shared_ptr<const PasswordCodec> codec, QObject *parent = nullptr);

    ServerBook *book() const { return book_; }
    // The store in use; null until a list is opened.
    ListStore *store() const { return store_; }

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
    // Servers of the team list not read for their size.
    qsizetype too_large_rows() const;

    // Ends the store in use: the book forgets its records. The statuses
    // measured so far are kept for the same servers of the next list.
    void close();

    // Looks for others' changes, from now on and with any later store.
    void watch(std::chrono::milliseconds interval);

signals:
    // The book took others' changes; `note` says so for the status line.
    void changed_elsewhere(const QString &note);
    // The store became read-only or writable again.
    void state_changed(const QString &note);
    // See ListStore.
    void unreadable(const QString &error);
    void other_key_found();
    // The opening of open_team_in_background is over: "" when the list is
    // online, else why not.
    void team_opened(const QString &error);

private:
    void take(ListStore *store);
    // After close(): a team list made the store in use, not opened yet.
    TeamList *take_new_team(const TeamListAddress &address, const QString &password, const QString &copy_path);
    void keep_statuses();

    ServerBook *book_;
    std::shared_ptr<const PasswordCodec> codec_;
    ListStore *store_ = nullptr;
    TeamList *team_ = nullptr; // store_, where it is a team list
    std::optional<std::chrono::milliseconds> watch_interval_;
    QHash<ServerKey, QString> statuses_; // of the list closed last
};
