#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The system's keeping of the password key, one branch per system:
// Windows protects it with DPAPI under the user's logon (the protected
// bytes go to the registry); Linux keeps it in the Secret Service.
namespace key_protection {

// Windows: the key sealed to the user's logon, with an entropy value of
// the program's own; nullopt with `error` where the system refuses.
std::optional<QByteArray> protect(const QByteArray &key, QString *error);
std::optional<QByteArray> unprotect(const QByteArray &sealed, QString *error);

// Another program's DPAPI blob of this user, sealed without entropy: the
// bytes, or nullopt where the system does not open it (another user or
// computer, or no DPAPI here).
std::optional<QByteArray> unprotect_foreign(const QByteArray &sealed);

// Whether this build can use a Secret Service at all.
bool has_secret_service_support();

struct Lookup
{
    bool service = false; // a Secret Service answered
    std::optional<QByteArray> key;
    QString error; // why none answered
};
// What an item of the program's in the Secret Service is for: the password
// key by default; a team list's database password has one of its own.
inline constexpr char kKeyPurpose[] = "list-password-key";

// The secret kept in the Secret Service under the program's attributes.
Lookup look_up_in_secret_service(const QByteArray &purpose = kKeyPurpose);
bool store_in_secret_service(const QByteArray &key, QString *error, const QByteArray &purpose = kKeyPurpose,
                             const QString &label = QStringLiteral("远程批量管理：服务器列表的密码密钥"));
bool remove_from_secret_service(const QByteArray &purpose = kKeyPurpose);

// A Remmina profile's password as Remmina keeps it in the Secret Service
// (its own schema, by the profile's path), or nullopt.
std::optional<QString> look_up_remmina_password(const QString &profile_path);

} // namespace key_protection
