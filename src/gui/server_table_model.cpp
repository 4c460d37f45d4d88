#include "gui/server_table_model.h"

namespace {

const std::array<QString, ServerTableModel::ColumnCount> &headings()
{
    static const std::array<QString, ServerTableModel::ColumnCount> texts{
        QStringLiteral("主机IP"), QStringLiteral("端口"), QStringLiteral("登录账号"),
        QStringLiteral("网络状态"), QStringLiteral("备注"), QStringLiteral("分组")};
    return texts;
}

} // namespace

ServerTableModel::ServerTableModel(const ServerBook &book, QObject *parent)
    : QAbstractTableModel(parent), book_(book)
{
    QObject::connect(&book, &ServerBook::rows_about_to_be_reset, this, [this] { beginResetModel(); });
    QObject::connect(&book, &ServerBook::rows_reset, this, [this] { endResetModel(); });
    QObject::connect(&book, &ServerBook::rows_about_to_be_inserted, this,
                     [this](int first, int last) { beginInsertRows({}, first, last); });
    QObject::connect(&book, &ServerBook::rows_inserted, this, [this] { endInsertRows(); });
    QObject::connect(&book, &ServerBook::rows_about_to_be_removed, this,
                     [this](int first, int last) { beginRemoveRows({}, first, last); });
    QObject::connect(&book, &ServerBook::rows_removed, this, [this] { endRemoveRows(); });
    QObject::connect(&book, &ServerBook::rows_about_to_be_reordered, this, [this] { emit layoutAboutToBeChanged(); });
    QObject::connect(&book, &ServerBook::rows_reordered, this, [this](const QList<int> &moved_to) {
        // Selections and other kept indexes follow their rows.
        const QModelIndexList kept = persistentIndexList();
        QModelIndexList now;
        now.reserve(kept.size());
        for (const QModelIndex &index : kept)
            now.append(index.isValid() ? this->index(moved_to.value(index.row()), index.column()) : index);
        changePersistentIndexList(kept, now);
        emit layoutChanged();
    });
    QObject::connect(&book, &ServerBook::rows_changed, this, [this](int first, int last) {
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1), {Qt::DisplayRole, Qt::ToolTipRole});
    });
}

QString ServerTableModel::shown_text(const QString &value)
{
    // The view lays out the whole text of a cell at every paint: a field of
    // megabytes would freeze the window. The record keeps it whole.
    if (value.size() <= kMaxShownLength)
        return value;
    qsizetype cut = kMaxShownLength;
    if (value.at(cut - 1).isHighSurrogate())
        --cut;
    return value.left(cut) + u'…';
}

int ServerTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : book_.row_count();
}

int ServerTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ServerTableModel::value(int row, Column column) const
{
    if (column == Status)
        return book_.shown_status(row);
    const ServerRecord &r = book_.record_of_row(row);
    switch (column) {
    case Ip:
        return r.ip;
    case Port:
        return r.port;
    case Username:
        return r.username;
    case Remark:
        return r.remark;
    case Group:
        return r.group;
    default:
        return {};
    }
}

ServerTableModel::Values ServerTableModel::values(int row) const
{
    const ServerRecord &r = book_.record_of_row(row);
    return {r.ip, r.port, r.username, book_.shown_status(row), r.remark, r.group};
}

QVariant ServerTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return shown_text(value(index.row(), Column(index.column())));
    return {};
}

QVariant ServerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headings().at(section);
    if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder); // a first click sorts upwards
    return QAbstractTableModel::headerData(section, orientation, role);
}
