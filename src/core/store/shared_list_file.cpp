/*
 * Keeps a ServerBook and a list file on disk in step while others write the same file. The file as
 * last read or written is held as a base, its size, hash, text and record ids, and both saves and
 * looks compare the disk with it. A difference is merged three ways into the book (base, book,
 * disk), and what was read then becomes the new base. Saves do this under a lock file and then
 * write the whole list, either at once or on a worker; looks, started by timers, notifications or
 * check_now(), merge without writing. load() comes first, since it sets the base. The credentials
 * file beside the list is read through a small cache of its own.
 */
#include "core/store/shared_list_file.h"

#include "core/store/credential_file.h"

#include "core/process/worker_thread.h"

#include "core/store/file_lock.h"
#include "core/store/list_merge.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLockFile>
#include <QTimer>

#include <algorithm>

namespace {

// Notifications come in bursts (an editor writes, renames, touches).
constexpr std::chrono::milliseconds kSettle{100};

QString in_use_failure(const QString &path, const QString &error)
{
    return QStringLiteral("%1 正被其他程序打开，无法替换（%2）").arg(QFileInfo(path).fileName(), error);
}

// The explicit seed gives equal bytes the same hash on every call, which the comparison with
// base_hash_ depends on.
size_t hash_of(QByteArrayView bytes)
{
    return qHash(bytes, 0x5EED);
}

QByteArray empty_list_bytes()
{
    // A list without servers or groups is one line ending, never 0 bytes: a
    // file of 0 bytes is one being written in place, not an emptied list.
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

} // namespace

// The credentials are stamped here, so the first look tells of changes since construction; the
// list's own stamp waits for load().
SharedListFile::SharedListFile(QString path, ServerBook *book, std::shared_ptr<const PasswordCodec> codec,
                               QObject *parent)
    : ListStore(parent), path_(std::move(path)), book_(book), codec_(std::move(codec)),
      credentials_stamp_(stamp_of(CredentialFile::path_beside(path_)))
{
}

SharedListFile::~SharedListFile() = default;

SharedListFile::Stamp SharedListFile::stamp_of(const QString &path)
{
    // A missing file yields the default Stamp, so two looks at a missing file compare equal and
    // count as no change.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified(), info.metadataChangeTime(), info.birthTime()};
}

ParseResult SharedListFile::load()
{
    // Stamped before the read: a write landing between the two leaves an older stamp here, and the
    // next look reads again. Stamping afterwards would hide that write.
    stamp_ = stamp_now();
    FileBytes read = read_file_bytes(path_);
    if (!read.error.isEmpty()) {
        // Said once, by whoever loads: the watch tells only of a change.
        unreadable_error_ = read.error;
        return {{}, read.error};
    }
    // Loaded once per run: the records may share the file's text.
    ParseResult result = read.exists ? parse_config(read.bytes, TextStorage::KeptForProcess) : ParseResult{};
    note_key(result.data);
    remember(std::move(read.bytes));
    // remember() clears base_text_, so the kept text has to be set after it. Size and hash still
    // describe the bytes, which is all changed_since_base() needs.
    if (!result.kept_text.isNull()) {
        // The same text is in memory for the rest of the process: the bytes
        // go before the book grows.
        base_text_ = result.kept_text;
        base_bytes_ = QByteArray();
    }
    // Ids are gathered from here on in file order, so base_ids_[n] stands for the n-th server that
    // parse_base() returns; take_in() pairs the two by index.
    const qsizetype first = book_->size();
    // A file without a groups line passes nullopt, which differs from a groups line that names
    // none.
    book_->load(std::move(result.data.servers),
                result.data.saw_groups_line ? std::optional(result.data.custom_groups) : std::nullopt);
    result.data.servers.clear();
    base_ids_.clear();
    base_ids_.reserve(book_->size() - first);
    for (qsizetype i = first; i < book_->size(); ++i)
        base_ids_.append(book_->id_at(i));
    return result;
}

// Size, hash and blankness are taken before the bytes are moved away. Blank covers 0 bytes as well
// as white space: "\r\n" has size 2 and is blank.
SharedListFile::Base SharedListFile::base_of(QByteArray bytes)
{
    Base base;
    base.size = bytes.size();
    base.hash = hash_of(bytes);
    base.blank = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return QChar::isSpace(uchar(c)); });
    base.bytes = std::move(bytes);
    return base;
}

void SharedListFile::remember(QByteArray bytes)
{
    remember(base_of(std::move(bytes)));
}

// base_ids_ is not touched here: whoever replaces the base must also set the ids, as load(),
// take_in() and saved() do, or the next merge pairs servers with the wrong records.
void SharedListFile::remember(Base base)
{
    base_size_ = base.size;
    base_hash_ = base.hash;
    base_blank_ = base.blank;
    base_text_ = {};
    base_bytes_ = std::move(base.bytes);
}

bool SharedListFile::changed_since_base(const QByteArray &bytes) const
{
    // Needed before anything was remembered: base_hash_ is then its initial 0, which the hash of
    // no bytes need not equal.
    if (bytes.isEmpty() && base_size_ == 0)
        return false; // no file then, no file now: nothing to take in
    return bytes.size() != base_size_ || hash_of(bytes) != base_hash_;
}

ParseResult SharedListFile::parse_base() const
{
    if (!base_text_.isNull())
        return parse_config_text(base_text_);
    return parse_config(base_bytes_);
}

// With servers in the base, a missing or 0-byte file counts as being replaced, while one holding
// just "\n" is a list somebody emptied and is merged as such. With a blank base there is nothing
// to lose, so the answer is false.
bool SharedListFile::looks_replaced(const FileBytes &read) const
{
    return (!read.exists || read.bytes.isEmpty()) && !base_blank_;
}

// The first foreign key check seen stays for the life of the object, so the signal is sent at most
// once. The leading :: picks the free function over the member of the same name.
void SharedListFile::note_key(const ConfigData &data)
{
    if (!codec_ || other_key_check_ || !::written_with_another_key(data, *codec_))
        return;
    other_key_check_ = data.key_check;
    emit other_key_found();
}

std::optional<KeyCheckLine> SharedListFile::key_check_line() const
{
    if (!other_key_check_)
        return std::nullopt;
    return KeyCheckLine{*other_key_check_, false};
}

// Merges into the book, not into the file. The base must still be the old one while this runs,
// because parse_base() supplies the common ancestor; callers therefore call remember() with the
// new bytes afterwards.
int SharedListFile::take_in(const ParseResult &theirs)
{
    note_key(theirs.data);
    const ParseResult base = parse_base();

    MergeInput in;
    in.base = base.data.servers;
    in.base_groups = base.data.custom_groups;
    in.theirs = theirs.data.servers;
    in.theirs_groups = theirs.data.custom_groups;

    // Maps a record id to its place in the base. With base_ids_ {7, 0, 9}, 7 maps to 0 and 9 to 2;
    // a record with id 12 gets -1 below, meaning it was added here since the base.
    QHash<ServerBook::RecordId, qsizetype> base_of;
    base_of.reserve(base_ids_.size());
    for (qsizetype b = 0; b < base_ids_.size() && b < in.base.size(); ++b) {
        if (base_ids_[b] != 0)
            base_of.insert(base_ids_[b], b);
    }
    const qsizetype count = book_->size();
    QList<ServerBook::RecordId> mine_ids;
    mine_ids.reserve(count);
    in.mine.reserve(count);
    in.mine_base.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        ServerRecord record = book_->at(i);
        // Passwords compare in the file's form.
        record.encoded_password = stored_password(record, *codec_);
        // This is a copy, so the book keeps its password; the merge and the comparison with its
        // result see the stored form.
        record.password.clear();
        const ServerBook::RecordId id = book_->id_at(i);
        mine_ids.append(id);
        in.mine_base.append(base_of.value(id, -1));
        in.mine.append(std::move(record));
    }
    in.mine_groups = book_->custom_groups();

    const MergeResult merged = merge_lists(in);

    // A merged server with `mine` below 0 is new to the book, and a book record that no merged
    // server names is removed. With three records and merged `mine` values 0, -1, 2, record 1 goes
    // and one server is added.
    QList<bool> kept(count, false);
    QList<std::pair<ServerBook::RecordId, ServerRecord>> changed;
    QList<ServerRecord> added;
    for (const MergedServer &server : merged.servers) {
        if (server.mine < 0) {
            added.append(server.record);
            continue;
        }
        kept[server.mine] = true;
        if (!(server.record == in.mine[server.mine]))
            changed.append({mine_ids[server.mine], server.record});
    }
    QList<ServerBook::RecordId> removed;
    for (qsizetype i = 0; i < count; ++i) {
        if (!kept[i])
            removed.append(mine_ids[i]);
    }
    const QList<ServerBook::RecordId> added_ids =
        book_->take_changes(removed, std::move(changed), std::move(added), merged.groups);

    // What was read is the new base; the book's records stand for its servers.
    QList<ServerBook::RecordId> theirs_ids(in.theirs.size(), 0);
    // This walks merged.servers in the same order as the loop that filled `added`, so the n-th
    // server without a `mine` takes the n-th new id. Servers on disk that the merge dropped keep
    // id 0, no record.
    qsizetype next_added = 0;
    for (const MergedServer &server : merged.servers) {
        const ServerBook::RecordId id = server.mine >= 0 ? mine_ids[server.mine] : added_ids.value(next_added++);
        if (server.theirs >= 0)
            theirs_ids[server.theirs] = id;
    }
    base_ids_ = std::move(theirs_ids);
    return merged.conflicts;
}

// With SaveWork::Here, `done` runs before save() returns; with Beside it does so when the save is
// refused at the start, and otherwise after the worker has finished.
void SharedListFile::save(std::function<void(SaveResult)> done, SaveWork work)
{
    if (work == SaveWork::Beside)
        write_beside(std::move(done));
    else
        done(write_here());
}

ListStore::SaveResult SharedListFile::write_here()
{
    if (background_save_)
        return {QStringLiteral("上一次保存尚未完成，请稍后再试")};
    std::unique_ptr<QLockFile> lock;
    SaveResult result = start_save(lock);
    // The lock, not the error text, tells whether to go on. It is released when `lock` goes out of
    // scope, after saved() has recorded the new base.
    if (!lock)
        return result;
    QByteArray bytes = list_text(book_->records(), book_->custom_groups(), *codec_, key_check_line());
    result.error = write_file_atomically(path_, bytes, Readers::OwnerOnly, &result.busy);
    if (result.busy)
        result.error = in_use_failure(path_, result.error);
    if (result.error.isEmpty())
        saved(base_of(std::move(bytes)), record_ids());
    return result;
}

void SharedListFile::write_beside(std::function<void(SaveResult)> done)
{
    if (background_save_) {
        done({QStringLiteral("上一次保存尚未完成，请稍后再试")});
        return;
    }
    // Shared so that the completion below can hold the lock until the write has ended.
    std::shared_ptr<QLockFile> lock;
    {
        std::unique_ptr<QLockFile> taken;
        SaveResult result = start_save(taken);
        if (!taken) {
            done(result);
            return;
        }
        lock = std::move(taken);
        // Kept until the worker is done, so the final result still reports the merge and its
        // conflicts, even if the write fails.
        merged_before_background_ = result;
    }
    // The text is made and written on a worker from the records as they are
    // now, shared with the book rather than copied until the book changes
    // them; the file is the list of this moment, and the base of the next
    // save. The lock is held until the end: other copies wait, and this
    // copy's look for their changes too.
    background_save_ = true;
    struct Written
    {
        Base base;
        QString error;
        bool in_use = false;
    };
    // The worker gets values and a shared codec, not `this`, so it stays clear of the members and
    // the live book. The ids are captured now too: they must match the records being written, and
    // later edits then differ from the new base and go with the next save.
    run_on_worker<Written>(
        this,
        [path = path_, records = book_->records(), groups = book_->custom_groups(), codec = codec_,
         check = key_check_line()] {
            Written written;
            written.base = base_of(list_text(records, groups, *codec, check));
            written.error = write_file_atomically(path, written.base.bytes, Readers::OwnerOnly, &written.in_use);
            return written;
        },
        [this, lock, ids = record_ids(), done = std::move(done)](Written written) {
            // Cleared before `done` runs, as the lock is released before it, so `done` can start
            // another save.
            background_save_ = false;
            SaveResult result = merged_before_background_;
            result.error = written.error;
            result.busy = written.in_use;
            if (result.busy)
                result.error = in_use_failure(path_, result.error);
            // The base and stamp are recorded while the lock is still held; a copy that writes
            // after the unlock then shows up as a change.
            if (result.error.isEmpty())
                saved(std::move(written.base), ids);
            lock->unlock();
            done(result);
        });
}

// `lock` is filled at the very end, so each early return leaves it empty and `taken` releases the
// lock file. Success means that the book holds both sides' changes and that the lock is held for
// the write.
ListStore::SaveResult SharedListFile::start_save(std::unique_ptr<QLockFile> &lock)
{
    if (!save_blocked_reason_.isEmpty())
        return {save_blocked_reason_};
    if (const QString refusal = refusal_to_write(path_); !refusal.isEmpty())
        return {refusal};

    // The lock comes before the read: another copy that honours it cannot write between this
    // reading and the replacement, where its changes would be lost.
    auto taken = std::make_unique<QLockFile>(lock_path(path_));
    if (!take_lock(*taken)) {
        SaveResult busy{lock_failure(*taken, path_)};
        // LockFailedError means that somebody else holds the lock, so trying later can help. Other
        // errors, such as missing permission, are not reported as busy.
        busy.busy = taken->error() == QLockFile::LockFailedError;
        return busy;
    }

    SaveResult result;
    FileBytes read = read_file_bytes(path_);
    if (!read.error.isEmpty())
        return {QStringLiteral("无法重新读取 %1（%2），为免丢失他人的修改，未保存")
                    .arg(QFileInfo(path_).fileName(), read.error)};
    // A file that looks replaced skips the merge, and the write that follows puts the full list
    // back.
    if (changed_since_base(read.bytes) && !looks_replaced(read)) {
        const ParseResult theirs = parse_config(read.bytes);
        if (!theirs.error.isEmpty()) {
            return {QStringLiteral("%1 已被其他程序修改，但有无法读取的内容（%2），为免丢失数据，未保存")
                        .arg(QFileInfo(path_).fileName(), theirs.error)};
        }
        // Comes before take_in(), so a failed copy leaves the book and the base as they were.
        if (const QString failure = keep_short_lines(theirs); !failure.isEmpty())
            return {failure};
        // take_in() needs the old base, hence remember() after it. Should the write fail later,
        // the base is already what was read, and the next save does not merge the same changes
        // twice.
        result.conflicts = take_in(theirs);
        remember(std::move(read.bytes));
        result.merged = true;
    }
    lock = std::move(taken);
    return result;
}

QByteArray SharedListFile::list_text(const QList<ServerRecord> &records, const QStringList &groups,
                                     const PasswordCodec &codec, const std::optional<KeyCheckLine> &check)
{
    QByteArray bytes = serialize_config(records, groups, codec, check);
    return bytes.isEmpty() ? empty_list_bytes() : bytes;
}

QList<ServerBook::RecordId> SharedListFile::record_ids() const
{
    QList<ServerBook::RecordId> ids;
    ids.reserve(book_->size());
    for (qsizetype i = 0; i < book_->size(); ++i)
        ids.append(book_->id_at(i));
    return ids;
}

// Stamping after the write keeps this copy's own save from looking like someone else's change at
// the next look.
void SharedListFile::saved(Base base, QList<ServerBook::RecordId> ids)
{
    base_ids_ = std::move(ids);
    remember(std::move(base));
    stamp_ = stamp_now();
    unreadable_error_.clear();
}

QString SharedListFile::keep_short_lines(const ParseResult &theirs) const
{
    // Hand-typed lines that are no servers would be gone after the next
    // write: the file is kept as it is beside the list first.
    if (theirs.data.short_lines == 0)
        return {};
    const QString failure = copy_file_atomically(path_, path_ + QStringLiteral(".bak"));
    if (failure.isEmpty())
        return {};
    return QStringLiteral("%1 中有字段不足的行且无法备份（%2），为免丢失数据，未保存")
        .arg(QFileInfo(path_).fileName(), failure);
}

void SharedListFile::watch(std::chrono::milliseconds interval)
{
    if (poll_)
        return;
    soon_ = new QTimer(this);
    soon_->setSingleShot(true);
    soon_->setInterval(kSettle);
    QObject::connect(soon_, &QTimer::timeout, this, [this] {
        // Once a file replaced by a rename is back under its name, it gets its own watch again.
        if (watcher_ && !watcher_->files().contains(path_) && QFileInfo::exists(path_))
            watcher_->addPath(path_);
        stamp_ = {}; // a notification may come for a change in the same size and millisecond
        look();
    });

#ifndef Q_OS_WIN
    // On Windows a watch holds the folder open, so that nobody could delete
    // or rename it while the program runs: the look every `interval` does.
    watcher_ = new QFileSystemWatcher(this);
    const QFileInfo info(path_);
    watcher_->addPath(info.absolutePath());
    if (info.exists())
        watcher_->addPath(path_);
    // A file replaced by a rename loses its watch: the folder's tells of it.
    QObject::connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { schedule_check(); });
    QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { schedule_check(); });
#endif

    // Notifications do not come from every file system (network shares).
    poll_ = new QTimer(this);
    poll_->setInterval(interval);
    QObject::connect(poll_, &QTimer::timeout, this, &SharedListFile::look);
    poll_->start();
}

void SharedListFile::schedule_check()
{
    // Starting a running timer begins its wait anew: notifications at 0, 40 and 90 ms give one
    // look at about 190 ms. The timer exists only after watch(), while look() can also come from
    // check_now().
    if (soon_)
        soon_->start();
}

void SharedListFile::check_now(std::function<void()> done)
{
    look();
    if (done)
        done();
}

void SharedListFile::look_at_credentials()
{
    const Stamp now = stamp_of(CredentialFile::path_beside(path_));
    // The new stamp is stored as the old one is compared, so one change is told once.
    if (std::exchange(credentials_stamp_, now) != now)
        emit credentials_changed();
}

void SharedListFile::look()
{
    look_at_credentials();
    const Stamp now = stamp_now();
    if (now == stamp_)
        return;
    // Another copy is saving: look again once it is done.
    QLockFile lock(lock_path(path_));
    lock.setStaleLockTime(int(kStaleLock.count()));
    // Does not wait, since this would hold up the caller. Errors other than a held lock, such as a
    // folder that cannot be written, let the look go on, as it writes nothing to the list. A lock
    // gained here is held until the function returns.
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        // stamp_ is still the old one, so the repeated look finds the difference again.
        schedule_check();
        return;
    }
    // `now` was taken before the read, so a write during it is noticed next time. Setting it even
    // before a failure means that a poll does not reread an unreadable file until it changes.
    stamp_ = now;
    FileBytes read = read_file_bytes(path_);
    QString error = read.error;
    ParseResult theirs;
    if (error.isEmpty()) {
        // A file with a new stamp but the same content ends here, as does one being replaced; the
        // base stays, so the finished file is compared with it later.
        if (!changed_since_base(read.bytes) || looks_replaced(read)) {
            unreadable_error_.clear();
            return;
        }
        theirs = parse_config(read.bytes);
        error = theirs.error;
    }
    if (error.isEmpty())
        error = keep_short_lines(theirs);
    if (!error.isEmpty()) {
        // The same failure is announced once; a different one, or the same after a good reading,
        // is announced again.
        if (error != unreadable_error_) {
            unreadable_error_ = error;
            emit unreadable(error);
        }
        return;
    }
    unreadable_error_.clear();
    const int conflicts = take_in(theirs);
    remember(std::move(read.bytes));
    // Sent last, when book and base already agree with what was read.
    emit changed_elsewhere(conflicts);
}

ListStore::State SharedListFile::state() const
{
    State state;
    state.name = QFileInfo(path_).fileName();
    state.place = QDir::toNativeSeparators(QFileInfo(path_).absoluteFilePath());
    state.other_key = written_with_another_key();
    return state;
}

void SharedListFile::read_credentials() const
{
    const QString path = CredentialFile::path_beside(path_);
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    // -1 marks a missing file, so it differs from an empty one. An unchanged time and size reuse
    // the last reading.
    const qint64 size = info.exists() ? info.size() : -1;
    if (credentials_read_ && modified == credentials_modified_ && size == credentials_size_)
        return;
    credentials_read_ = true;
    credentials_modified_ = modified;
    credentials_size_ = size;
    credentials_ = CredentialFile(path, codec_).read();
}

// The reference points into the cached reading, whose contents a later call may replace when the
// file has changed.
const CredentialSet &SharedListFile::credentials() const
{
    read_credentials();
    return credentials_.credentials;
}

std::optional<QString> SharedListFile::credential_password(const NamedCredential &credential) const
{
    read_credentials();
    return CredentialFile(CredentialFile::path_beside(path_), codec_).password(credential, credentials_.salt);
}

void SharedListFile::update_credentials(CredentialChange change, std::function<void(const QString &error)> done)
{
    const QString error = CredentialFile(CredentialFile::path_beside(path_), codec_).update(change);
    // Read again at the next look, whatever happened: a rename in one step
    // may keep the time of day to the second.
    credentials_read_ = false;
    done(error);
}

QString SharedListFile::credentials_problem() const
{
    read_credentials();
    if (!credentials_.error.isEmpty())
        return QStringLiteral("无法读取凭据：") + credentials_.error;
    if (credentials_.other_key)
        return QStringLiteral("凭据文件是用另一个密码密钥保存的：其中的密码在本机解不开，也不能修改");
    return {};
}

bool SharedListFile::credentials_other_key() const
{
    read_credentials();
    return credentials_.other_key;
}

QString SharedListFile::note_credential_uses(const QList<ServerRecord> &records)
{
    if (credentials().isEmpty())
        return {};
    QHash<QString, QString> uses = credential_uses(records);
    if (uses == credentials().used_by())
        return {};
    QString error;
    // The lambdas capture locals by reference, which works because update_credentials() calls
    // `done` before it returns.
    update_credentials(
        [&](CredentialSet &set, const CredentialFile::Sealer &) {
            set.set_used_by(std::move(uses));
            return QString();
        },
        [&](const QString &answer) { error = answer; });
    return error;
}
