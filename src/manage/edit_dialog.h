#pragma once

#include "model/server_table_model.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// "修改服务器信息": every field of one server. It keeps the key of the
// record it edits and the id of the row, never a copy of the record.
class EditDialog final : public QDialog
{
    Q_OBJECT

public:
    struct Initial
    {
        ServerTableModel::Values row;
        QString password;
        QStringList groups;
    };

    EditDialog(QWidget *parent, ServerTableModel::RowId row_id, const Initial &initial);

    ServerTableModel::RowId row_id() const { return row_id_; }
    const QString &old_ip() const { return old_ip_; }
    const QString &old_port() const { return old_port_; }

    QLineEdit *ip_entry = nullptr;
    QLineEdit *port_entry = nullptr;
    QLineEdit *username_entry = nullptr;
    QLineEdit *password_entry = nullptr;
    QPlainTextEdit *remark_text = nullptr;
    QComboBox *group_combobox = nullptr;
    QPushButton *save_button = nullptr;

private:
    ServerTableModel::RowId row_id_;
    QString old_ip_;
    QString old_port_;
};
