#include "core/store/team_list.h"

#include "core/model/server_change.h"
#include "core/process/worker_thread.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_schema.h"
#include "core/store/team_list_reader.h"
#include "core/store/team_rows.h"
#include "core/store/team_sql.h"

#include <QAtomicInteger>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <limits>

using namespace team_sql;

TeamList::TeamList(TeamListAddress address, QString password, ServerBook *book,
                   std::shared_ptr<const PasswordCodec> codec, QObject *parent)
    : ListStore(parent), address_(std::move(address)), password_(std::move(password)), book_(book),
      codec_(std::move(codec)), passwords_(std::make_shared<const TeamPasswords>(codec_)), base_(book)
{
    notified_ = new QTimer(this);
    notified_->setSingleShot(true);
    notified_->setInterval(kNotificationPause);
    QObject::connect(notified_, &QTimer::timeout, this, &TeamList::read_in_background);
}

void TeamList::notified(const QString &name, bool own)
{
    // Any burst, however large and from whoever, is one reading: the
    // payload says nothing we trust.
    if (name == kChannel && !own && !notified_->isActive())
        notified_->start();
}

TeamList::~TeamList()
{
    keep_copy_now();
    // Joined: a reading under way ends within the connection's limits; the
    // reader and its connection go on its own thread as it finishes (see
    // ensure_reader), work still queued for it with them.
    if (reader_) {
        reader_thread_->start(); // if it had not yet
        reader_thread_->quit();
        reader_thread_->join();
    }
}

QString TeamList::test_connection(const TeamListAddress &address, const QString &password, QString *summary)
{
    return with_connection(address, password, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        const bool has_list = q.exec(QStringLiteral("SELECT to_regclass('rsm_servers') IS NOT NULL")) && q.next()
                              && q.value(0).toBool();
        if (!has_list) {
            *summary = QStringLiteral("连接成功（加密连接）。数据库中还没有服务器列表，使用时将建立。");
            return QString();
        }
        if (q.exec(QStringLiteral("SELECT count(*) FROM rsm_servers WHERE NOT deleted")) && q.next()) {
            *summary = QStringLiteral("连接成功（加密连接）。团队列表中有 %1 台服务器。").arg(q.value(0).toLongLong());
            return QString();
        }
        return QStringLiteral("已连接 %1，但无法读取服务器列表：%2").arg(address.short_text(), error_text(q.lastError()));
    });
}

QString TeamList::key_matches(const TeamListAddress &address, const QString &password, const PasswordCodec &codec,
                              bool *matches)
{
    *matches = true;
    return with_connection(address, password, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT to_regclass('rsm_meta') IS NOT NULL")) || !q.next())
            return QStringLiteral("无法读取团队列表：%1").arg(error_text(q.lastError()));
        if (!q.value(0).toBool())
            return QString(); // no list yet, so no key
        std::shared_ptr<const TeamPasswords> passwords;
        std::optional<QString> check;
        if (!read_meta(q, std::make_shared<const TeamPasswords>(std::make_shared<PasswordCodec>(codec)), &passwords,
                       &check))
            return QStringLiteral("无法读取团队列表：%1").arg(error_text(q.lastError()));
        *matches = !check || *check == passwords->key_check();
        return QString();
    });
}

QString TeamList::open()
{
    std::optional<QString> answer;
    QEventLoop loop;
    opening_ = true;
    opened_by_ = [&](const QString &error) {
        answer = error;
        loop.quit();
    };
    read_on_reader(&TeamList::reconnect_done);
    loop.exec();
    // Given up: the caller drops a list that did not open.
    if (!answer->isEmpty() && retry_)
        retry_->stop();
    return *answer;
}

QString TeamList::rotate_key(const TeamListAddress &address, const QString &password, const PasswordCodec &old_codec,
                             const PasswordCodec &new_codec, qsizetype *dropped)
{
    *dropped = 0;
    return with_connection(address, password, [&](QSqlDatabase &db) {
        return team_schema::rotate_key(db, address.short_text(), old_codec, new_codec, dropped);
    });
}

void TeamList::take_opening(Fetched fetched)
{
    if (fetched.may_write)
        may_write_ = *fetched.may_write;
    if (fetched.whole)
        tell_credentials_too_large(fetched.credentials_too_large);
    if (fetched.passwords)
        passwords_ = fetched.passwords;
    if (!fetched.whole) {
        // The list of the copy: what changed since it was read.
        note_key_check(fetched.key_check);
        take_fetched(std::move(fetched), nullptr);
    } else {
        // Another list at that address, or no copy: the whole list, in
        // place of the copy's rows. Servers added here meanwhile stay, and
        // are written by the next save.
        if (fetched.credentials)
            take_credentials(*fetched.credentials, fetched.credentials_mac, fetched.credentials_seq);
        const QList<ServerBook::RecordId> ids = base_.ids();
        base_.clear(); // nothing of the copy is kept as the rows go
        book_->take_changes(ids, {}, {}, book_->custom_groups());
        last_seq_ = fetched.last_seq;
        identity_ = fetched.identity;
        note_key_check(fetched.key_check);
        QList<RowNumbers> numbers;
        QList<ServerRecord> records;
        numbers.reserve(fetched.rows.size());
        records.reserve(fetched.rows.size());
        skipped_rows_ = 0;
        unbound_rows_.clear();
        authors_.clear();
        for (ReadRow &row : fetched.rows) {
            if (row.unfit) {
                ++skipped_rows_;
                continue;
            }
            note_row(row.id, row.bound, row.author);
            numbers.append(RowNumbers{row.id, row.version});
            records.append(std::move(row.record));
        }
        fetched.rows.clear();
        take_whole_list(numbers, std::move(records), fetched.groups.value_or(QStringList()));
    }
    opened_ = true;
    keep_copy_soon();
}

void TeamList::take_whole_list(const QList<RowNumbers> &numbers, QList<ServerRecord> records,
                               const QStringList &groups)
{
    for (ServerRecord &record : records)
        record.status = ServerStatus::Unchecked;
    const qsizetype first = book_->size();
    book_->load(std::move(records), groups);
    if (!numbers.isEmpty())
        base_.adopt(book_->id_at(first), numbers);
    base_groups_ = book_->custom_groups();
}

void TeamList::note_row(qint64 row_id, bool bound, RowAuthor author)
{
    if (bound)
        unbound_rows_.remove(row_id);
    else
        unbound_rows_.insert(row_id);
    // One text per role, shared: a team has a few roles and many rows.
    if (const auto known = roles_.constFind(author.role); known != roles_.cend())
        author.role = *known;
    else
        roles_.insert(author.role);
    authors_.insert(row_id, std::move(author));
}

void TeamList::forget_row(qint64 row_id)
{
    unbound_rows_.remove(row_id);
    authors_.remove(row_id);
}

ServerTrust TeamList::trust(quint64 record_id) const
{
    const std::optional<Row> row = base_.row(record_id);
    if (!row)
        return {}; // added here, not yet saved: this user's own
    const RowAuthor author = authors_.value(row->id);
    return ServerTrust{!unbound_rows_.contains(row->id), author.role, author.at};
}

void TeamList::note_salt(const QByteArray &salt)
{
    if (salt == passwords_->salt() || rekeyed_)
        return;
    rekeyed_ = true;
    if (!other_key_) {
        other_key_ = true;
        emit other_key_found();
    }
}

void TeamList::note_key_check(std::optional<QString> check)
{
    const bool was_other = other_key_;
    stored_key_check_ = std::move(check);
    other_key_ = stored_key_check_ && *stored_key_check_ != passwords_->key_check();
    if (other_key_ && !was_other)
        emit other_key_found();
}

qsizetype TeamList::sealed_passwords() const
{
    if (other_key_ || !passwords_->seals())
        return 0; // every password is, and the warning about the key says so
    qsizetype count = 0;
    for (qsizetype i = 0; i < book_->size(); ++i)
        count += TeamCipher::is_sealed(book_->at(i).encoded_password) ? 1 : 0;
    return count;
}

QString TeamList::read_only_reason() const
{
    if (!may_write_)
        return QStringLiteral("数据库账号 %1 只能读取团队列表 %2，不能修改").arg(address_.user, address_.short_text());
    // While the opening is under way an edit waits for it, as a save does.
    if (online_ || opening_)
        return {};
    return QStringLiteral("与团队列表 %1 的连接已断开，列表暂时只读").arg(address_.short_text());
}

ListStore::State TeamList::state() const
{
    State state;
    state.team = true;
    state.name = QStringLiteral("团队列表 ") + address_.short_text();
    state.place = address_.short_text();
    state.shown_place = address_.port == TeamListAddress::kDefaultPort
                            ? QStringLiteral("%1@%2/%3").arg(address_.user, address_.host, address_.database)
                            : address_.short_text();
    state.connection = online_    ? State::Connection::Online
                       : opening_ ? State::Connection::Opening
                                  : State::Connection::Offline;
    state.account = address_.user;
    state.account_reads_only = !may_write_;
    state.other_key = other_key_;
    state.key_replaced = rekeyed_ || had_key_;
    return state;
}

TeamList::OfflineOpening TeamList::read_copy()
{
    OfflineOpening opening;
    if (!copy_path_.isEmpty()) {
        if (std::optional<TeamListCopy> copy = team_list_copy::read(copy_path_, codec_->key(), &opening.copy_error)) {
            identity_ = copy->identity;
            last_seq_ = copy->last_seq;
            if (copy->salt != passwords_->salt())
                passwords_ = passwords_->with_salt(copy->salt);
            passwords_ = passwords_->with_bindings(copy->binds);
            unbound_rows_ = copy->unbound;
            authors_ = copy->authors;
            note_key_check(copy->key_check);
            had_key_ = !other_key_ && passwords_->seals();
            if (!copy->credentials.isEmpty())
                take_credentials(copy->credentials, copy->credentials_mac, std::nullopt);
            opening.found_copy = true;
            opening.read_at = copy->read_at;
            take_whole_list(copy->numbers, std::move(copy->records), copy->groups);
        }
    }
    return opening;
}

TeamList::OfflineOpening TeamList::open_offline(const QString &why)
{
    OfflineOpening opening = read_copy();
    go_offline(why);
    return opening;
}

TeamListCopy TeamList::copy_header() const
{
    TeamListCopy copy;
    copy.identity = identity_;
    copy.last_seq = last_seq_;
    copy.key_check = stored_key_check_;
    copy.salt = passwords_->salt();
    if (credentials_read_) {
        // As read, byte for byte: its binding is over these bytes.
        copy.credentials = credentials_document_;
        copy.credentials_mac = credentials_mac_;
    }
    copy.binds = passwords_->binds();
    copy.unbound = unbound_rows_;
    copy.authors = authors_;
    copy.groups = base_groups_;
    copy.read_at = QDateTime::currentDateTimeUtc();
    return copy;
}

TeamListCopy TeamList::copy_of(TeamListCopy header, const TeamListBase::Snapshot &base)
{
    QList<Row> rows = base.rows();
    header.numbers.reserve(rows.size());
    header.records.reserve(rows.size());
    for (Row &row : rows) {
        header.numbers.append(RowNumbers{row.id, row.version});
        header.records.append(std::move(row.record));
    }
    return header;
}

void TeamList::keep_copy_soon()
{
    if (copy_path_.isEmpty() || !opened_)
        return;
    if (!copy_timer_) {
        copy_timer_ = new QTimer(this);
        copy_timer_->setSingleShot(true);
        copy_timer_->setInterval(1000);
        QObject::connect(copy_timer_, &QTimer::timeout, this, &TeamList::keep_copy);
    }
    copy_timer_->start();
}

void TeamList::keep_copy_now()
{
    // The copy as the list is now, after any write still under way.
    if (copy_writer_)
        copy_writer_->join();
    // Not when the book went first: the copy kept is older but whole.
    const TeamListBase::Snapshot base = base_.snapshot();
    if ((copy_dirty_ || (copy_timer_ && copy_timer_->isActive())) && base.valid && !copy_path_.isEmpty()) {
        team_list_copy::write(copy_path_, copy_of(copy_header(), base), codec_->key());
        copy_dirty_ = false;
        if (copy_timer_)
            copy_timer_->stop();
    }
}

void TeamList::keep_copy()
{
    if (copy_writer_) {
        copy_dirty_ = true; // written again once this one is done
        return;
    }
    copy_dirty_ = false;
    // The base is shared, not copied, until it changes here: the rows are
    // gathered and sorted on the worker.
    copy_writer_ = new WorkerThread([header = copy_header(), base = base_.snapshot(), path = copy_path_, key = codec_->key()] {
        team_list_copy::write(path, copy_of(header, base), key);
    }, this);
    QObject::connect(copy_writer_, &QThread::finished, this, [this] {
        copy_writer_->deleteLater();
        copy_writer_ = nullptr;
        if (copy_dirty_)
            keep_copy_soon();
    });
    copy_writer_->start();
}

ServerRecord TeamList::stored_form(const ServerRecord &record, const ServerRecord *base) const
{
    ServerRecord stored = record;
    stored.status = ServerStatus::Unchecked;
    if (other_key_ && record.encoded_password.isEmpty()) {
        // A password typed here would be written with the wrong key.
        stored.encoded_password = base ? base->encoded_password : QString();
    } else {
        stored.encoded_password = stored_password(record, *codec_);
    }
    stored.password.clear();
    return stored;
}

void TeamList::watch(std::chrono::milliseconds heartbeat)
{
    if (!heartbeat_) {
        heartbeat_ = new QTimer(this);
        QObject::connect(heartbeat_, &QTimer::timeout, this, &TeamList::read_in_background);
    }
    heartbeat_->start(heartbeat);
    // Now: the reader's connection listens from its first reading on.
    read_in_background();
}

void TeamList::check_now(std::function<void()> done)
{
    if (done)
        checks_waiting_.push_back(std::move(done));
    if (!online_) {
        end_checks();
        return;
    }
    // A reading under way may have begun before the change looked for.
    if (reading_ || saving_) {
        read_again_ = true;
        return;
    }
    read_on_reader(&TeamList::read_done);
}

void TeamList::end_checks()
{
    std::vector<std::function<void()>> all = std::exchange(checks_reading_, {});
    for (auto &done : std::exchange(checks_waiting_, {}))
        all.push_back(std::move(done));
    for (auto &done : all)
        done();
}

void TeamList::read_in_background()
{
    if (!online_)
        return;
    // After a save under way: its changes are no news then.
    if (reading_ || saving_) {
        read_again_ = true;
        return;
    }
    read_on_reader(&TeamList::read_done);
}

void TeamList::ensure_reader()
{
    // Made at the first reading or save.
    if (!reader_) {
        reader_thread_ = new JoinedThread(this);
        reader_ = new Reader(address_, password_, this);
        reader_->moveToThread(reader_thread_);
        QObject::connect(reader_thread_, &QThread::finished, reader_, &QObject::deleteLater);
        // Its work waits in its queue: the window shows the list first, the
        // connection's handshake then has the processor.
        QTimer::singleShot(0, reader_thread_, [thread = reader_thread_] { thread->start(); });
    }
    if (!reader_limit_) {
        reader_limit_ = new QTimer(this);
        reader_limit_->setSingleShot(true);
        QObject::connect(reader_limit_, &QTimer::timeout, this, [this] {
            // A network that stopped passing data answers nothing, not even
            // an error: read-only until the reader is heard from again.
            const QString why = QStringLiteral("服务器 %1 秒内没有应答").arg(reader_limit_->interval() / 1000);
            if ((reading_ || saving_) && online_)
                go_offline(why);
            else if (opening_) {
                end_opening(why);
                after_reader_work(); // saves waiting for the opening are refused
            }
        });
    }
}

void TeamList::read_on_reader(void (TeamList::*done)(Fetched))
{
    ensure_reader();
    reader_limit_->start(kAnswerLimit);
    reading_ = true;
    // Looks asked for before this reading end with it.
    for (auto &done : std::exchange(checks_waiting_, {}))
        checks_reading_.push_back(std::move(done));
    const qint64 since = last_seq_;
    const bool first = !opened_;
    // Where the list opens from the copy: its rows' versions, checked
    // against the database's once it answers.
    QHash<qint64, qint64> versions = first && !identity_.isEmpty() ? base_.versions() : QHash<qint64, qint64>();
    QMetaObject::invokeMethod(reader_, [this, reader = reader_, since, first, identity = identity_, done,
                                        passwords = passwords_, versions = std::move(versions)] {
        Fetched fetched = first ? reader->open(since, identity, passwords, versions) : reader->read(since, false, passwords);
        QMetaObject::invokeMethod(this, [this, done, fetched = std::move(fetched)]() mutable { (this->*done)(std::move(fetched)); },
                                  Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void TeamList::read_done(Fetched fetched)
{
    reading_ = false;
    reader_limit_->stop();
    if (online_) {
        if (!fetched.error.isEmpty()) {
            read_failure_ = fetched.error;
            if (fetched.connection_gone)
                go_offline(fetched.error);
            else if (fetched.too_large && std::exchange(told_, fetched.error) != fetched.error)
                emit unreadable(fetched.error);
        } else if (fetched.since != last_seq_) {
            // A save or a reading here took in newer changes meanwhile: this
            // snapshot may be older than what the book has.
            read_again_ = true;
        } else {
            take_fetched(std::move(fetched), nullptr);
        }
    }
    if (read_again_ && online_) {
        // What they look for may be newer than this snapshot: the next reading's.
        for (auto &done : std::exchange(checks_reading_, {}))
            checks_waiting_.push_back(std::move(done));
    } else {
        for (auto &done : std::exchange(checks_reading_, {}))
            done();
    }
    after_reader_work();
}

void TeamList::after_reader_work()
{
    // Saves asked for meanwhile go first; a reading asked for follows them.
    if (!saves_waiting_.empty())
        write_next();
    else if (std::exchange(read_again_, false))
        read_in_background();
}

void TeamList::take_credentials(const QString &document, const QString &mac, std::optional<qint64> seq)
{
    // Nothing to vouch for in no credentials.
    const bool bound = document.isEmpty() || passwords_->document_bound(mac, document);
    const bool bound_changed = std::exchange(credentials_bound_, bound) != bound;
    credentials_mac_ = mac;
    credentials_document_ = document;
    // Only a reading's: a snapshot that holds this number holds every change
    // before it. A write here may have skipped others' changes not read yet.
    if (seq)
        last_seq_ = std::max(last_seq_, *seq);
    CredentialSet read = credentials_from_json(QJsonDocument::fromJson(document.toUtf8()).object());
    const bool first = !std::exchange(credentials_read_, true);
    if (read == credentials_ && !first && !bound_changed)
        return;
    credentials_ = std::move(read);
    if (opened_)
        keep_copy_soon();
    emit credentials_changed();
}

std::optional<QString> TeamList::credential_password(const NamedCredential &credential) const
{
    if (credential.sealed_password.isEmpty())
        return QString();
    if (!passwords_->seals())
        return std::nullopt;
    const TeamCipher cipher(passwords_->codec()->key(), passwords_->salt());
    return cipher.open(credential.sealed_password, credential_binding(credential.id));
}

void TeamList::tell_credentials_too_large(bool too_large)
{
    const QString refusal = QStringLiteral("团队列表的凭据超过 %1 MB，未读取，使用的是上次读到的凭据").arg(kMostCredentialBytes / (1024 * 1024));
    if (too_large && std::exchange(told_, refusal) != refusal)
        emit unreadable(refusal);
}

void TeamList::take_fetched(Fetched fetched, int *conflicts_out)
{
    tell_credentials_too_large(fetched.credentials_too_large);
    if (fetched.salt)
        note_salt(*fetched.salt);
    if (fetched.credentials)
        take_credentials(*fetched.credentials, fetched.credentials_mac, fetched.credentials_seq);
    QList<ReadRow> &rows = fetched.rows;
    const qint64 groups_seq = fetched.groups_seq;
    std::optional<QStringList> &groups = fetched.groups;
    ++readings_;
    // Groups as this copy last wrote or read them are no news.
    if (groups && *groups == base_groups_) {
        last_seq_ = std::max(last_seq_, groups_seq);
        groups.reset();
    }
    if (rows.isEmpty() && !groups)
        return;

    // However many a member adds, one reading at a time.
    qsizetype new_rows = 0;
    for (const ReadRow &row : std::as_const(rows))
        new_rows += !row.deleted && !row.unfit && base_.id_of_row(row.id) == 0 ? 1 : 0;
    if (book_->size() + new_rows > kMostServers) {
        const QString refusal = QStringLiteral("团队列表的服务器超过本程序读取的上限（%1 台），其他人新加的 %2 台未读取")
                                    .arg(kMostServers)
                                    .arg(new_rows);
        if (std::exchange(told_, refusal) != refusal)
            emit unreadable(refusal);
        return;
    }

    int conflicts = 0;
    QList<ServerBook::RecordId> removed;
    QList<std::pair<ServerBook::RecordId, ServerRecord>> changed;
    QList<ServerRecord> added;
    QList<ReadRow> added_rows;
    int taken = 0;
    for (ReadRow &row : rows) {
        last_seq_ = std::max(last_seq_, row.seq);
        if (row.unfit && !row.deleted)
            continue; // as if it had not changed: nothing of it is taken in
        const ServerBook::RecordId id = base_.id_of_row(row.id);
        std::optional<Row> known = id != 0 ? base_.row(id) : std::nullopt;
        if (known && known->version >= row.version)
            continue; // this copy's own change, or one already taken
        if (row.deleted && id == 0)
            continue; // gone here already: this copy's own delete, or one taken before
        ++taken;
        if (row.deleted)
            forget_row(row.id);
        else
            note_row(row.id, row.bound, row.author);
        if (row.deleted) {
            const ServerRecord *mine = known ? book_->record(id) : nullptr;
            if (mine && !same_content(stored_form(*mine, &known->record), known->record))
                continue; // edited here: the save under way keeps it, edited
            if (id != 0) {
                if (book_->record(id))
                    removed.append(id);
                base_.remove(id);
            }
            continue;
        }
        if (!known) {
            ServerRecord record = row.record;
            record.status = ServerStatus::Unchecked;
            added.append(std::move(record));
            added_rows.append(row);
            continue;
        }
        const ServerRecord *mine = book_->record(id);
        if (!mine)
            continue;
        ServerRecord merged = merge_record_fields(known->record, stored_form(*mine, &known->record), row.record, conflicts);
        const bool same_server = merged.ip == mine->ip && merged.port == mine->port;
        merged.status = same_server ? mine->status : ServerStatus::Unchecked;
        base_.put(id, Row{row.id, row.version, row.record});
        changed.append({id, std::move(merged)});
    }
    if (groups_seq > 0)
        last_seq_ = std::max(last_seq_, groups_seq);
    if (taken == 0 && !groups)
        return;
    // Groups as a set: theirs, less what this copy deleted, with what it
    // added since it last read them.
    QStringList new_groups = book_->custom_groups();
    if (groups) {
        const QStringList mine = book_->custom_groups();
        new_groups.clear();
        for (const QString &name : std::as_const(*groups)) {
            if (!base_groups_.contains(name) || mine.contains(name))
                new_groups.append(name);
        }
        for (const QString &name : mine) {
            if (!base_groups_.contains(name) && !new_groups.contains(name))
                new_groups.append(name);
        }
    }
    std::sort(removed.begin(), removed.end());
    const QList<ServerBook::RecordId> ids = book_->take_changes(removed, std::move(changed), std::move(added), new_groups);
    for (qsizetype i = 0; i < ids.size() && i < added_rows.size(); ++i) {
        ReadRow &row = added_rows[i];
        base_.put(ids.at(i), Row{row.id, row.version, std::move(row.record)});
    }
    if (groups)
        base_groups_ = *groups;
    if (conflicts_out)
        *conflicts_out += conflicts;
    taken_in_ += taken;
    keep_copy_soon();
    emit changed_elsewhere(conflicts);
}

TeamList::Diff TeamList::changes_here() const
{
    Diff diff;
    for (qsizetype i = 0; i < book_->size(); ++i) {
        const ServerBook::RecordId id = book_->id_at(i);
        if (base_.same_as_book(id))
            continue;
        std::optional<Row> known = base_.row(id);
        if (!known) {
            diff.inserts.append({id, stored_form(book_->at(i), nullptr), {}});
            continue;
        }
        ServerRecord mine = stored_form(book_->at(i), &known->record);
        if (!same_content(mine, known->record))
            diff.updates.append({id, std::move(mine), std::move(*known)});
    }
    base_.for_each_apart([&](ServerBook::RecordId id, const Row &row) {
        if (!book_->record(id))
            diff.deletes.append({id, {}, row});
    });
    const QStringList &groups = book_->custom_groups();
    diff.groups = groups;
    for (const QString &name : groups) {
        if (!base_groups_.contains(name))
            diff.new_groups.append(name);
    }
    for (const QString &name : std::as_const(base_groups_)) {
        if (!groups.contains(name))
            diff.gone_groups.append(name);
    }
    diff.passwords = passwords_;
    diff.with_key = !other_key_;
    diff.list_name = address_.short_text();
    return diff;
}

void TeamList::take_written(const Diff &diff, Written written, SaveResult *result)
{
    const RowAuthor me{address_.user, QDateTime::currentDateTimeUtc()};
    for (auto it = written.new_base.cbegin(); it != written.new_base.cend(); ++it) {
        note_row(it.value().id, !written.unbound.contains(it.value().id), me);
        base_.put(it.key(), it.value());
    }
    for (const ReadRow &row : std::as_const(written.restored))
        note_row(row.id, row.bound, row.author);
    for (const ServerBook::RecordId id : std::as_const(written.gone))
        base_.remove(id);
    base_groups_ = diff.groups;
    keep_copy_soon();
    int conflicts = written.conflicts;
    if (!written.merged.isEmpty() || !written.restored.isEmpty()) {
        // What was sent, for each record merged: an edit made here since
        // the save began is kept on top of what the database has now.
        QHash<ServerBook::RecordId, ServerRecord> sent;
        for (const Update &u : diff.updates)
            sent.insert(u.id, u.mine);
        QList<std::pair<ServerBook::RecordId, ServerRecord>> changed;
        for (auto &[id, record] : written.merged) {
            const ServerRecord *now = book_->record(id);
            if (!now)
                continue;
            int ignored = 0;
            ServerRecord shown = merge_record_fields(sent.value(id), stored_form(*now, &record), record, ignored);
            shown.status = now->status;
            shown.password.clear();
            changed.append({id, std::move(shown)});
        }
        QList<ServerRecord> back;
        for (const ReadRow &row : std::as_const(written.restored)) {
            ServerRecord record = row.record;
            record.status = ServerStatus::Unchecked;
            back.append(std::move(record));
        }
        const QList<ServerBook::RecordId> ids =
            book_->take_changes({}, std::move(changed), std::move(back), book_->custom_groups());
        for (qsizetype i = 0; i < ids.size() && i < written.restored.size(); ++i) {
            const ReadRow &row = written.restored.at(i);
            base_.put(ids.at(i), Row{row.id, row.version, row.record});
        }
        result->merged = true;
    }
    result->conflicts += conflicts;
    result->merged |= conflicts > 0;
}

ListStore::SaveResult TeamList::refusal() const
{
    SaveResult result;
    if (!refused_.isEmpty()) {
        result.error = refused_;
    } else if (!online_ && !changes_here().empty()) {
        result.error = QStringLiteral("与团队列表 %1 的连接已断开，列表暂时只读（正在重新连接）：这次修改没有保存")
                           .arg(address_.short_text());
    }
    return result;
}

// The older form though this copy has its key: it could not seal the list
// (see prepare_tables), and what it wrote would be the list file's encoding.
QString TeamList::unsealed_refusal() const
{
    if (passwords_->seals() || other_key_)
        return {};
    return QStringLiteral("团队列表 %1 的密码还是旧版本的格式，本机未能把它们加密（数据库账号可能没有修改权限）："
                          "这次修改没有保存")
        .arg(address_.short_text());
}

void TeamList::save(std::function<void(SaveResult)> done, SaveWork)
{
    if (!refused_.isEmpty() || (!online_ && !opening_)) {
        done(refusal());
        return;
    }
    // One save at a time: the next one's changes are those this one left.
    // A reading under way ends first (see read_done).
    saves_waiting_.push_back(std::move(done));
    if (saving_ || reading_)
        return;
    write_next();
}

void TeamList::write_next()
{
    std::vector<std::function<void(SaveResult)>> waiting = std::exchange(saves_waiting_, {});
    if (waiting.empty())
        return;
    const auto tell = [](std::vector<std::function<void(SaveResult)>> &all, const SaveResult &result) {
        for (auto &done : all)
            done(result);
    };
    if (!refused_.isEmpty() || !online_) {
        tell(waiting, refusal());
        return;
    }
    auto diff = std::make_shared<const Diff>(changes_here());
    if (diff->empty()) {
        tell(waiting, SaveResult{});
        return;
    }
    if (QString why = unsealed_refusal(); !why.isEmpty()) {
        SaveResult refused;
        refused.error = std::move(why);
        tell(waiting, refused);
        return;
    }
    ensure_reader();
    saving_ = true;
    reader_limit_->start(kSaveAnswerLimit);
    QMetaObject::invokeMethod(reader_, [this, reader = reader_, diff, waiting = std::move(waiting), tell]() mutable {
        Written written = reader->write(*diff);
        QMetaObject::invokeMethod(this, [this, diff, written = std::move(written), waiting = std::move(waiting), tell]() mutable {
            saving_ = false;
            if (!reading_)
                reader_limit_->stop();
            SaveResult result;
            if (!written.error.isEmpty()) {
                if (written.connection_gone && online_)
                    go_offline(written.error);
                result.error = written.error;
            } else {
                // Committed, even if the answer came after the limit.
                take_written(*diff, std::move(written), &result);
            }
            tell(waiting, result);
            after_reader_work();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

QString TeamList::credentials_problem() const
{
    if (!credentials_read_)
        return QStringLiteral("正在读取团队列表的凭据…");
    if (other_key_)
        return QStringLiteral("本机的密码密钥不是团队列表的密钥：共享凭据的密码在本机解不开，也不能修改；个人凭据照常可用");
    return read_only_reason();
}

void TeamList::update_credentials(CredentialChange change, std::function<void(const QString &)> done)
{
    if (!refused_.isEmpty() || !online_) {
        done(!refused_.isEmpty() ? refused_
             : opening_          ? QStringLiteral("团队列表 %1 正在打开，请稍后再试：这次修改没有保存").arg(address_.short_text())
                                 : QStringLiteral("与团队列表 %1 的连接已断开，列表暂时只读（正在重新连接）：这次修改没有保存")
                                       .arg(address_.short_text()));
        return;
    }
    ensure_reader();
    const bool may_seal = !other_key_ && !rekeyed_;
    // Queued behind any reading or save under way on the same connection.
    QMetaObject::invokeMethod(reader_, [this, reader = reader_, change = std::move(change), done = std::move(done),
                                        passwords = passwords_, may_seal]() mutable {
        CredentialsWritten written = reader->write_credentials(change, passwords, may_seal);
        QMetaObject::invokeMethod(this, [this, written = std::move(written), done = std::move(done)] {
            if (written.error.isEmpty())
                take_credentials(written.document, written.mac, std::nullopt);
            else if (written.connection_gone && online_)
                go_offline(written.error);
            done(written.error);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

template<typename Answer, typename Work>
void TeamList::ask_reader(Work work, std::function<void(Answer)> done)
{
    ensure_reader();
    QMetaObject::invokeMethod(reader_, [this, reader = reader_, work = std::move(work), done = std::move(done)]() mutable {
        Answer answer = reader->with_connection<Answer>(work);
        QMetaObject::invokeMethod(this, [answer = std::move(answer), done = std::move(done)]() mutable {
            done(std::move(answer));
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void TeamList::read_history(const QString &address, const QString &port, int most,
                            std::function<void(ServerHistory)> done)
{
    ask_reader<ServerHistory>([=](QSqlDatabase &db) { return team_sql::read_history(db, address, port, most); },
                              std::move(done));
}

void TeamList::read_deleted(int most, std::function<void(ServerHistory)> done)
{
    ask_reader<ServerHistory>([most](QSqlDatabase &db) { return team_sql::read_deleted(db, most); }, std::move(done));
}

void TeamList::restore_deleted(qint64 server_id, std::function<void(const QString &)> done)
{
    if (!refused_.isEmpty() || !online_) {
        done(!refused_.isEmpty() ? refused_ : QStringLiteral("与团队列表 %1 的连接已断开，列表暂时只读").arg(address_.short_text()));
        return;
    }
    ask_reader<QString>([server_id](QSqlDatabase &db) { return team_sql::restore_deleted(db, server_id); },
                        [this, done = std::move(done)](const QString &error) {
                            // Read in as any change is, before the answer.
                            if (error.isEmpty())
                                check_now([error, done] { done(error); });
                            else
                                done(error);
                        });
}

void TeamList::record_connection(const QString &address, const QString &port, bool in_tab)
{
    // Not waited for, and not recorded while the connection is gone: the
    // log is the team's account, not a duty of the launch.
    ask_reader<QString>([=](QSqlDatabase &db) { return team_sql::record_connection(db, address, port, in_tab); },
                        [](const QString &) {});
}

void TeamList::read_connections(const QString &address, const QString &port, int most,
                                std::function<void(ConnectionLog)> done)
{
    ask_reader<ConnectionLog>([=](QSqlDatabase &db) { return team_sql::read_connections(db, address, port, most); },
                              std::move(done));
}

void TeamList::go_offline(const QString &why)
{
    if (online_ || next_retry_.count() == 0)
        next_retry_ = retry_first;
    if (online_) {
        online_ = false;
        emit went_offline(why);
        emit state_changed(Change::ConnectionLost, why);
    }
    ensure_retry();
    retry_->start(next_retry_);
    end_checks(); // nothing more is read until the list is back
}

void TeamList::try_again()
{
    if (online_)
        return;
    if (reading_ || saving_) { // the work under way decides
        retry_->start(next_retry_);
        return;
    }
    // The reader tries first, on its own thread: a network that still
    // drops everything holds nothing here.
    read_on_reader(&TeamList::reconnect_done);
}

void TeamList::reconnect_done(Fetched fetched)
{
    reading_ = false;
    reader_limit_->stop();
    if (online_)
        return;
    const bool first = !opened_;
    if (!fetched.error.isEmpty()) {
        end_opening(fetched.error);
        next_retry_ = std::min(next_retry_ * 2, retry_last);
        retry_->start(next_retry_);
        after_reader_work(); // saves waiting for the opening are refused
        return;
    }
    if (first)
        take_opening(std::move(fetched));
    else
        take_fetched(std::move(fetched), nullptr); // what others changed meanwhile
    online_ = true;
    const bool was_opening = opening_;
    end_opening({});
    emit back_online();
    emit state_changed(was_opening ? Change::Quiet : Change::Reconnected, {});
    after_reader_work();
}

TeamList::OfflineOpening TeamList::open_in_background(std::function<void(const QString &error)> done)
{
    OfflineOpening opening = read_copy();
    opening_ = true;
    opened_by_ = std::move(done);
    read_on_reader(&TeamList::reconnect_done);
    return opening;
}

void TeamList::end_opening(const QString &error)
{
    if (!opening_)
        return;
    opening_ = false;
    if (!error.isEmpty())
        go_offline(error);
    if (auto done = std::exchange(opened_by_, {}))
        done(error);
}

void TeamList::ensure_retry()
{
    if (!retry_) {
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        QObject::connect(retry_, &QTimer::timeout, this, &TeamList::try_again);
    }
}
