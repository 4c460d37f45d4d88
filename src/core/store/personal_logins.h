#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The account and password each member of a team keeps for a personal
// credential of the team's list: never in the database, only on this
// computer, in the system's keeping (Windows' Credential Manager, the
// Secret Service on Linux) or, where none answers, sealed under this
// user's password key in the owner-only settings file.
class PersonalLogins final
{
public:
    struct Login
    {
        QString account;
        QString password;
        friend bool operator==(const Login &, const Login &) = default;
    };

    // `key` seals the fallback's values. `settings_file` names the settings
    // file to fall back to ("" for the program's own); `system_store` false
    // skips the system's keeping (a test's second user).
    explicit PersonalLogins(QByteArray key, QString settings_file = {}, bool system_store = true);
    // The same keeping with another password key (after a new team key).
    PersonalLogins with_key(QByteArray key) const { return PersonalLogins(std::move(key), settings_file_, system_store_); }

    // `list` tells team lists apart (their address), `credential` is the
    // credential's id.
    std::optional<Login> find(const QString &list, const QString &credential) const;
    // Where it went (for the status line), or nullopt with `error`.
    std::optional<QString> keep(const QString &list, const QString &credential, const Login &login,
                                QString *error) const;
    void forget(const QString &list, const QString &credential) const;

    // The logins kept in the settings file, sealed anew under `new_key` (a
    // new team key replaces this user's): the system's keeping needs none.
    // How many could not be opened (and stay as they were).
    int reseal_under(const QByteArray &new_key) const;

    // Where this login was sent ("address:port", and the gateway where one
    // is used), so that it goes nowhere new without a yes: anyone with
    // write access to the list may point a server at another host.
    bool knows_place(const QString &list, const QString &credential, const QString &place) const;
    void add_place(const QString &list, const QString &credential, const QString &place) const;

private:
    QByteArray key_;
    QString settings_file_;
    bool system_store_;
};
