#pragma once

#include "core/model/credentials.h"
#include "core/model/server_book.h"
#include "core/session/session_choice.h"

#include <QDialog>

#include <chrono>

class ConnectionOptionsBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// "修改服务器信息": every field of one server. It keeps the id of the
// record it edits and the fields as it showed them (its base); "保存" asks
// the window to save, which takes the change from change(): only what the
// user changed, to be applied to the record as it is then. A change that
// arrives from elsewhere while it is open is shown in the fields the user
// has not touched.
class EditDialog final : public QDialog
{
    Q_OBJECT

public:
    struct Initial
    {
        ServerFields fields;
        QStringList groups;
        std::chrono::milliseconds paste_split_delay{10};
        // Offered in place of the server's own account; none: not offered.
        CredentialSet credentials = {};
        // Where its sessions open, where tabs are offered: this user's own
        // choice (nullopt: the default) and the default.
        struct Where
        {
            std::optional<session_choice::Where> own;
            session_choice::Where fallback = session_choice::Where::Window;
        };
        std::optional<Where> where = std::nullopt;
    };

    EditDialog(QWidget *parent, ServerBook::RecordId record_id, const Initial &initial);

    // Its size without the connection settings shown.
    static constexpr int kPlainWidth = 400;
    static constexpr int kPlainHeight = 300;

    ServerBook::RecordId record_id() const { return record_id_; }
    // The fields as the user last saw them from the list.
    const ServerFields &base() const { return base_; }
    // What the user changed against the base, checked; nullopt with the
    // reason in `problem` when the form cannot be saved. `keep_password`:
    // the main window's "保存凭据"; off, the password is cleared.
    std::optional<ServerChange> change(bool keep_password, QString *problem) const;
    // The record as it is now, changed elsewhere: fields the user has not
    // touched show the new values; touched ones keep the user's.
    void show_changed_elsewhere(const ServerFields &now);
    void show_deleted_elsewhere();
    bool settings_shown() const;
    // "打开方式", where offered: nullopt for the default.
    bool where_offered() const;
    std::optional<session_choice::Where> where() const;

signals:
    // "保存" was pressed.
    void save_requested();

private:
    // Beside the account, in the grid's row `account_grid_row`.
    void add_credential_choice(QGridLayout *grid, int account_grid_row);
    bool touched(ServerField field) const;
    void show_field(ServerField field, const QString &value);
    QString shown_text(ServerField field) const;
    // The credential chosen in place of the server's own account.
    void use_credential(const QString &id);
    QString chosen_credential() const;
    bool uses_group_credential() const;

    ServerBook::RecordId record_id_;
    ServerFields base_;
    // The text each field was given, to tell what the user touched.
    ServerFields shown_;

    QLineEdit *ip_entry_ = nullptr;
    QLineEdit *port_entry_ = nullptr;
    QLineEdit *username_entry_ = nullptr;
    QLineEdit *password_entry_ = nullptr;
    QComboBox *credential_combobox_ = nullptr; // only where there are credentials
    CredentialSet credentials_;
    QString own_account_; // what the account field held before a credential was chosen
    QPlainTextEdit *remark_text_ = nullptr;
    QComboBox *group_combobox_ = nullptr;
    QToolButton *options_toggle_ = nullptr;
    ConnectionOptionsBox *options_box_ = nullptr;
    QPushButton *save_button_ = nullptr;
    QLabel *elsewhere_label_ = nullptr;
};
