#include "server_record.h"

#include <QSet>

void ServerList::append(ServerRecord record)
{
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

// Appends the names that pass `keep` and are not yet in `seen`.
template<typename Keep>
void append_new_names(QStringList &out, QSet<QString> &seen, const QString &name, Keep keep)
{
    if (keep(name) && !seen.contains(name)) {
        seen.insert(name);
        out.append(name);
    }
}

} // namespace

QStringList group_filter_list(const ServerList &servers, const QStringList &custom_groups)
{
    QStringList names{group_name::all, group_name::fallback};
    QSet<QString> seen(names.cbegin(), names.cend());
    const auto non_empty = [](const QString &name) { return !name.isEmpty(); };
    for (const QString &name : custom_groups)
        append_new_names(names, seen, name, non_empty);
    // Reserved names are already in `seen`, so they are skipped here too.
    for (const ServerRecord &record : servers)
        append_new_names(names, seen, record.group, non_empty);
    return names;
}

QStringList edit_dialog_group_list(const ServerList &servers, const QStringList &custom_groups)
{
    QStringList names{group_name::fallback};
    QSet<QString> seen{group_name::fallback};
    const auto non_empty = [](const QString &name) { return !name.isEmpty(); };
    for (const QString &name : custom_groups)
        append_new_names(names, seen, name, non_empty);
    for (const ServerRecord &record : servers)
        append_new_names(names, seen, record.group, non_empty);
    return names;
}
