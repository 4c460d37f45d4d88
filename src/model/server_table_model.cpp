/*
 * Keeps the rows of the server table and tells the views about each change to them. Cells are
 * served through data, which shortens long texts on the way out. New rows join at the end with the
 * next id and removals keep the order, so ids rise strictly down the table. The binary search in
 * row_of depends on that: a change that sorts or inserts rows in the middle would break it.
 * Structural changes sit between Qt's begin and end calls, and edits in place are followed by
 * dataChanged.
 */
#include "server_table_model.h"

#include <algorithm>

namespace {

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

} // namespace

QString ServerTableModel::shown_text(const QString &value)
{
    // The view lays out the whole text of a cell at every paint: a field of
    // megabytes would freeze the window. The record keeps it whole.
    if (value.size() <= kMaxShownLength)
        return value;
    // The cut must not split a surrogate pair. If the unit at 999 is a high surrogate, its other
    // half at 1000 would be lost, so the cut moves to 999.
    qsizetype cut = kMaxShownLength;
    if (value.at(cut - 1).isHighSurrogate())
        --cut;
    return value.left(cut) + u'…';
}

ServerTableModel::ServerTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

ServerTableModel::Values ServerTableModel::values_of(const ServerRecord &record)
{
    // The order must follow the Column enum, because cells are addressed by that number.
    return {record.ip, record.port, record.username, record.status, record.remark, record.group};
}

int ServerTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ServerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ServerTableModel::data(const QModelIndex &index, int role) const
{
    // Rejects stale or foreign indexes, so the at() calls below get a row and column in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return shown_text(rows_.at(index.row()).values.at(index.column()));
    return {};
}

QVariant ServerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headings().at(section);
    // The base class numbers the rows in the vertical header.
    return QAbstractTableModel::headerData(section, orientation, role);
}

QList<ServerTableModel::RowId> ServerTableModel::ids() const
{
    QList<RowId> out;
    out.reserve(rows_.size());
    for (const Row &row : rows_)
        out.append(row.id);
    return out;
}

std::optional<int> ServerTableModel::row_of(RowId id) const
{
    // Finds the first id not below the wanted one. With ids 1, 2, 5 a search for 3 stops at 5,
    // which differs, so the row counts as gone.
    const auto it = std::lower_bound(rows_.cbegin(), rows_.cend(), id,
                                     [](const Row &row, RowId wanted) { return row.id < wanted; });
    if (it == rows_.cend() || it->id != id)
        return std::nullopt;
    return int(it - rows_.cbegin());
}

void ServerTableModel::append_row(const Values &values)
{
    const int row = int(rows_.size());
    beginInsertRows({}, row, row);
    rows_.append(Row{next_id_++, values});
    endInsertRows();
}

void ServerTableModel::append_records(const QList<ServerRecord> &records)
{
    // Without records the range below would end before it starts, which beginInsertRows does not
    // allow.
    if (records.isEmpty())
        return;
    const int first = int(rows_.size());
    // The last row is inclusive: three records added to four rows announce 4 to 6.
    beginInsertRows({}, first, first + int(records.size()) - 1);
    rows_.reserve(rows_.size() + records.size());
    for (const ServerRecord &record : records)
        rows_.append(Row{next_id_++, values_of(record)});
    endInsertRows();
}

void ServerTableModel::set_rows(const QList<Values> &rows)
{
    beginResetModel();
    rows_.clear();
    rows_.reserve(rows.size());
    // Numbering goes on across the reset, so an id held from before finds no row instead of a
    // wrong one.
    for (const Values &values : rows)
        rows_.append(Row{next_id_++, values});
    endResetModel();
}

void ServerTableModel::set_value(int row, Column column, const QString &value)
{
    // The row is not range-checked here; callers pass a current position, such as one fresh from
    // row_of.
    rows_[row].values[column] = value;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void ServerTableModel::set_values(int row, const Values &values)
{
    rows_[row].values = values;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::DisplayRole});
}

void ServerTableModel::replace_in_column(Column column, const QString &from, const QString &to)
{
    int first = -1;
    int last = -1;
    for (int row = 0; row < rows_.size(); ++row) {
        QString &value = rows_[row].values[column];
        if (value != from)
            continue;
        value = to;
        if (first < 0)
            first = row;
        last = row;
    }
    // One signal spans the first to the last match, unchanged rows between them included: matches
    // in rows 2 and 7 announce 2 to 7.
    if (first >= 0)
        emit dataChanged(index(first, column), index(last, column), {Qt::DisplayRole});
}

void ServerTableModel::remove_rows(QList<int> rows)
{
    if (rows.isEmpty())
        return;
    // Sorting makes neighbours meet: 5, 2, 3 becomes the runs 2..3 and 5..5.
    std::sort(rows.begin(), rows.end());

    // Runs of consecutive rows, first..last.
    QList<std::pair<int, int>> runs;
    for (int row : rows) {
        if (!runs.isEmpty() && runs.last().second + 1 == row)
            runs.last().second = row;
        else
            runs.append({row, row});
    }

    if (runs.size() <= kMaxRemovalRuns) {
        // Going from the last run to the first keeps the positions of the runs still to be removed
        // valid.
        for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            rows_.remove(it->first, it->second - it->first + 1);
            endRemoveRows();
        }
        return;
    }

    beginResetModel();
    QList<Row> kept;
    kept.reserve(rows_.size() - rows.size());
    // Walks the sorted list in step with i, so one pass is enough. A repeated row would leave it
    // stuck behind i, hence the rule against repeats.
    auto next_removed = rows.cbegin();
    for (int i = 0; i < rows_.size(); ++i) {
        if (next_removed != rows.cend() && *next_removed == i) {
            ++next_removed;
            continue;
        }
        kept.append(std::move(rows_[i]));
    }
    rows_ = std::move(kept);
    endResetModel();
}
