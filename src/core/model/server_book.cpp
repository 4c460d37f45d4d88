/*
 * Holds the server records and their ids in two parallel lists, where the same index means the
 * same record, and tells listeners about changes by signals. Edits, removals and group moves are
 * announced before the records are touched, then reported once the lists agree again. A count of
 * records per address and port is built on demand and must be updated or dropped by code that
 * changes either. Edits made here end in changed_here, which tells the store to write; records
 * loaded or taken from another copy skip it, so they are not written straight back.
 */
#include "core/model/server_book.h"

#include <QSet>

#include <algorithm>

ServerBook::ServerBook(Decoder decoder, QObject *parent)
    : QObject(parent), decoder_(std::move(decoder))
{
}

qsizetype ServerBook::index_of(RecordId id) const
{
    // The binary search needs record_ids_ ascending: ids are handed out in rising order, appended
    // at the end and never reused, and removal keeps the order.
    const auto it = std::lower_bound(record_ids_.cbegin(), record_ids_.cend(), id);
    return it != record_ids_.cend() && *it == id ? it - record_ids_.cbegin() : -1;
}

const ServerRecord *ServerBook::record(RecordId id) const
{
    const qsizetype index = index_of(id);
    return index < 0 ? nullptr : &records_.at(index);
}

QString ServerBook::password(RecordId id) const
{
    const ServerRecord *r = record(id);
    if (!r)
        return {};
    // Encoded text wins over the plain field, so code that sets a new plain password must clear
    // the encoded one. Without a decoder, an encoded password comes back empty.
    if (!r->encoded_password.isEmpty())
        return decoder_ ? decoder_(r->encoded_password) : QString();
    return r->password;
}

void ServerBook::ensure_key_index() const
{
    // Runs inside const calls and writes the cached members, so two threads must not call
    // contains, taken_by_other or key_counts on the same book at once. A long list costs nothing
    // here until the first question about an address.
    if (key_index_valid_)
        return;
    key_counts_.clear();
    key_counts_.reserve(records_.size());
    for (const ServerRecord &r : records_)
        ++key_counts_[ServerKey{r.ip, r.port}];
    key_index_valid_ = true;
}

bool ServerBook::contains(const QString &ip, const QString &port) const
{
    ensure_key_index();
    return key_counts_.value(ServerKey{ip, port}) > 0;
}

bool ServerBook::taken_by_other(const ServerKey &key, RecordId except) const
{
    ensure_key_index();
    const int count = key_counts_.value(key);
    if (count == 0)
        return false;
    const ServerRecord *own = record(except);
    return count > 1 || !own || own->ip != key.ip || own->port != key.port;
}

QStringList ServerBook::clashes_with_port(const QList<RecordId> &ids, const QString &port) const
{
    QList<RecordId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    QHash<ServerKey, int> keys;
    keys.reserve(records_.size());
    for (qsizetype i = 0; i < records_.size(); ++i) {
        const ServerRecord &r = records_.at(i);
        const bool moved = std::binary_search(sorted.cbegin(), sorted.cend(), record_ids_.at(i));
        ++keys[ServerKey{r.ip, moved ? port : r.port}];
    }
    QStringList clashes;
    for (RecordId id : ids) {
        const ServerRecord *r = record(id);
        if (!r)
            continue; // deleted meanwhile (by another copy of the list)
        const QString name = r->ip + u':' + port;
        if (keys.value(ServerKey{r->ip, port}) > 1 && !clashes.contains(name))
            clashes.append(name);
    }
    return clashes;
}

std::optional<ServerFields> ServerBook::fields(RecordId id) const
{
    const ServerRecord *r = record(id);
    if (!r)
        return std::nullopt;
    return ServerFields::of(*r, password(id));
}

void ServerBook::apply(const QList<RecordId> &ids, const ServerChange &change, const ConnectionSettingsEdit &settings)
{
    // Edits are made on copies and handed over together, so listeners hear of the change before a
    // stored record differs.
    QList<std::pair<RecordId, ServerRecord>> edits;
    edits.reserve(ids.size());
    for (RecordId id : ids) {
        const ServerRecord *now = record(id);
        if (!now)
            continue;
        ServerRecord edited = *now;
        const auto take = [&](ServerField f, QString ServerRecord::*field) {
            if (change.changes(f))
                edited.*field = *change[f];
        };
        take(ServerField::Ip, &ServerRecord::ip);
        take(ServerField::Port, &ServerRecord::port);
        take(ServerField::Username, &ServerRecord::username);
        take(ServerField::Remark, &ServerRecord::remark);
        take(ServerField::Group, &ServerRecord::group);
        take(ServerField::Settings, &ServerRecord::settings);
        if (change.changes(ServerField::Password)) {
            edited.password = *change[ServerField::Password];
            // password() prefers the encoded text, so leaving it would bring the old password
            // back.
            edited.encoded_password.clear();
        }
        // With no part set, the settings text is left alone instead of being rewritten in
        // canonical form.
        if (!settings.isEmpty())
            edited.settings = connection_settings_text(settings.applied_to(read_connection_settings(now->settings)));
        edited.status = ServerStatus::Unchecked;
        edits.append({id, std::move(edited)});
    }
    replace_many(std::move(edits));
}

ServerBook::KeyCounts ServerBook::key_counts() const
{
    ensure_key_index();
    return key_counts_;
}

void ServerBook::load(QList<ServerRecord> records, const std::optional<QStringList> &groups)
{
    if (groups)
        custom_groups_ = *groups;
    if (records.isEmpty()) {
        // The custom groups may have been replaced even though no record came.
        emit groups_changed();
        return;
    }
    QList<RecordId> ids;
    ids.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        ids.append(next_record_id_++);
    record_ids_.append(ids);
    if (records_.isEmpty())
        records_ = std::move(records);
    else
        records_.append(std::move(records));
    key_index_valid_ = false;
    // A list read, not servers added here: the group shown and the search
    // still decide (a list opened anew keeps what the search box says).
    emit records_added(ids, Shown::IfMatching);
    emit groups_changed();
}

ServerBook::RecordId ServerBook::add(ServerRecord record)
{
    // Counted before the record is moved from; an index not built yet is left for
    // ensure_key_index.
    if (key_index_valid_)
        ++key_counts_[ServerKey{record.ip, record.port}];
    const RecordId id = next_record_id_++;
    records_.append(std::move(record));
    record_ids_.append(id);
    emit records_added({id}, Shown::Always);
    changed_here();
    return id;
}

void ServerBook::reserve_more(qsizetype count)
{
    records_.reserve(records_.size() + count);
    record_ids_.reserve(record_ids_.size() + count);
    if (key_index_valid_)
        key_counts_.reserve(key_counts_.size() + count);
}

QList<ServerBook::RecordId> ServerBook::add_many(QList<ServerRecord> records)
{
    QList<RecordId> ids;
    ids.reserve(records.size());
    for (ServerRecord &record : records) {
        if (key_index_valid_)
            ++key_counts_[ServerKey{record.ip, record.port}];
        ids.append(next_record_id_++);
        records_.append(std::move(record));
    }
    // The ids go in after all the records, so the two lists match again before the signal lets a
    // listener look up an index.
    record_ids_.append(ids);
    if (!ids.isEmpty()) {
        emit records_added(ids, Shown::Always);
        changed_here();
    }
    return ids;
}

void ServerBook::remove(const QList<RecordId> &ids)
{
    if (ids.isEmpty())
        return;
    remove_records(ids);
    changed_here();
}

void ServerBook::changed_here()
{
    emit groups_changed();
    emit edited();
}

void ServerBook::remove_records(const QList<RecordId> &ids)
{
    if (ids.isEmpty())
        return;
    QList<RecordId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    const auto gone = [&](RecordId id) { return std::binary_search(sorted.cbegin(), sorted.cend(), id); };

    // Sent while both lists are whole, so a listener can still look the records up.
    emit records_about_to_be_removed(sorted);

    // In place: a copy of a 100,000-record list is 20 MB of new memory.
    ServerRecord *records = records_.data();
    RecordId *record_ids = record_ids_.data();
    qsizetype kept = 0;
    // Records that stay slide down over the gaps, in order. With ids 1 2 3 4 and 2 gone, 3 moves
    // to slot 1 and 4 to slot 2, then both lists are cut to length 3. The sorted ids make each
    // test a binary search instead of a scan.
    for (qsizetype i = 0; i < records_.size(); ++i) {
        if (gone(record_ids[i]))
            continue;
        if (kept != i) {
            records[kept] = std::move(records[i]);
            record_ids[kept] = record_ids[i];
        }
        ++kept;
    }
    records_.resize(kept);
    record_ids_.resize(kept);
    key_index_valid_ = false;
}

void ServerBook::replace(RecordId id, ServerRecord record)
{
    const qsizetype index = index_of(id);
    if (index < 0)
        return;
    emit records_about_to_change({id});
    records_[index] = std::move(record);
    key_index_valid_ = false;
    emit records_changed({id}, Change::Edited);
    changed_here();
}

void ServerBook::replace_many(QList<std::pair<RecordId, ServerRecord>> records)
{
    if (records.isEmpty())
        return;
    put_records(std::move(records), Change::Edited);
    changed_here();
}

void ServerBook::put_records(QList<std::pair<RecordId, ServerRecord>> records, Change change)
{
    if (records.isEmpty())
        return;
    QList<RecordId> ids;
    ids.reserve(records.size());
    for (const auto &[id, record] : std::as_const(records))
        ids.append(id);
    std::sort(ids.begin(), ids.end());
    emit records_about_to_change(ids);
    // The first signal may name records that are gone; the second lists just those replaced, since
    // index_of finds no place for the rest.
    ids.clear();
    for (auto &[id, record] : records) {
        if (const qsizetype index = index_of(id); index >= 0) {
            records_[index] = std::move(record);
            ids.append(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    key_index_valid_ = false;
    emit records_changed(ids, change);
}

void ServerBook::assign_group(const QList<RecordId> &ids, const QString &group)
{
    QList<RecordId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    emit records_about_to_change(sorted);
    for (RecordId id : ids) {
        // Address and port stay the same, so the key index remains valid.
        if (const qsizetype index = index_of(id); index >= 0)
            records_[index].group = group;
    }
    if (group != group_name::fallback && !custom_groups_.contains(group))
        custom_groups_.append(group);
    emit records_changed(sorted, Change::Other);
    changed_here();
}

void ServerBook::delete_group(const QString &group)
{
    // Members are collected before the change, because afterwards they can't be told from the
    // other records of the default group.
    QList<RecordId> members;
    for (qsizetype i = 0; i < records_.size(); ++i) {
        if (records_.at(i).group == group)
            members.append(record_ids_.at(i));
    }
    emit records_about_to_change(members);
    for (ServerRecord &r : records_) {
        if (r.group == group)
            r.group = group_name::fallback;
    }
    custom_groups_.removeAll(group);
    emit all_records_changed();
    changed_here();
}

QList<ServerBook::RecordId> ServerBook::take_changes(const QList<RecordId> &removed,
                                                     QList<std::pair<RecordId, ServerRecord>> changed,
                                                     QList<ServerRecord> added, const QStringList &groups)
{
    custom_groups_ = groups;
    // Removal comes first, so a record named in both lists is gone and its change is skipped.
    remove_records(removed);

    put_records(std::move(changed), Change::Other);

    QList<RecordId> added_ids;
    if (added.isEmpty()) {
        emit groups_changed();
        return added_ids;
    }
    added_ids.reserve(added.size());
    for (ServerRecord &record : added) {
        const RecordId id = next_record_id_++;
        records_.append(std::move(record));
        record_ids_.append(id);
        added_ids.append(id);
    }
    key_index_valid_ = false;
    emit records_added(added_ids, Shown::IfMatching);
    emit groups_changed();
    return added_ids;
}

void ServerBook::set_status(RecordId id, const ServerKey &measured, ServerStatus status)
{
    const qsizetype index = index_of(id);
    if (index < 0)
        return;
    ServerRecord &record = records_[index];
    // The record may have been edited while the probe ran: a result measured for port 3389 is
    // dropped if the record now says 3390.
    if (record.ip != measured.ip || record.port != measured.port)
        return;
    record.status = status;
    // Status is no part of the key or the group lists, so neither is refreshed.
    emit records_changed({id}, Change::Other);
}

void ServerBook::add_custom_group(const QString &name)
{
    custom_groups_.append(name);
    changed_here();
}

bool ServerBook::group_exists(const QString &name) const
{
    return name == group_name::all || name == group_name::fallback || custom_groups_.contains(name)
        || std::any_of(records_.cbegin(), records_.cend(), [&](const ServerRecord &r) { return r.group == name; });
}

QStringList ServerBook::with_distinct_groups(QStringList names) const
{
    // `names` seeds the set, so the callers' reserved names keep their place at the front and are
    // not added again.
    QSet<QString> seen(names.cbegin(), names.cend());
    const auto add = [&](const QString &name) {
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    for (const QString &name : custom_groups_)
        add(name);
    const QChar *last = nullptr;
    for (const ServerRecord &r : records_) {
        // Records made together share their group's text: once is enough.
        if (r.group.constData() == last)
            continue;
        // Comparing text pointers is just a shortcut: equal names held in separate memory still
        // reach add, where `seen` stops them.
        last = r.group.constData();
        add(r.group);
    }
    return names;
}

QStringList ServerBook::filter_list() const
{
    // The reserved names come first, so records carrying them add nothing.
    return with_distinct_groups({group_name::all, group_name::fallback});
}

QStringList ServerBook::edit_dialog_list() const
{
    return with_distinct_groups({group_name::fallback});
}
