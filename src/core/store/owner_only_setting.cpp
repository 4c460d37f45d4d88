#include "core/store/owner_only_setting.h"

#include <QFile>
#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#else
#include <sys/stat.h>
#endif

bool set_owner_only(QSettings &settings, const QString &key, const QVariant &value)
{
#ifndef Q_OS_WIN
    if (QFile::exists(settings.fileName()))
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const mode_t old = ::umask(077);
#endif
    settings.setValue(key, value);
    settings.sync();
#ifndef Q_OS_WIN
    ::umask(old);
#endif
    return settings.status() == QSettings::NoError;
}

#ifdef Q_OS_WIN

namespace generic_credential {

std::optional<Entry> read(const QString &target)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.toStdWString().c_str(), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    Entry entry{QString::fromWCharArray(found->UserName ? found->UserName : L""),
                QString::fromUtf16(reinterpret_cast<const char16_t *>(found->CredentialBlob),
                                   qsizetype(found->CredentialBlobSize / 2))};
    CredFree(found);
    return entry;
}

QString write(const QString &target, const QString &user, const QString &secret)
{
    std::wstring name = target.toStdWString();
    std::wstring user_name = user.toStdWString();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = DWORD(secret.size() * 2);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<QChar *>(secret.constData()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (CredWriteW(&credential, 0))
        return {};
    return QStringLiteral("Windows 凭据管理器拒绝保存（错误 %1）").arg(GetLastError());
}

void remove(const QString &target)
{
    CredDeleteW(target.toStdWString().c_str(), CRED_TYPE_GENERIC, 0);
}

} // namespace generic_credential

#endif
