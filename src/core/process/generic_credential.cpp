/*
 * Stores, reads and deletes generic credentials through the Windows credential API, keyed by
 * target name. Outside Windows it compiles to nothing. write wraps write_entry and turns its error
 * number into a message.
 */
#include "core/process/generic_credential.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincred.h>

#include <string>

namespace generic_credential {

std::optional<Entry> read(const QString &target)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.toStdWString().c_str(), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    // The blob's size is in bytes and no terminator is assumed: 16 bytes give 8 UTF-16 units. The
    // strings are copied before CredFree releases what found points to.
    Entry entry{QString::fromWCharArray(found->UserName ? found->UserName : L""),
                QString::fromUtf16(reinterpret_cast<const char16_t *>(found->CredentialBlob),
                                   qsizetype(found->CredentialBlobSize / sizeof(char16_t))),
                found->Type == CRED_TYPE_GENERIC, found->Persist == CRED_PERSIST_LOCAL_MACHINE};
    CredFree(found);
    return entry;
}

unsigned long write_entry(const QString &target, const QString &user, const QString &secret)
{
    // credential only borrows these buffers, so both strings must live until CredWriteW returns.
    std::wstring name = target.toStdWString();
    std::wstring user_name = user.toStdWString();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user_name.data();
    credential.CredentialBlobSize = DWORD(secret.size() * sizeof(char16_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<QChar *>(secret.constData()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) ? 0 : GetLastError();
}

QString write(const QString &target, const QString &user, const QString &secret)
{
    if (const unsigned long error = write_entry(target, user, secret))
        return QStringLiteral("Windows 凭据管理器拒绝保存（错误 %1）").arg(error);
    return {};
}

bool remove(const QString &target)
{
    // The type is part of the lookup, so it must match the one write_entry stores.
    return CredDeleteW(target.toStdWString().c_str(), CRED_TYPE_GENERIC, 0);
}

} // namespace generic_credential
#endif
