#pragma once

#include "core/store/list_credentials.h"
#include "core/store/personal_logins.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class CredentialDialog;
class Dialogs;
class ServerBook;
class QWidget;

// "凭据管理…" while its dialog is open: adding, renaming, a new password,
// deleting and a group's default, each asked and checked here and written
// where the credentials live. It goes with its dialog.
class CredentialManagement final : public QObject
{
    Q_OBJECT

public:
    // What it needs of the window, which outlives it.
    struct Window
    {
        QWidget *parent = nullptr;
        Dialogs *dialogs = nullptr;
        ListCredentials *credentials = nullptr;
        ServerBook *book = nullptr;
        std::function<void(const QString &)> say; // the status line
        std::function<void()> refresh;            // the table and the dialog show the credentials anew
        std::function<bool()> read_only;           // says so where the list is
        std::function<std::optional<QString>(QWidget *, const QString &title, const QString &prompt)> ask_new_password;
        std::function<std::optional<PersonalLogins::Login>(QWidget *, const QString &id, const QString &suggested)>
            ask_personal_login;
        std::function<void(QWidget *, const QString &id, const PersonalLogins::Login &)> keep_personal_login;
    };

    CredentialManagement(Window window, CredentialDialog *dialog);

private:
    void add();
    void rename();
    void change_password();
    void remove();
    void set_group_default(const QString &group, const QString &id);
    // Writes `what`; `done` goes to the status line once written, and `then` follows.
    void change(ListCredentials::Change what, const QString &done, std::function<void()> then = {});
    // A name typed for a credential, checked; nullopt when cancelled or refused (said).
    std::optional<QString> ask_name(const QString &title, const QString &prompt);

    Window w_;
    QPointer<CredentialDialog> dialog_;
};
