#pragma once

#include "core/model/server_book.h"

#include <QDialog>

class ConnectionOptionsBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// "批量修改": the fields many servers share (port, account, password,
// remark, group) and their connection settings, each behind a check box;
// only checked fields change. The address never changes here. It keeps the ids of the records it edits.
class BulkEditDialog final : public QDialog
{
    Q_OBJECT

public:
    BulkEditDialog(QWidget *parent, QList<ServerBook::RecordId> records, const QStringList &groups);

    const QList<ServerBook::RecordId> &records() const { return records_; }

    QCheckBox *port_check = nullptr;
    QLineEdit *port_entry = nullptr;
    QCheckBox *username_check = nullptr;
    QLineEdit *username_entry = nullptr;
    QCheckBox *password_check = nullptr;
    QLineEdit *password_entry = nullptr;
    QCheckBox *remark_check = nullptr;
    QLineEdit *remark_entry = nullptr;
    QCheckBox *group_check = nullptr;
    QComboBox *group_combobox = nullptr;
    ConnectionOptionsBox *options_box = nullptr;
    QPushButton *save_button = nullptr;

private:
    QList<ServerBook::RecordId> records_;
};
