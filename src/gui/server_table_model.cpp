/*
 * Presents the server book to a Qt table view as a list of rows, where a row holds a record id, a
 * mark for a running test and the text it was last sorted by. Cell texts are read from the book on
 * demand, so an edit needs only a change signal. The book's signals add, remove and refresh rows,
 * while the group filter and the search rebuild the list from the book and keep the chosen sort.
 * Changes to the row list also invalidate the lookup from record id to row, which is built again
 * at the next query.
 */
#include "gui/server_table_model.h"

#include "core/model/connection_settings.h"
#include "core/store/config_file.h"

#include <QCollator>
#include <QRegularExpression>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Built once, on the first call. The order has to be that of Column, because headerData() picks a
// text by its section number.
const std::array<QString, ServerTableModel::ColumnCount> &headings()
{
    static const std::array<QString, ServerTableModel::ColumnCount> texts{
        QStringLiteral("主机IP"), QStringLiteral("端口"), QStringLiteral("登录账号"),
        QStringLiteral("网络状态"), QStringLiteral("备注"), QStringLiteral("分组")};
    return texts;
}

// Above this many separate runs of rows, one reset is cheaper than telling
// the view about each run.
constexpr qsizetype kMaxRemovalRuns = 32;

// Runs of consecutive numbers, first..last, from a sorted list.
QList<std::pair<int, int>> runs_of(const QList<int> &sorted)
{
    QList<std::pair<int, int>> runs;
    // The input must be free of duplicates: 2, 3, 7 gives (2, 3) and (7, 7), but a repeated 3
    // would start a run of its own.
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
    // Splitting at the last colon keeps an address that itself contains colons whole. "web:22"
    // gives "web" and "22"; ":22" and a word without a colon fail the colon > 0 test.
    const qsizetype colon = word.lastIndexOf(u':');
    return colon > 0 && word.sliced(colon + 1) == record.port && word.first(colon) == record.ip;
}

// For the record's own fields the result refers into the record, so a caller that keeps it longer
// must copy it. The status is the stored one even while a test runs; value() and values() put the
// testing text over it.
const QString &field_value(const ServerRecord &r, ServerTableModel::Column column)
{
    switch (column) {
    case ServerTableModel::Ip:
        return r.ip;
    case ServerTableModel::Port:
        return r.port;
    case ServerTableModel::Username:
        return r.username;
    case ServerTableModel::Status:
        return config_format::status_text(r.status);
    case ServerTableModel::Remark:
        return r.remark;
    default:
        break;
    }
    return r.group;
}

// Addresses and ports as numbers: four runs of digits, or one.
std::optional<quint64> numeric_value(const QString &text, ServerTableModel::Column column)
{
    if (column == ServerTableModel::Port) {
        bool ok = false;
        const quint64 value = text.toULongLong(&ok);
        return ok ? std::optional(value) : std::nullopt;
    }
    quint64 value = 0;
    int parts = 0;
    for (QStringView part : QStringView(text).tokenize(u'.')) {
        bool ok = false;
        const uint number = part.toUInt(&ok);
        // An empty part, as in "1..2", fails the conversion. A part may go up to 0xFFFF, not just
        // 255, because it gets 16 bits below; a fifth part would push the first one out.
        if (!ok || number > 0xFFFF || ++parts > 4)
            return std::nullopt;
        // The first part ends up in the top bits, so comparing the values compares part by part:
        // 10, 0, 0, 9 comes before 10, 0, 0, 10, which plain text order would reverse.
        value = (value << 16) | number;
    }
    // Three parts such as "1.2.3" count as text, not as a smaller number.
    return parts == 4 ? std::optional(value) : std::nullopt;
}

// Shared by sorts_before() and sort_in_place(): the place found for a single new row is right only
// if both order texts alike.
QCollator &text_collator()
{
    static QCollator collator = [] {
        QCollator c; // the user's locale: Chinese by pinyin where the system's collation has it
        // Digits inside a text compare by value, so "web2" comes before "web10".
        c.setNumericMode(true);
        return c;
    }();
    return collator;
}

} // namespace

ServerTableModel::ServerTableModel(const ServerBook &book, QObject *parent)
    : QAbstractTableModel(parent), book_(book), group_shown_(group_name::all)
{
    connect(&book, &ServerBook::records_added, this, &ServerTableModel::add_rows);
    // The rows go while their records still exist, since record_of_row() dereferences what the
    // book returns.
    connect(&book, &ServerBook::records_about_to_be_removed, this, &ServerTableModel::remove_rows);
    connect(&book, &ServerBook::records_changed, this, &ServerTableModel::rows_changed);
    connect(&book, &ServerBook::all_records_changed, this, [this] {
        // With no rows the last row would be -1, for which there is no valid index.
        if (!rows_.isEmpty())
            emit_changed(0, int(rows_.size()) - 1);
    });
    // No insert signals are needed, as no view can be attached during construction.
    for (qsizetype i = 0; i < book.size(); ++i)
        rows_.append(Row{book.id_at(i)});
}

QString ServerTableModel::shown_text(const QString &value)
{
    // The view lays out the whole text of a cell at every paint: a field of
    // megabytes would freeze the window. The record keeps it whole.
    if (value.size() <= kMaxShownLength)
        return value;
    qsizetype cut = kMaxShownLength;
    // Cutting between the two halves of a surrogate pair would leave a broken character before the
    // ellipsis, so the whole pair is dropped.
    if (value.at(cut - 1).isHighSurrogate())
        --cut;
    return value.left(cut) + u'…';
}

int ServerTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: only the invisible root has rows, a cell has none.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ServerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const ServerRecord &ServerTableModel::record_of_row(int row) const
{
    // The row must be in range and its record still in the book. The reference is for immediate
    // use, not to be kept across a change of the book.
    return *book_.record(rows_.at(row).record);
}

QString ServerTableModel::value(int row, Column column) const
{
    if (column == Status && rows_.at(row).testing)
        return testing_text;
    return field_value(record_of_row(row), column);
}

ServerTableModel::Values ServerTableModel::values(int row) const
{
    const ServerRecord &r = record_of_row(row);
    return {r.ip, r.port, r.username, rows_.at(row).testing ? testing_text : config_format::status_text(r.status), r.remark, r.group};
}

QVariant ServerTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::ToolTipRole && index.column() == Ip) {
        // A server with settings of its own says so where the pointer rests on its address.
        const QString &settings = record_of_row(index.row()).settings;
        const QString text = shown_text(value(index.row(), Ip));
        return settings.isEmpty()
                   ? text
                   : text + QStringLiteral("\n连接选项：") + connection_settings_summary(read_connection_settings(settings));
    }
    // With no credentials set, the user name takes the plain path below and resolve_login() is not
    // run for each painted cell.
    if ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && index.column() == Username && !credentials_.isEmpty())
        return shown_text(account_shown(record_of_row(index.row())));
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return shown_text(value(index.row(), Column(index.column())));
    if (role == RecordIdRole)
        return QVariant::fromValue(record_id(index.row()));
    return {};
}

QString ServerTableModel::account_shown(const ServerRecord &record) const
{
    const ResolvedLogin login = resolve_login(record, credentials_);
    if (!login.credential)
        return record.username;
    // Both values go into one arg() call, so a "%2" inside the account name is not taken for a
    // placeholder. Account "admin" with credential "office" shows as "admin ［office］".
    return QStringLiteral("%1 ［%2］").arg(login.account, login.credential->name);
}

void ServerTableModel::set_credentials(const CredentialSet &credentials)
{
    // An equal set changes no text, so the view is spared a repaint of the column.
    if (credentials == credentials_)
        return;
    credentials_ = credentials;
    if (!rows_.isEmpty())
        emit dataChanged(index(0, Username), index(int(rows_.size()) - 1, Username));
}

QVariant ServerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headings().at(section);
    if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder); // a first click sorts upwards
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Whoever changes the order or number of rows must clear row_index_valid_ before the closing
// signal, because a view reacting to that signal may already call row_of(). Several changes in a
// row then cost one rebuild, at the next lookup.
void ServerTableModel::ensure_row_index() const
{
    if (row_index_valid_)
        return;
    row_index_.clear();
    row_index_.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i)
        row_index_.insert(rows_[i].record, i);
    row_index_valid_ = true;
}

// Empty when the record is not among the rows, for instance because the filter or search hides it.
std::optional<int> ServerTableModel::row_of(RecordId id) const
{
    ensure_row_index();
    const auto it = row_index_.constFind(id);
    return it == row_index_.cend() ? std::nullopt : std::optional<int>(it.value());
}

QList<ServerTableModel::RecordId> ServerTableModel::shown_records() const
{
    QList<RecordId> ids;
    ids.reserve(rows_.size());
    for (const Row &row : rows_)
        ids.append(row.record);
    return ids;
}

QList<int> ServerTableModel::rows_showing(const QList<RecordId> &sorted_ids) const
{
    QList<int> rows;
    // A few ids are cheaper to look up one by one. The rows come in id order and need sorting,
    // since callers rely on ascending rows.
    if (sorted_ids.size() < 64) {
        for (RecordId id : sorted_ids) {
            if (const std::optional<int> row = row_of(id))
                rows.append(*row);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // For many ids, one pass over the rows yields them in ascending order already. The binary
    // search is why the ids must arrive sorted.
    for (int i = 0; i < rows_.size(); ++i) {
        if (std::binary_search(sorted_ids.cbegin(), sorted_ids.cend(), rows_[i].record))
            rows.append(i);
    }
    return rows;
}

void ServerTableModel::emit_changed(int first, int last)
{
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1), {Qt::DisplayRole, Qt::ToolTipRole});
}

void ServerTableModel::add_rows(const QList<RecordId> &ids, ServerBook::Shown shown)
{
    // A single record added with Shown::Always appears even if the group filter or the search
    // would hide it, until the next rebuild applies them.
    if (ids.size() == 1 && shown == ServerBook::Shown::Always) {
        // At the end, or at its place in the order the rows are in.
        int row = int(rows_.size());
        QString sorted_by;
        if (sort_) {
            sorted_by = field_value(*book_.record(ids.first()), sort_->first);
            // The search compares with the text each row was sorted by, not its present field,
            // which may have been edited since. A new value goes after its equals: port 80 among
            // 22, 80, 80, 443 lands at row 3.
            row = int(std::upper_bound(rows_.cbegin(), rows_.cend(), sorted_by,
                                       [this](const QString &value, const Row &other) {
                                           return sorts_before(value, other.sorted_by);
                                       })
                      - rows_.cbegin());
        }
        beginInsertRows({}, row, row);
        rows_.insert(row, Row{ids.first(), false, std::move(sorted_by)});
        row_index_valid_ = false;
        endInsertRows();
        return;
    }

    QList<Row> added;
    added.reserve(shown == ServerBook::Shown::Always ? ids.size() : 0);
    const bool all = group_shown_ == group_name::all;
    for (RecordId id : ids) {
        const ServerRecord &record = *book_.record(id);
        // Shown::Always skips both the group filter and the search.
        if (shown == ServerBook::Shown::Always || ((all || record.group == group_shown_) && matches_search(record)))
            added.append(Row{id});
    }
    if (added.isEmpty())
        return;
    const int first = int(rows_.size());
    // The last row is inclusive: 3 records added to 10 rows announce 10 to 12.
    beginInsertRows({}, first, first + int(added.size()) - 1);
    rows_.append(std::move(added));
    row_index_valid_ = false;
    endInsertRows();
    if (sort_ && shown == ServerBook::Shown::IfMatching)
        sort(sort_->first, sort_->second); // the new rows to their places; the rest keep their order
}

void ServerTableModel::remove_rows(const QList<RecordId> &sorted_ids)
{
    const QList<int> rows = rows_showing(sorted_ids);
    const QList<std::pair<int, int>> runs = runs_of(rows);
    if (runs.size() <= kMaxRemovalRuns) {
        // From the last run to the first, so that the numbers of the runs still to go stay right.
        // With runs 2..3 and 7..7, removing 2..3 first would move row 7 to 5.
        for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            rows_.remove(it->first, it->second - it->first + 1);
            row_index_valid_ = false;
            endRemoveRows();
        }
    } else if (!rows.isEmpty()) {
        beginResetModel();
        rows_.removeIf([&](const Row &row) {
            return std::binary_search(sorted_ids.cbegin(), sorted_ids.cend(), row.record);
        });
        row_index_valid_ = false;
        endResetModel();
    }
}

// An edited row keeps its place even if the sorted field changed. Its sorted_by keeps the old text
// too, so the rows stay in order for the binary search in add_rows().
void ServerTableModel::rows_changed(const QList<RecordId> &sorted_ids, ServerBook::Change change)
{
    const QList<int> rows = rows_showing(sorted_ids);
    if (rows.isEmpty())
        return;
    // An edit here shows at once, also on a row under test.
    if (change == ServerBook::Change::Edited) {
        for (int row : rows)
            rows_[row].testing = false;
    }
    // One signal spans all the rows between: changes in rows 3 and 90 refresh 3 to 90.
    emit_changed(rows.first(), rows.last());
}

// Rebuilds the rows from the book under the current search. Being a reset, it also clears the
// view's selection, so set_search() avoids it when the words are the same.
void ServerTableModel::show_group(const QString &group)
{
    group_shown_ = group;
    const bool all = group == group_name::all;
    beginResetModel();
    rows_.clear();
    rows_.reserve(all ? book_.size() : 0);
    for (qsizetype i = 0; i < book_.size(); ++i) {
        const ServerRecord &record = book_.at(i);
        if ((all || record.group == group) && matches_search(record))
            rows_.append(Row{book_.id_at(i)});
    }
    // Sorted before the reset ends, so the view first sees the rows in their final order.
    sort_in_place();
    row_index_valid_ = false;
    endResetModel();
}

void ServerTableModel::set_search(const QString &text)
{
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Comparing words, not the raw text, means that a blank typed after "web" does not rebuild the
    // table.
    if (words == search_words_)
        return;
    search_words_ = words;
    show_group(group_shown_);
}

// Each word must be found, but different words may match different fields: "web 22" finds a server
// with "web" in its remark and 22 in its port. No words match everything, and the status is not
// searched.
bool ServerTableModel::matches_search(const ServerRecord &record) const
{
    for (const QString &word : search_words_) {
        // The whole "address:port" is tested apart, because neither the address nor the port field
        // alone would contain it.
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

void ServerTableModel::set_testing(RecordId id, bool testing)
{
    // The mark lives in the row, so for a record that is not shown the call does nothing and
    // is_testing() answers false.
    if (const std::optional<int> row = row_of(id)) {
        rows_[*row].testing = testing;
        emit_changed(*row, *row);
    }
}

bool ServerTableModel::is_testing(RecordId id) const
{
    const std::optional<int> row = row_of(id);
    return row && rows_.at(*row).testing;
}

// Needs sort_ to be set, and must order values exactly as sort_in_place() does.
bool ServerTableModel::sorts_before(const QString &a, const QString &b) const
{
    const Column column = sort_->first;
    const Qt::SortOrder order = sort_->second;
    // Descending order swaps the operands instead of negating the result, so equal values still
    // come out as "not before" both ways. It also turns the rule for mixed values around: other
    // text then precedes numbers.
    const QString &x = order == Qt::AscendingOrder ? a : b;
    const QString &y = order == Qt::AscendingOrder ? b : a;
    if (column == Ip || column == Port) {
        const std::optional<quint64> nx = numeric_value(x, column);
        const std::optional<quint64> ny = numeric_value(y, column);
        if (nx.has_value() != ny.has_value())
            return nx.has_value(); // numbers first, then other text
        if (nx)
            return *nx < *ny;
    }
    return text_collator().compare(x, y) < 0;
}

void ServerTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    sort_ = std::pair(Column(column), order);
    // Sent before the kept indexes are read below, because a selection model saves its ranges as
    // persistent indexes in answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The old order, needed to tell which record a kept index pointed at.
    const QList<RecordId> before = shown_records();
    sort_in_place();
    row_index_valid_ = false;
    // Selections and other kept indexes follow their rows.
    const QModelIndexList kept = persistentIndexList();
    QModelIndexList now;
    now.reserve(kept.size());
    for (const QModelIndex &index : kept) {
        // An index at old row 5 takes the record that stood there and moves to that record's new
        // row. The lookup was invalidated above, so it is rebuilt from the new order; sorting
        // drops no row, so the record is found.
        now.append(index.isValid() ? this->index(*row_of(before.value(index.row())), index.column()) : index);
    }
    changePersistentIndexList(kept, now);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ServerTableModel::sort_in_place()
{
    if (!sort_)
        return;
    const Column column = sort_->first;
    // A lone row needs no ordering, but its sorted_by must be filled for a later insertion by
    // add_rows().
    if (rows_.size() < 2) {
        for (Row &row : rows_)
            row.sorted_by = field_value(*book_.record(row.record), column);
        return;
    }
    const qsizetype n = rows_.size();
    std::vector<const ServerRecord *> shown(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        shown[size_t(i)] = book_.record(rows_[i].record);
    // Row numbers are sorted rather than the rows, so the records and keys prepared by old row
    // number stay usable throughout.
    std::vector<int> order_of(static_cast<size_t>(n));
    std::iota(order_of.begin(), order_of.end(), 0);
    const bool descending = sort_->second == Qt::DescendingOrder;

    if (column == Ip || column == Port) {
        // Parsed once per row, not in each comparison.
        std::vector<std::optional<quint64>> numbers(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            numbers[size_t(i)] = numeric_value(field_value(*shown[size_t(i)], column), column);
        std::stable_sort(order_of.begin(), order_of.end(), [&](int a, int b) {
            // Swapping here, instead of reversing a finished ascending list, lets equal values
            // keep their previous order in both directions. Sorting by port and then by group thus
            // leaves the ports in order within each group.
            if (descending)
                std::swap(a, b);
            const auto &x = numbers[size_t(a)];
            const auto &y = numbers[size_t(b)];
            if (x.has_value() != y.has_value())
                return x.has_value();
            if (x)
                return *x < *y;
            return text_collator().compare(field_value(*shown[size_t(a)], column),
                                           field_value(*shown[size_t(b)], column))
                < 0;
        });
    } else {
        // One sort key per row: comparing keys is far cheaper than collating.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            keys.push_back(text_collator().sortKey(field_value(*shown[size_t(i)], column)));
        std::stable_sort(order_of.begin(), order_of.end(), [&](int a, int b) {
            if (descending)
                std::swap(a, b);
            return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
        });
    }
    QList<Row> sorted;
    sorted.reserve(n);
    for (int i : order_of) {
        // Each old row number occurs once in order_of, so no row is moved from twice. The testing
        // mark travels with its row.
        sorted.append(std::move(rows_[i]));
        sorted.last().sorted_by = field_value(*shown[size_t(i)], column);
    }
    rows_ = std::move(sorted);
}
