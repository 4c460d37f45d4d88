#pragma once

#include "core/model/connection_settings.h"
#include "core/model/credentials.h"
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
    // `credentials`: offered in place of the servers' own accounts, where there are any.
    BulkEditDialog(QWidget *parent, QList<ServerBook::RecordId> records, const QStringList &groups,
                   const CredentialSet &credentials = {});

    const QList<ServerBook::RecordId> &records() const { return records_; }

    // What the ticked fields set, to be applied to each server as it is
    // then; nullopt with the reason in `problem` when it cannot be saved
    // (a ticked field against the rules). `keep_password`: the
    // main window's "保存凭据"; off, a ticked password is cleared.
    struct Change
    {
        ServerChange fields;
        ConnectionSettingsEdit settings;
    };
    std::optional<Change> change(bool keep_password, QString *problem) const;
    bool any_ticked() const;

signals:
    // "保存" was pressed (or Return in a field).
    void save_requested();

private:
    QList<ServerBook::RecordId> records_;
    QCheckBox *port_check_ = nullptr;
    QLineEdit *port_entry_ = nullptr;
    QCheckBox *username_check_ = nullptr;
    QLineEdit *username_entry_ = nullptr;
    QCheckBox *password_check_ = nullptr;
    QLineEdit *password_entry_ = nullptr;
    QCheckBox *remark_check_ = nullptr;
    QLineEdit *remark_entry_ = nullptr;
    QCheckBox *group_check_ = nullptr;
    QComboBox *group_combobox_ = nullptr;
    QCheckBox *credential_check_ = nullptr; // only where there are credentials
    QComboBox *credential_combobox_ = nullptr;
    CredentialSet credentials_;
    ConnectionOptionsBox *options_box_ = nullptr;
    QPushButton *save_button_ = nullptr;
};
