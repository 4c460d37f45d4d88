#include "core/model/server_book.h"

#include <QCollator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

const QString &field_value(const ServerRecord &r, ServerBook::SortField field);

// Above this many separate runs of rows, one reset is cheaper than telling
// the view about each run.
constexpr qsizetype kMaxRemovalRuns = 32;

// Runs of consecutive numbers, first..last, from a sorted list.
QList<std::pair<int, int>> runs_of(const QList<int> &sorted)
{
    QList<std::pair<int, int>> runs;
    for (int n : sorted) {
        if (!runs.isEmpty() && runs.last().second + 1 == n)
            runs.last().second = n;
        else
            runs.append({n, n});
    }
    return runs;
}

// "address:port", as Ctrl+C copies a server, names that server.
bool is_address_and_port(const ServerRecord &record, QStringView word)
{
    const qsizetype colon = word.lastIndexOf(u':');
    return colon > 0 && word.sliced(colon + 1) == record.port && word.first(colon) == record.ip;
}

} // namespace

ServerBook::ServerBook(Decoder decoder, QObject *parent)
    : QObject(parent), decoder_(std::move(decoder))
{
}

qsizetype ServerBook::index_of(RecordId id) const
{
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
    if (!r->encoded_password.isEmpty())
        return decoder_ ? decoder_(r->encoded_password) : QString();
    return r->password;
}

void ServerBook::ensure_key_index() const
{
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

void ServerBook::load(QList<ServerRecord> records, const std::optional<QStringList> &groups)
{
    if (groups)
        custom_groups_ = *groups;
    if (records.isEmpty())
        return;
    const int first = int(rows_.size());
    emit rows_about_to_be_inserted(first, first + int(records.size()) - 1);
    record_ids_.reserve(record_ids_.size() + records.size());
    rows_.reserve(rows_.size() + records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        const RecordId id = next_record_id_++;
        record_ids_.append(id);
        rows_.append(Row{next_row_id_++, id});
    }
    if (records_.isEmpty())
        records_ = std::move(records);
    else
        records_.append(std::move(records));
    key_index_valid_ = false;
    invalidate_row_index();
    emit rows_inserted();
}

ServerBook::RecordId ServerBook::add(ServerRecord record)
{
    if (key_index_valid_)
        ++key_counts_[ServerKey{record.ip, record.port}];
    const RecordId id = next_record_id_++;
    records_.append(std::move(record));
    record_ids_.append(id);
    // At the end, or at its place in the order the rows are in.
    int row = int(rows_.size());
    QString sorted_by;
    if (sort_) {
        sorted_by = field_value(records_.last(), sort_->first);
        row = int(std::upper_bound(rows_.cbegin(), rows_.cend(), sorted_by,
                                   [this](const QString &value, const Row &other) {
                                       return sorts_before(value, other.sorted_by);
                                   })
                  - rows_.cbegin());
    }
    emit rows_about_to_be_inserted(row, row);
    rows_.insert(row, Row{next_row_id_++, id, false, std::move(sorted_by)});
    invalidate_row_index();
    emit rows_inserted();
    return id;
}

QList<int> ServerBook::rows_showing(const QList<RecordId> &sorted_ids) const
{
    QList<int> rows;
    for (int i = 0; i < rows_.size(); ++i) {
        if (std::binary_search(sorted_ids.cbegin(), sorted_ids.cend(), rows_[i].record))
            rows.append(i);
    }
    return rows;
}

void ServerBook::remove(const QList<RecordId> &ids)
{
    if (ids.isEmpty())
        return;
    QList<RecordId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    const auto gone = [&](RecordId id) { return std::binary_search(sorted.cbegin(), sorted.cend(), id); };

    const QList<int> rows = rows_showing(sorted);
    const QList<std::pair<int, int>> runs = runs_of(rows);
    if (runs.size() <= kMaxRemovalRuns) {
        for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
            emit rows_about_to_be_removed(it->first, it->second);
            rows_.remove(it->first, it->second - it->first + 1);
            invalidate_row_index();
            emit rows_removed();
        }
    } else if (!rows.isEmpty()) {
        emit rows_about_to_be_reset();
        rows_.removeIf([&](const Row &row) { return gone(row.record); });
        invalidate_row_index();
        emit rows_reset();
    }

    // In place: a copy of a 100,000-record list is 20 MB of new memory.
    ServerRecord *records = records_.data();
    RecordId *record_ids = record_ids_.data();
    qsizetype kept = 0;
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
    records_[index] = std::move(record);
    key_index_valid_ = false;
    QList<int> rows = rows_showing({id});
    for (int row : rows)
        rows_[row].testing = false;
    emit_changed_rows(rows);
}

void ServerBook::replace_many(QList<std::pair<RecordId, ServerRecord>> records)
{
    put_records(std::move(records), false);
}

void ServerBook::put_records(QList<std::pair<RecordId, ServerRecord>> records, bool keep_testing)
{
    if (records.isEmpty())
        return;
    QList<RecordId> ids;
    ids.reserve(records.size());
    for (auto &[id, record] : records) {
        if (const qsizetype index = index_of(id); index >= 0) {
            records_[index] = std::move(record);
            ids.append(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    key_index_valid_ = false;
    const QList<int> rows = rows_showing(ids);
    if (!keep_testing) {
        for (int row : rows)
            rows_[row].testing = false;
    }
    emit_changed_rows(rows);
}

void ServerBook::assign_group(const QList<RecordId> &ids, const QString &group)
{
    for (RecordId id : ids) {
        if (const qsizetype index = index_of(id); index >= 0)
            records_[index].group = group;
    }
    if (group != group_name::fallback && !custom_groups_.contains(group))
        custom_groups_.append(group);
    QList<RecordId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    emit_changed_rows(rows_showing(sorted));
}

void ServerBook::delete_group(const QString &group)
{
    for (ServerRecord &r : records_) {
        if (r.group == group)
            r.group = group_name::fallback;
    }
    custom_groups_.removeAll(group);
    // Every row may show a moved record; one signal for all of them.
    if (!rows_.isEmpty())
        emit rows_changed(0, int(rows_.size()) - 1);
}

QList<ServerBook::RecordId> ServerBook::take_changes(const QList<RecordId> &removed,
                                                     QList<std::pair<RecordId, ServerRecord>> changed,
                                                     QList<ServerRecord> added, const QStringList &groups)
{
    custom_groups_ = groups;
    remove(removed);

    put_records(std::move(changed), true);

    QList<RecordId> added_ids;
    if (added.isEmpty())
        return added_ids;
    added_ids.reserve(added.size());
    QList<Row> new_rows;
    const bool all = group_shown_ == group_name::all;
    for (ServerRecord &record : added) {
        const RecordId id = next_record_id_++;
        if ((all || record.group == group_shown_) && matches_search(record))
            new_rows.append(Row{next_row_id_++, id});
        records_.append(std::move(record));
        record_ids_.append(id);
        added_ids.append(id);
    }
    key_index_valid_ = false;
    if (new_rows.isEmpty())
        return added_ids;
    const int first = int(rows_.size());
    emit rows_about_to_be_inserted(first, first + int(new_rows.size()) - 1);
    rows_.append(new_rows);
    invalidate_row_index();
    emit rows_inserted();
    if (sort_)
        sort_rows(sort_->first, sort_->second); // the new rows to their places; the rest keep their order
    return added_ids;
}

void ServerBook::emit_changed_rows(const QList<int> &rows)
{
    if (rows.isEmpty())
        return;
    emit rows_changed(rows.first(), rows.last());
}

void ServerBook::add_custom_group(const QString &name)
{
    custom_groups_.append(name);
}

bool ServerBook::group_exists(const QString &name) const
{
    return name == group_name::all || name == group_name::fallback || custom_groups_.contains(name)
        || std::any_of(records_.cbegin(), records_.cend(), [&](const ServerRecord &r) { return r.group == name; });
}

QStringList ServerBook::with_distinct_groups(QStringList names) const
{
    QSet<QString> seen(names.cbegin(), names.cend());
    const auto add = [&](const QString &name) {
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    for (const QString &name : custom_groups_)
        add(name);
    for (const ServerRecord &r : records_)
        add(r.group);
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

const ServerRecord &ServerBook::record_of_row(int index) const
{
    return records_.at(index_of(rows_.at(index).record));
}

void ServerBook::ensure_row_index() const
{
    if (row_index_valid_)
        return;
    row_index_.clear();
    row_index_.reserve(rows_.size());
    record_row_index_.clear();
    record_row_index_.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i) {
        row_index_.insert(rows_[i].id, i);
        record_row_index_.insert(rows_[i].record, i);
    }
    row_index_valid_ = true;
}

std::optional<int> ServerBook::row_of(RowId id) const
{
    ensure_row_index();
    const auto it = row_index_.constFind(id);
    return it == row_index_.cend() ? std::nullopt : std::optional<int>(it.value());
}

std::optional<int> ServerBook::row_showing(RecordId id) const
{
    ensure_row_index();
    const auto it = record_row_index_.constFind(id);
    return it == record_row_index_.cend() ? std::nullopt : std::optional<int>(it.value());
}

QList<ServerBook::RowId> ServerBook::row_ids() const
{
    QList<RowId> ids;
    ids.reserve(rows_.size());
    for (const Row &row : rows_)
        ids.append(row.id);
    return ids;
}

QString ServerBook::shown_status(int index) const
{
    return rows_.at(index).testing ? status_text::testing : record_of_row(index).status;
}

void ServerBook::show_group(const QString &group)
{
    group_shown_ = group;
    const bool all = group == group_name::all;
    emit rows_about_to_be_reset();
    rows_.clear();
    rows_.reserve(all ? records_.size() : 0);
    for (qsizetype i = 0; i < records_.size(); ++i) {
        if ((all || records_[i].group == group) && matches_search(records_[i]))
            rows_.append(Row{next_row_id_++, record_ids_[i]});
    }
    sort_in_place();
    invalidate_row_index();
    emit rows_reset();
}

namespace {

const QString &field_value(const ServerRecord &r, ServerBook::SortField field)
{
    switch (field) {
    case ServerBook::ByIp:
        return r.ip;
    case ServerBook::ByPort:
        return r.port;
    case ServerBook::ByUsername:
        return r.username;
    case ServerBook::ByStatus:
        return r.status;
    case ServerBook::ByRemark:
        return r.remark;
    case ServerBook::ByGroup:
        break;
    }
    return r.group;
}

// Addresses and ports as numbers: four runs of digits, or one.
std::optional<quint64> numeric_value(const QString &text, ServerBook::SortField field)
{
    if (field == ServerBook::ByPort) {
        bool ok = false;
        const quint64 value = text.toULongLong(&ok);
        return ok ? std::optional(value) : std::nullopt;
    }
    quint64 value = 0;
    int parts = 0;
    for (QStringView part : QStringView(text).tokenize(u'.')) {
        bool ok = false;
        const uint number = part.toUInt(&ok);
        if (!ok || number > 0xFFFF || ++parts > 4)
            return std::nullopt;
        value = (value << 16) | number;
    }
    return parts == 4 ? std::optional(value) : std::nullopt;
}

QCollator &text_collator()
{
    static QCollator collator = [] {
        QCollator c; // the user's locale: Chinese by pinyin where the system's collation has it
        c.setNumericMode(true);
        return c;
    }();
    return collator;
}

} // namespace

bool ServerBook::sorts_before(const QString &a, const QString &b) const
{
    const SortField field = sort_->first;
    const Qt::SortOrder order = sort_->second;
    const QString &x = order == Qt::AscendingOrder ? a : b;
    const QString &y = order == Qt::AscendingOrder ? b : a;
    if (field == ByIp || field == ByPort) {
        const std::optional<quint64> nx = numeric_value(x, field);
        const std::optional<quint64> ny = numeric_value(y, field);
        if (nx.has_value() != ny.has_value())
            return nx.has_value(); // numbers first, then other text
        if (nx)
            return *nx < *ny;
    }
    return text_collator().compare(x, y) < 0;
}

void ServerBook::sort_rows(SortField field, Qt::SortOrder order)
{
    sort_ = std::pair(field, order);
    emit rows_about_to_be_reordered();
    QList<RowId> before;
    before.reserve(rows_.size());
    for (const Row &row : rows_)
        before.append(row.id);
    sort_in_place();
    invalidate_row_index();
    QList<int> moved_to(rows_.size());
    for (int i = 0; i < before.size(); ++i)
        moved_to[i] = *row_of(before[i]);
    emit rows_reordered(moved_to);
}

void ServerBook::sort_in_place()
{
    if (!sort_)
        return;
    if (rows_.size() < 2) {
        for (Row &row : rows_)
            row.sorted_by = field_value(records_.at(index_of(row.record)), sort_->first);
        return;
    }
    const SortField field = sort_->first;
    const Qt::SortOrder order = sort_->second;
    const qsizetype n = rows_.size();
    std::vector<const ServerRecord *> shown(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        shown[size_t(i)] = &records_.at(index_of(rows_[i].record));
    std::vector<int> order_of(static_cast<size_t>(n));
    std::iota(order_of.begin(), order_of.end(), 0);
    const bool descending = order == Qt::DescendingOrder;

    if (field == ByIp || field == ByPort) {
        std::vector<std::optional<quint64>> numbers(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            numbers[size_t(i)] = numeric_value(field_value(*shown[size_t(i)], field), field);
        std::stable_sort(order_of.begin(), order_of.end(), [&](int a, int b) {
            if (descending)
                std::swap(a, b);
            const auto &x = numbers[size_t(a)];
            const auto &y = numbers[size_t(b)];
            if (x.has_value() != y.has_value())
                return x.has_value();
            if (x)
                return *x < *y;
            return text_collator().compare(field_value(*shown[size_t(a)], field), field_value(*shown[size_t(b)], field)) < 0;
        });
    } else {
        // One sort key per row: comparing keys is far cheaper than collating.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            keys.push_back(text_collator().sortKey(field_value(*shown[size_t(i)], field)));
        std::stable_sort(order_of.begin(), order_of.end(), [&](int a, int b) {
            if (descending)
                std::swap(a, b);
            return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
        });
    }
    QList<Row> sorted;
    sorted.reserve(n);
    for (int i : order_of) {
        sorted.append(std::move(rows_[i]));
        sorted.last().sorted_by = field_value(*shown[size_t(i)], field);
    }
    rows_ = std::move(sorted);
}

void ServerBook::set_search(const QString &text)
{
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words == search_words_)
        return;
    search_words_ = words;
    show_group(group_shown_);
}

bool ServerBook::matches_search(const ServerRecord &record) const
{
    for (const QString &word : search_words_) {
        const bool found = is_address_and_port(record, word) || record.ip.contains(word, Qt::CaseInsensitive)
                        || record.port.contains(word, Qt::CaseInsensitive)
                        || record.username.contains(word, Qt::CaseInsensitive)
                        || record.remark.contains(word, Qt::CaseInsensitive)
                        || record.group.contains(word, Qt::CaseInsensitive);
        if (!found)
            return false;
    }
    return true;
}

void ServerBook::set_testing(RowId id)
{
    if (const std::optional<int> row = row_of(id)) {
        rows_[*row].testing = true;
        emit rows_changed(*row, *row);
    }
}

void ServerBook::apply_status(RowId id, const QString &status, const std::optional<ServerKey> &measured)
{
    const std::optional<int> row = row_of(id);
    if (!row)
        return;
    rows_[*row].testing = false;
    ServerRecord &record = records_[index_of(rows_[*row].record)];
    if (!measured || (record.ip == measured->ip && record.port == measured->port))
        record.status = status;
    emit rows_changed(*row, *row);
}

void ServerBook::set_testing_record(RecordId id)
{
    if (const std::optional<int> row = row_showing(id)) {
        rows_[*row].testing = true;
        emit rows_changed(*row, *row);
    }
}

void ServerBook::apply_record_status(RecordId id, const ServerKey &measured, const QString &status)
{
    const qsizetype index = index_of(id);
    if (index < 0)
        return;
    ServerRecord &record = records_[index];
    if (record.ip == measured.ip && record.port == measured.port)
        record.status = status;
    if (const std::optional<int> row = row_showing(id)) {
        rows_[*row].testing = false;
        emit rows_changed(*row, *row);
    }
}
