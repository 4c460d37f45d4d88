#pragma once

#include "core/model/server_book.h"

#include <QDialog>

class ConnectionOptionsBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// "修改服务器信息": every field of one server. It keeps the id of the
// record it edits, its old key and the id of the row, never a copy of the
// record.
class EditDialog final : public QDialog
{
    Q_OBJECT

public:
    struct Initial
    {
        ServerRecord record;
        QString password;
        QStringList groups;
    };

    EditDialog(QWidget *parent, ServerBook::RecordId record_id, const Initial &initial);

    // Its size without the connection settings shown.
    static constexpr int kPlainWidth = 400;
    static constexpr int kPlainHeight = 300;

    ServerBook::RecordId record_id() const { return record_id_; }
    const QString &old_ip() const { return old_ip_; }
    const QString &old_port() const { return old_port_; }
    // The password as the dialog opened with it.
    const QString &old_password() const { return old_password_; }

    QLineEdit *ip_entry = nullptr;
    QLineEdit *port_entry = nullptr;
    QLineEdit *username_entry = nullptr;
    QLineEdit *password_entry = nullptr;
    QPlainTextEdit *remark_text = nullptr;
    QComboBox *group_combobox = nullptr;
    // Shows and hides the server's own connection settings; open from the
    // start where the server has some.
    QToolButton *options_toggle = nullptr;
    ConnectionOptionsBox *options_box = nullptr;
    QPushButton *save_button = nullptr;

private:
    ServerBook::RecordId record_id_;
    QString old_ip_;
    QString old_port_;
    QString old_password_;
};
