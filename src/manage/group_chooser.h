#pragma once

#include "model/server_table_model.h"

#include <QDialog>

class QComboBox;
class QPushButton;

// "选择目标分组": a read-only choice of group for the rows that were
// selected when it opened.
class GroupChooser final : public QDialog
{
    Q_OBJECT

public:
    GroupChooser(const QStringList &groups, QList<ServerTableModel::RowId> rows, const QFont &font);

    const QList<ServerTableModel::RowId> &rows() const { return rows_; }

    QComboBox *group_combobox = nullptr;
    QPushButton *ok_button = nullptr;
    QPushButton *cancel_button = nullptr;

private:
    QList<ServerTableModel::RowId> rows_;
};
