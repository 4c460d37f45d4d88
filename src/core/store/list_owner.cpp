#include "core/store/list_owner.h"

#include "core/store/shared_list_file.h"

ListOwner::ListOwner(ServerBook *book, std::shared_ptr<const PasswordCodec> codec, QObject *parent)
    : QObject(parent), book_(book), codec_(std::move(codec))
{
}

void ListOwner::take(ListStore *store)
{
    store_ = store;
    QObject::connect(store, &ListStore::changed_elsewhere, this, [this, store](int conflicts) {
        emit changed_elsewhere(ListStore::with_conflicts(store->changed_elsewhere_note(), conflicts));
    });
    QObject::connect(store, &ListStore::state_changed, this, &ListOwner::state_changed);
    QObject::connect(store, &ListStore::unreadable, this, &ListOwner::unreadable);
    QObject::connect(store, &ListStore::other_key_found, this, &ListOwner::other_key_found);
}

TeamList *ListOwner::take_new_team(const TeamListAddress &address, const QString &password, const QString &copy_path)
{
    close();
    auto *team = new TeamList(address, password, book_, codec_, this);
    team->keep_copy_at(copy_path);
    take(team); // before the opening, which may find another key
    return team;
}

ParseResult ListOwner::open_file(const QString &path, bool read)
{
    if (read) {
        close();
    } else {
        // Another file for the same book: the records stay.
        delete store_;
        team_ = nullptr;
    }
    auto *file = new SharedListFile(path, book_, codec_, this);
    take(file);
    ParseResult result;
    if (read) {
        result = file->load();
        keep_statuses();
    }
    if (watch_interval_)
        file->watch(*watch_interval_);
    return result;
}

std::optional<QString> ListOwner::file_path() const
{
    if (const auto *file = qobject_cast<SharedListFile *>(store_))
        return file->path();
    return std::nullopt;
}

QString ListOwner::open_team(const TeamListAddress &address, const QString &password, const QString &copy_path)
{
    TeamList *team = take_new_team(address, password, copy_path);
    if (QString error = team->open(); !error.isEmpty()) {
        store_ = nullptr;
        delete team;
        return error;
    }
    team_ = team;
    keep_statuses();
    if (watch_interval_)
        team->watch(*watch_interval_);
    return {};
}

TeamList::OfflineOpening ListOwner::open_team_in_background(const TeamListAddress &address, const QString &password,
                                                            const QString &copy_path)
{
    TeamList *team = take_new_team(address, password, copy_path);
    team_ = team;
    const TeamList::OfflineOpening opening = team->open_in_background([this, team](const QString &error) {
        if (team != team_)
            return;
        keep_statuses(); // for the servers the database added to the copy's
        emit team_opened(error);
    });
    keep_statuses();
    if (watch_interval_)
        team->watch(*watch_interval_);
    return opening;
}

std::optional<TeamListAddress> ListOwner::team_address() const
{
    if (team_)
        return team_->address();
    return std::nullopt;
}

qsizetype ListOwner::too_large_rows() const
{
    return team_ ? team_->too_large_rows() : 0;
}

void ListOwner::close()
{
    if (!store_)
        return;
    delete store_;
    store_ = nullptr;
    team_ = nullptr;
    QList<ServerBook::RecordId> ids;
    ids.reserve(book_->size());
    for (qsizetype i = 0; i < book_->size(); ++i) {
        ids.append(book_->id_at(i));
        const ServerRecord &r = book_->at(i);
        if (r.status != status_text::unchecked)
            statuses_.insert(ServerKey{r.ip, r.port}, r.status);
    }
    book_->take_changes(ids, {}, {}, {});
}

void ListOwner::keep_statuses()
{
    // A status measured in the list before holds for the same server here.
    for (qsizetype i = 0; i < book_->size() && !statuses_.isEmpty(); ++i) {
        const ServerRecord &r = book_->at(i);
        const ServerKey key{r.ip, r.port};
        if (r.status != status_text::unchecked)
            continue; // measured here since
        if (const auto found = statuses_.constFind(key); found != statuses_.constEnd())
            book_->set_status(book_->id_at(i), key, *found);
    }
    // An opening still under way brings more servers, which keep theirs too.
    if (!is_opening())
        statuses_.clear();
}

void ListOwner::watch(std::chrono::milliseconds interval)
{
    watch_interval_ = interval;
    if (store_)
        store_->watch(interval);
}
