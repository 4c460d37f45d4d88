/*
 * Keeps the server records and the table rows that show them, and announces row changes through
 * signals. `records_` and `record_ids_` run in parallel, and a row refers to its record by id, not
 * by position. Record and row ids come from counters that only go up and are appended in order, so
 * both lists stay sorted and lookups can use binary search. show_group rebuilds the rows with new
 * ids, so a row id kept from before a rebuild finds nothing.
 */
#include "server_book.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// Above this many separate runs of rows, one reset is cheaper than telling
// the view about each run.
constexpr qsizetype kMaxRemovalRuns = 32;

// Runs of consecutive numbers, first..last, from a sorted list.
QList<std::pair<int, int>> runs_of(const QList<int> &sorted)
{
    QList<std::pair<int, int>> runs;
    // 2, 3, 7 becomes {2, 3} and {7, 7}. A repeated number would start a run of its own, so the
    // input must not hold any.
    for (int n : sorted) {
        if (!runs.isEmpty() && runs.last().second + 1 == n)
            runs.last().second = n;
        else
            runs.append({n, n});
    }
    return runs;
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

// An encoded password wins over the plain one and is decoded on each call. An unknown id, or an
// encoded password with no decoder set, gives an empty string.
QString ServerBook::password(RecordId id) const
{
    const ServerRecord *r = record(id);
    if (!r)
        return {};
    if (!r->encoded_password.isEmpty())
        return decoder_ ? decoder_(r->encoded_password) : QString();
    return r->password;
}

// Counts the records per key on the first lookup after a change. add() keeps a valid index up to
// date, while load, remove and replace only mark it stale, so several bulk changes in a row cost
// one rebuild.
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
    // Three records joining five rows announce rows 5 to 7. The records must be in place before
    // rows_inserted, since a listener may then read the new rows through record_of_row.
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
    emit rows_inserted();
}

ServerBook::RecordId ServerBook::add(ServerRecord record)
{
    // Has to come before the record is moved from below.
    if (key_index_valid_)
        ++key_counts_[ServerKey{record.ip, record.port}];
    const RecordId id = next_record_id_++;
    records_.append(std::move(record));
    record_ids_.append(id);
    const int row = int(rows_.size());
    emit rows_about_to_be_inserted(row, row);
    rows_.append(Row{next_row_id_++, id});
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

    // Rows go before records: a listener may read the remaining rows after each signal, and
    // record_of_row needs their records to exist.
    const QList<int> rows = rows_showing(sorted);
    const QList<std::pair<int, int>> runs = runs_of(rows);
    if (runs.size() <= kMaxRemovalRuns) {
        // Last run first, so that the positions of the earlier runs still hold. With runs 2..3 and
        // 7..7, removing 2..3 first would shift row 7 to 5.
        for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
            emit rows_about_to_be_removed(it->first, it->second);
            rows_.remove(it->first, it->second - it->first + 1);
            emit rows_removed();
        }
    } else if (!rows.isEmpty()) {
        emit rows_about_to_be_reset();
        rows_.removeIf([&](const Row &row) { return gone(row.record); });
        emit rows_reset();
    }

    QList<ServerRecord> kept;
    QList<RecordId> kept_ids;
    kept.reserve(records_.size());
    kept_ids.reserve(records_.size());
    // Survivors keep their order, which leaves `record_ids_` sorted for index_of.
    for (qsizetype i = 0; i < records_.size(); ++i) {
        if (gone(record_ids_[i]))
            continue;
        kept.append(std::move(records_[i]));
        kept_ids.append(record_ids_[i]);
    }
    records_ = std::move(kept);
    record_ids_ = std::move(kept_ids);
    key_index_valid_ = false;
}

// An unknown id is ignored. The record keeps its id even when address or port change, so its row
// stays too. The testing mark is cleared, so the row shows the new record's own status.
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

// Unknown ids are skipped. Rows are not filtered again here, so a record moved out of the shown
// group stays listed until the next show_group.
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

// One signal covers the span from first to last: rows 2 and 9 give rows_changed(2, 9), with the
// unchanged rows between included. `rows` must be ascending, as rows_showing returns it.
void ServerBook::emit_changed_rows(const QList<int> &rows)
{
    if (rows.isEmpty())
        return;
    emit rows_changed(rows.first(), rows.last());
}

// Does not check for repeats; with_distinct_groups leaves repeats and empty names out of the lists
// it builds.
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

// Needs a valid row whose record still exists: otherwise index_of gives -1, which at() does not
// accept.
const ServerRecord &ServerBook::record_of_row(int index) const
{
    return records_.at(index_of(rows_.at(index).record));
}

std::optional<int> ServerBook::row_of(RowId id) const
{
    const auto it = std::lower_bound(rows_.cbegin(), rows_.cend(), id,
                                     [](const Row &row, RowId wanted) { return row.id < wanted; });
    if (it == rows_.cend() || it->id != id)
        return std::nullopt;
    return int(it - rows_.cbegin());
}

QList<ServerBook::RowId> ServerBook::row_ids() const
{
    QList<RowId> ids;
    ids.reserve(rows_.size());
    for (const Row &row : rows_)
        ids.append(row.id);
    return ids;
}

// The testing mark lives on the row, not in the record, so the stored status survives a test that
// never reports back.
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
    emit rows_reset();
}

void ServerBook::set_search(const QString &text)
{
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Compared as words, so typing an extra space does not cause a rebuild, which would replace
    // the row ids and lose the testing marks.
    if (words == search_words_)
        return;
    search_words_ = words;
    show_group(group_shown_);
}

bool ServerBook::matches_search(const ServerRecord &record) const
{
    for (const QString &word : search_words_) {
        const bool found = record.ip.contains(word, Qt::CaseInsensitive) || record.port.contains(word, Qt::CaseInsensitive)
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

// A result for a row that has left the table is dropped, and the record keeps its old status.
void ServerBook::apply_status(RowId id, const QString &status)
{
    const std::optional<int> row = row_of(id);
    if (!row)
        return;
    rows_[*row].testing = false;
    records_[index_of(rows_[*row].record)].status = status;
    emit rows_changed(*row, *row);
}
