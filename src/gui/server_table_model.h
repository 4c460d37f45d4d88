#pragma once

#include "core/model/server_book.h"

#include <QAbstractTableModel>

#include <array>

// The server table: a view over the book's rows, six values each in the
// column order below. It keeps nothing of its own: every value is read
// from the row's record when the view asks for it.
class ServerTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Ip, Port, Username, Status, Remark, Group, ColumnCount };
    using Values = std::array<QString, ColumnCount>;

    explicit ServerTableModel(const ServerBook &book, QObject *parent = nullptr);

    // What a cell and its tooltip show of a value: at most this many
    // characters, then "…".
    static constexpr qsizetype kMaxShownLength = 1000;
    static QString shown_text(const QString &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A row's six values, whole.
    Values values(int row) const;
    QString value(int row, Column column) const;

private:
    const ServerBook &book_;
};
