/*
 * Holds the server list, finds records by address and port, and builds the group names offered for
 * choice. find() goes through an index of first positions that ensure_index builds on demand. A
 * change must either keep that index right or clear `index_valid_`; otherwise find() would return
 * wrong positions.
 */
#include "server_record.h"

#include <QSet>

void ServerList::append(ServerRecord record)
{
    // Runs before the move, while the key can still be read. size() is the position the record is
    // about to take; a repeated key keeps its earlier position.
    if (index_valid_) {
        const ServerKey key{record.ip, record.port};
        if (!first_index_.contains(key))
            first_index_.insert(key, records_.size());
    }
    records_.append(std::move(record));
}

void ServerList::append(QList<ServerRecord> records)
{
    if (records_.isEmpty())
        records_ = std::move(records);
    else
        records_.append(std::move(records));
    index_valid_ = false;
}

void ServerList::clear()
{
    records_.clear();
    first_index_.clear();
    index_valid_ = false;
}

qsizetype ServerList::find(const QString &ip, const QString &port) const
{
    ensure_index();
    return first_index_.value(ServerKey{ip, port}, -1);
}

// Only a changed key makes the index stale. The comparison has to come before the assignment, as
// `old` refers to the slot being overwritten.
void ServerList::replace(qsizetype i, ServerRecord record)
{
    const ServerRecord &old = records_.at(i);
    if (old.ip != record.ip || old.port != record.port)
        index_valid_ = false;
    records_[i] = std::move(record);
}

void ServerList::remove_first_matches(const QList<ServerKey> &keys)
{
    if (keys.isEmpty())
        return;
    // Keys A, A against the list A, B, A, A give A a count of 2: the first two A go, and B, A
    // stay. A key that no record carries has no effect.
    QHash<ServerKey, int> pending;
    pending.reserve(keys.size());
    for (const ServerKey &key : keys)
        ++pending[key];

    QList<ServerRecord> kept;
    kept.reserve(records_.size());
    for (ServerRecord &record : records_) {
        auto it = pending.find(ServerKey{record.ip, record.port});
        if (it != pending.end() && it.value() > 0) {
            --it.value();
            continue;
        }
        kept.append(std::move(record));
    }
    records_ = std::move(kept);
    index_valid_ = false;
}

void ServerList::ensure_index() const
{
    if (index_valid_)
        return;
    first_index_.clear();
    first_index_.reserve(records_.size());
    // Backwards, so that the first record of a repeated key wins.
    for (qsizetype i = records_.size() - 1; i >= 0; --i)
        first_index_.insert(ServerKey{records_[i].ip, records_[i].port}, i);
    index_valid_ = true;
}

namespace {

// `names`, then the non-empty custom groups, then the non-empty record
// groups, each name once, in that order.
QStringList with_distinct_groups(QStringList names, const ServerList &servers, const QStringList &custom_groups)
{
    // Seeded with `names`, so that add() does not append a name given up front.
    QSet<QString> seen(names.cbegin(), names.cend());
    const auto add = [&](const QString &name) {
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    for (const QString &name : custom_groups)
        add(name);
    for (const ServerRecord &record : servers)
        add(record.group);
    return names;
}

} // namespace

QStringList group_filter_list(const ServerList &servers, const QStringList &custom_groups)
{
    // The reserved names come first, so records carrying them add nothing.
    return with_distinct_groups({group_name::all, group_name::fallback}, servers, custom_groups);
}

QStringList edit_dialog_group_list(const ServerList &servers, const QStringList &custom_groups)
{
    return with_distinct_groups({group_name::fallback}, servers, custom_groups);
}
