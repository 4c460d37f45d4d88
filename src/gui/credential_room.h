#pragma once

#include "core/store/list_credentials.h"
#include "core/store/personal_logins.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class CredentialDialog;
class WindowContext;

// Named credentials in the window: "凭据管理…", what the table shows of
// them, and what a connection asks of the user for them.
class CredentialRoom final : public QObject
{
    Q_OBJECT

public:
    explicit CredentialRoom(WindowContext &window);

    // "凭据管理…"
    void manage_credentials();
    // The table and the dialog show the credentials as the list has them now.
    void refresh();
    // References an older version's save dropped: put back where the
    // server's account is still the credential's, and said.
    void recover_references();

    // A personal credential not set here yet: asked for once. False when cancelled.
    bool fill_personal_login(LaunchLogin &login);
    // A credential without a password to use (see LaunchLogin::missing_password):
    // asked for this connection; false when cancelled.
    bool fill_credential_password(LaunchLogin &login);

private:
    // This member's own account and password for a personal credential,
    // asked for; nullopt when cancelled.
    std::optional<PersonalLogins::Login> ask_personal_login(QWidget *parent, const QString &id, QString suggested);
    void keep_personal_login(QWidget *parent, const QString &id, const PersonalLogins::Login &login);
    // A password typed twice, the same both times; nullopt when cancelled
    // or they differ (said).
    std::optional<QString> ask_new_password(QWidget *parent, const QString &title, const QString &prompt);

    WindowContext &w_;
    QPointer<CredentialDialog> dialog_;
};
