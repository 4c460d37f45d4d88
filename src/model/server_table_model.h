#pragma once

#include "server_record.h"

#include <QAbstractTableModel>
#include <QList>

#include <array>
#include <optional>

// The server table: rows of six display values, in the column order below.
// A row is tied to its record only by its address and port. Every row also
// carries an id that never changes while the row is shown; ids grow in table
// order, so background workers can find "their" row again after others left.
class ServerTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Ip, Port, Username, Status, Remark, Group, ColumnCount };
    using RowId = quint64;
    using Values = std::array<QString, ColumnCount>;

    struct Row
    {
        RowId id = 0;
        Values values;
    };

    explicit ServerTableModel(QObject *parent = nullptr);

    static Values values_of(const ServerRecord &record);
    // What a cell and its tooltip show of a value: at most this many
    // characters, then "…".
    static constexpr qsizetype kMaxShownLength = 1000;
    static QString shown_text(const QString &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const Values &values(int row) const { return rows_.at(row).values; }
    RowId id_of(int row) const { return rows_.at(row).id; }
    QList<RowId> ids() const;
    // The row's current position, or nullopt once it has left the table.
    std::optional<int> row_of(RowId id) const;

    void append_row(const Values &values);
    void append_records(const QList<ServerRecord> &records);
    void set_rows(const QList<Values> &rows);
    void set_value(int row, Column column, const QString &value);
    void set_values(int row, const Values &values);
    // Sets `column` to `to` in every row where it holds `from`; one change signal.
    void replace_in_column(Column column, const QString &from, const QString &to);
    // Removes the given rows (any order, no repeats).
    void remove_rows(QList<int> rows);

private:
    QList<Row> rows_;
    RowId next_id_ = 1;
};
