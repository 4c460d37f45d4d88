#include "core/launch/credential.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>
#else
#include "core/process/child_process.h"

#include <QProcess>
#endif

namespace {

QString target_name(const QString &ip)
{
    return QStringLiteral("TERMSRV/") + ip;
}

} // namespace

#ifdef Q_OS_WIN

void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds)
{
    // Wine takes larger blobs than Windows does: check the length here.
    if (password.isEmpty() || password.size() > kMaxCredentialPasswordLength)
        return;
    std::wstring target = target_name(ip).toStdWString();
    std::wstring user = username.toStdWString();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(password.size() * sizeof(char16_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<QChar *>(password.constData()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    CredWriteW(&credential, 0); // a failure is ignored, as the tool's was
}

std::optional<StoredCredential> read_credential(const QString &ip)
{
    const std::wstring target = target_name(ip).toStdWString();
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    StoredCredential stored;
    stored.user = QString::fromWCharArray(found->UserName ? found->UserName : L"");
    stored.password = QString::fromUtf16(reinterpret_cast<const char16_t *>(found->CredentialBlob),
                                         qsizetype(found->CredentialBlobSize / sizeof(char16_t)));
    stored.generic = found->Type == CRED_TYPE_GENERIC;
    stored.local_machine = found->Persist == CRED_PERSIST_LOCAL_MACHINE;
    CredFree(found);
    return stored;
}

void delete_credential(const QString &ip)
{
    CredDeleteW(target_name(ip).toStdWString().c_str(), CRED_TYPE_GENERIC, 0);
}

#else

void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds timeout)
{
    if (password.isEmpty())
        return;
    QProcess process;
    hide_console_window(process);
    withhold_secrets(process);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    // Each value is an argument of its own: no command interpreter sees them.
    process.start(QStringLiteral("cmdkey"), {QStringLiteral("/generic:") + target_name(ip),
                                             QStringLiteral("/user:") + username, QStringLiteral("/pass:") + password});
    if (!process.waitForStarted(int(timeout.count())))
        return;
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
    }
}

#endif
