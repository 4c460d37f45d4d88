/*
 * Finds, stores and deletes one password per team list address, with one body for Windows and one
 * for other systems, chosen at compile time. On Windows everything goes through a generic
 * credential named after the address. Elsewhere the Secret Service comes first and a settings
 * entry is the fallback, so lookup and removal deal with both places. Names are derived from the
 * address alone, so a password is found again only while short_text() gives the same text.
 */
#include "core/store/team_password.h"

#include "core/store/key_protection.h"

#include <QFile>
#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#else
#include <sys/stat.h>
#endif

namespace team_password {

#ifdef Q_OS_WIN

namespace {

std::wstring target(const TeamListAddress &address)
{
    return QString(QStringLiteral("remote-server-manager/team-list/") + address.short_text()).toStdWString();
}

} // namespace

std::optional<QString> find(const TeamListAddress &address)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target(address).c_str(), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    // The blob has no terminator, so the length comes from its byte count: 16 bytes give 8 UTF-16
    // units. fromUtf16 copies them, which has to happen before CredFree releases the buffer.
    QString password = QString::fromUtf16(reinterpret_cast<const char16_t *>(found->CredentialBlob),
                                          qsizetype(found->CredentialBlobSize / 2));
    CredFree(found);
    return password;
}

std::optional<QString> keep(const TeamListAddress &address, const QString &password, QString *error)
{
    // Both strings are named locals because the credential only points into them and they must
    // live until CredWriteW returns.
    std::wstring name = target(address);
    std::wstring user = address.user.toStdWString();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    // Counted in bytes, without a terminator: 8 units are stored as 16 bytes, which find() halves
    // again.
    credential.CredentialBlobSize = DWORD(password.size() * 2);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<QChar *>(password.constData()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (CredWriteW(&credential, 0))
        return QStringLiteral("Windows 凭据管理器");
    *error = QStringLiteral("Windows 凭据管理器拒绝保存（错误 %1）").arg(GetLastError());
    return std::nullopt;
}

void forget(const TeamListAddress &address)
{
    CredDeleteW(target(address).c_str(), CRED_TYPE_GENERIC, 0);
}

#else

namespace {

QByteArray purpose(const TeamListAddress &address)
{
    return "team-list-password:" + address.short_text().toUtf8();
}

// The fallback's key: the address in hex, as settings keys take no '/' or '@'.
QString setting(const TeamListAddress &address)
{
    return QStringLiteral("team_list_passwords/") + QString::fromLatin1(address.short_text().toUtf8().toHex());
}

} // namespace

std::optional<QString> find(const TeamListAddress &address)
{
    const key_protection::Lookup found = key_protection::look_up_in_secret_service(purpose(address));
    if (found.key)
        return QString::fromUtf8(*found.key);
    // Reached whenever the service yields no key, be it absent or merely without this entry.
    // isValid() tells an unset entry from an empty password.
    const QVariant plain = QSettings().value(setting(address));
    if (plain.isValid())
        return plain.toString();
    return std::nullopt;
}

std::optional<QString> keep(const TeamListAddress &address, const QString &password, QString *error)
{
    // This lookup only learns whether the service answers; a key it returns is ignored. A failed
    // store also falls through to the settings file.
    if (key_protection::look_up_in_secret_service(purpose(address)).service
        && key_protection::store_in_secret_service(password.toUtf8(), error, purpose(address),
                                                   QStringLiteral("远程批量管理：团队列表 %1 的数据库密码")
                                                       .arg(address.short_text()))) {
        // An earlier fallback entry would otherwise stay behind in the settings file.
        QSettings().remove(setting(address));
        return QStringLiteral("密钥服务");
    }
    // No Secret Service: the owner-only settings file, closed before the
    // password goes in.
    QSettings settings;
    if (QFile::exists(settings.fileName()))
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The mask covers a file created by this write: 0666 without 077 leaves 0600. It applies to
    // the whole process, so it is put back right after sync().
    const mode_t old = ::umask(077);
    settings.setValue(setting(address), password);
    settings.sync();
    ::umask(old);
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("无法写入 %1").arg(settings.fileName());
        return std::nullopt;
    }
    return QStringLiteral("仅本用户可读的设置文件 %1").arg(settings.fileName());
}

void forget(const TeamListAddress &address)
{
    key_protection::remove_from_secret_service(purpose(address));
    QSettings().remove(setting(address));
}

#endif

} // namespace team_password
