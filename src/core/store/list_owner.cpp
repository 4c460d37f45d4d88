/*
 * Attaches one store at a time to the book, writes the book's edits to it and answers those
 * waiting for a save. Reading a new list starts with close(), which empties the book and remembers
 * its statuses; take() then connects the store, and keep_statuses() puts the statuses back. A save
 * runs from start_save to finish_save, and a busy answer detours through wait_for_lock and
 * try_lock_again. Waiting callbacks are moved, not copied, between held_waiters_, lock_waiters_
 * and the list behind latest_.
 */
#include "core/store/list_owner.h"

#include "core/store/shared_list_file.h"
#include "core/store/team_password.h"

#include <QRandomGenerator>
#include <QTimer>

ListOwner::ListOwner(ServerBook *book, std::shared_ptr<const PasswordCodec> codec, QObject *parent)
    : QObject(parent), book_(book), codec_(std::move(codec))
{
    // During a hold an edit is only noted, so a batch costs one save at the release. Without a
    // store the edit is neither written nor remembered.
    QObject::connect(book_, &ServerBook::edited, this, [this] {
        if (holds_ > 0)
            held_edits_ = true;
        else if (store_)
            save();
    });
}

// Overwrites store_ without deleting it, so the caller must have ended the earlier store first.
void ListOwner::take(ListStore *store)
{
    store_ = store;
    QObject::connect(store, &ListStore::changed_elsewhere, this, &ListOwner::changed_elsewhere);
    QObject::connect(store, &ListStore::state_changed, this, &ListOwner::state_changed);
    QObject::connect(store, &ListStore::unreadable, this, &ListOwner::unreadable);
    QObject::connect(store, &ListStore::other_key_found, this, &ListOwner::other_key_found);
    QObject::connect(store, &ListStore::credentials_changed, this, &ListOwner::credentials_changed);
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
        // It may point at the store just deleted, and is_opening() and team_address() follow it.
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

std::optional<ListPlace> ListPlace::named(const std::optional<QString> &team_address, const QString &file,
                                         QString *error)
{
    ListPlace place;
    place.file = file;
    if (!team_address)
        return place;
    place.team = parse_team_list_address(*team_address, error);
    if (!place.team)
        return std::nullopt;
    place.password = team_password::find(*place.team).value_or(QString());
    return place;
}

ParseResult ListOwner::open(const ListPlace &place)
{
    ParseResult result;
    if (place.team)
        result.error = open_team(*place.team, place.password, place.copy_path);
    else
        result = open_file(place.file);
    // Filled from the book after a failed opening too, so the error has to be looked at first.
    result.data.servers = book_->records();
    result.data.custom_groups = book_->custom_groups();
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
        // take_new_team already made this the store in use, so a failure has to undo that before
        // the delete. team_ is still null from close().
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
    // Set before the opening starts: the callback compares against it, and is_opening() needs it
    // for keep_statuses() below to hold on to the statuses for the second pass.
    team_ = team;
    const TeamList::OfflineOpening opening = team->open_in_background([this, team](const QString &error) {
        // The user may have switched lists meanwhile; a late answer must not be reported for the
        // list now in use.
        if (team != team_)
            return;
        keep_statuses(); // for the servers the database added to the copy's
        TeamOpening opening;
        opening.error = error;
        opening.servers = book_->size();
        opening.skipped_rows = team->skipped_rows();
        opening.sealed_passwords = team->sealed_passwords();
        opening.unbound_rows = team->unbound_rows();
        opening.guards_tables = team->guards_tables();
        emit team_opened(opening);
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

void ListOwner::keep_copy_now()
{
    if (team_)
        team_->keep_copy_now();
}

void ListOwner::close()
{
    if (!store_)
        return;
    // A change still waiting for another writer's lock was made on this
    // list: it is not written to the next one, and is said to be lost.
    if (lock_wait_) {
        // Cleared before finish_save, whose saving() check would otherwise still see a wait and
        // withhold all_saved. The message needs the store's name, so all this precedes the delete.
        lock_wait_ = false;
        lock_retry_->stop();
        ListStore::SaveResult lost;
        lost.error = QStringLiteral("%1 正被另一个程序保存，切换列表前等待写入的修改没有保存").arg(store_->name());
        finish_save(lost, std::exchange(lock_waiters_, {}));
    }
    // The store goes before the book is emptied, so that the emptying cannot be saved to the old
    // list as deletions.
    delete store_;
    store_ = nullptr;
    team_ = nullptr;
    QList<ServerBook::RecordId> ids;
    ids.reserve(book_->size());
    for (qsizetype i = 0; i < book_->size(); ++i) {
        ids.append(book_->id_at(i));
        const ServerRecord &r = book_->at(i);
        // Where several records share an address and port, the last measured one in book order
        // wins.
        if (r.status != ServerStatus::Unchecked)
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
        if (r.status != ServerStatus::Unchecked)
            continue; // measured here since
        // The entry is not removed, so duplicates of one address and port all receive the status.
        if (const auto found = statuses_.constFind(key); found != statuses_.constEnd())
            book_->set_status(book_->id_at(i), key, *found);
    }
    // An opening still under way brings more servers, which keep theirs too.
    if (!is_opening())
        statuses_.clear();
}

void ListOwner::watch(std::chrono::milliseconds interval)
{
    // Remembered even without a store, since each opening applies it to the store it makes.
    watch_interval_ = interval;
    if (store_)
        store_->watch(interval);
}

void ListOwner::save(std::function<void(bool saved)> then)
{
    Waiters waiters;
    if (then)
        waiters.push_back(std::move(then));
    // Tested before the lock: a save asked for while both apply waits for the release, which then
    // hands it to the lock's waiters.
    if (holds_ > 0) {
        held_save_ = true;
        std::move(waiters.begin(), waiters.end(), std::back_inserter(held_waiters_));
        return;
    }
    if (lock_wait_) {
        // The attempt to come writes the book as it is then.
        std::move(waiters.begin(), waiters.end(), std::back_inserter(lock_waiters_));
        return;
    }
    start_save(std::move(waiters), false);
}

// Starts no save itself. The branches follow the order of save(), and `then` must be callable, as
// it is not tested here.
void ListOwner::when_saved(std::function<void(bool saved)> then)
{
    if (holds_ > 0)
        held_waiters_.push_back(std::move(then));
    else if (lock_wait_)
        lock_waiters_.push_back(std::move(then));
    else if (latest_)
        latest_->push_back(std::move(then));
    else
        then(last_saved_);
}

void ListOwner::hold_saves()
{
    ++holds_;
}

void ListOwner::release_saves(bool keep_edits, bool background, std::function<void(bool saved)> then)
{
    Q_ASSERT(holds_ > 0);
    if (--holds_ > 0) {
        if (then)
            held_waiters_.push_back(std::move(then));
        return;
    }
    // Only the release that ends the outermost hold gets here, and its keep_edits alone counts.
    // With held edits, no save asked for and keep_edits false, nothing is written; a save asked
    // for meanwhile is written either way.
    const bool wanted = held_save_ || (keep_edits && held_edits_);
    held_save_ = held_edits_ = false;
    Waiters waiters = std::exchange(held_waiters_, {});
    if (!wanted || !store_) {
        for (auto &waiter : waiters)
            waiter(last_saved_);
        if (then)
            then(true);
        return;
    }
    if (then)
        waiters.push_back(std::move(then));
    // The coming retry writes the whole book, so no second save is begun; it keeps the background
    // choice of the save that met the lock.
    if (lock_wait_)
        std::move(waiters.begin(), waiters.end(), std::back_inserter(lock_waiters_));
    else
        start_save(std::move(waiters), background);
}

void ListOwner::start_save(Waiters waiters, bool background)
{
    if (!store_) {
        for (auto &then : waiters)
            then(false);
        return;
    }
    // Shared, because when_saved() may add to it through latest_ while the store is still writing.
    auto latest = std::make_shared<Waiters>(std::move(waiters));
    latest_ = latest;
    auto answered = std::make_shared<bool>(false);
    ++under_way_;
    auto done = [this, latest, answered, background](const ListStore::SaveResult &result) {
        *answered = true;
        --under_way_;
        // With saves A and B both under way, latest_ is B's list; A's answer must leave it, so
        // that when_saved() goes on joining B.
        if (latest_ == latest)
            latest_.reset();
        if (result.busy) {
            std::move(latest->begin(), latest->end(), std::back_inserter(lock_waiters_));
            wait_for_lock(background);
            return;
        }
        finish_save(result, std::move(*latest));
    };
    store_->save(std::move(done), background ? ListStore::SaveWork::Beside : ListStore::SaveWork::Here);
    // Only for an answer still to come. A busy answer given inside save() counts as answered, and
    // wait_for_lock has announced that wait itself.
    if (!*answered)
        emit save_started();
}

void ListOwner::wait_for_lock(bool background)
{
    // Another writer holds the list's lock: the change stays in the book
    // and is written once the lock is free, tried again on the event loop.
    if (!lock_wait_) {
        lock_wait_ = true;
        // Set once per wait, so retries and further saves that meet the lock do not extend it.
        lock_deadline_ = QDeadlineTimer(kSaveLockWait);
        emit save_started();
    }
    lock_background_ = background;
    if (!lock_retry_) {
        lock_retry_ = new QTimer(this);
        lock_retry_->setSingleShot(true);
        QObject::connect(lock_retry_, &QTimer::timeout, this, &ListOwner::try_lock_again);
    }
    // bounded(20) gives 0 to 19, so the pause is 5 to 24 ms; the random part keeps two waiting
    // writers from retrying in step.
    lock_retry_->start(5 + QRandomGenerator::global()->bounded(20));
}

void ListOwner::try_lock_again()
{
    const bool background = lock_background_;
    // Retries bypass start_save and leave under_way_ alone; lock_wait_ keeps saving() true until
    // the final answer. Once the deadline has passed, a busy result ends the wait as a failure
    // with its own error.
    const auto answer = [this, background](const ListStore::SaveResult &result) {
        if (result.busy && !lock_deadline_.hasExpired()) {
            wait_for_lock(background);
            return;
        }
        lock_wait_ = false;
        finish_save(result, std::exchange(lock_waiters_, {}));
    };
    if (!store_) {
        ListStore::SaveResult gone;
        gone.error = QStringLiteral("列表已关闭，修改没有保存");
        answer(gone);
    }
    else
        store_->save(answer, background ? ListStore::SaveWork::Beside : ListStore::SaveWork::Here);
}

void ListOwner::finish_save(const ListStore::SaveResult &result, Waiters waiters)
{
    last_saved_ = result.error.isEmpty();
    emit save_finished(result);
    for (auto &then : waiters)
        then(last_saved_);
    // Asked after the waiters have run, since one of them may have begun another save.
    if (!saving())
        emit all_saved();
}
