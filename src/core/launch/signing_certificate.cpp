/*
 * Looks up, lists, creates and trusts certificates in the Windows certificate stores, and signs
 * messages with them. Certificates are addressed by their SHA-1 thumbprint: creating one returns
 * it, and signing and trusting take it and search the stores afresh, so no handle outlives a call.
 * Failures come back as an empty result or false, with a text for the user in `problem`. On other
 * systems the same functions exist but report that there is no store.
 */
#include "core/launch/signing_certificate.h"

#ifdef Q_OS_WIN

#include <QUuid>

#include <qt_windows.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

namespace {

// Stores and messages take both encodings in one value: X.509 for certificates, PKCS #7 for signed
// messages.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Reads the thread's last error, so it has to be called before another Windows call can replace
// it. The code is padded to eight hex digits: 5 becomes 0x00000005.
QString error_text(const QString &what)
{
    return QStringLiteral("%1（错误 0x%2）").arg(what).arg(quint32(GetLastError()), 8, 16, QLatin1Char('0'));
}

// With flag 0, closing leaves certificates still held from the store valid. find() relies on this
// when it returns one after its store has been closed.
struct StoreCloser
{
    void operator()(void *store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

// Gives up one reference; the certificate in the store is not deleted.
struct CertificateFreer
{
    void operator()(const CERT_CONTEXT *certificate) const { CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

// The computer's store is opened read-only and only if it exists, so ordinary user rights are
// enough. The user's store is opened for writing as well, since new certificates are added to it.
// The result is null on failure.
Store open_store(const wchar_t *name, bool machine)
{
    const DWORD where = machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG
                                : CERT_SYSTEM_STORE_CURRENT_USER;
    return Store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where, name));
}

// The 20 bytes of the SHA-1 hash become 40 upper-case hex digits. Empty if the hash cannot be had.
QString thumbprint_of(const CERT_CONTEXT *certificate)
{
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), int(size)).toHex().toUpper());
}

QDateTime time_of(const FILETIME &time)
{
    const quint64 ticks = (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime; // 100 ns since 1601
    // The constant is the number of ticks between 1601 and 1970, and 10000 ticks make a
    // millisecond: 116444736000010000 gives 1 ms after the start of 1970.
    return QDateTime::fromMSecsSinceEpoch(qint64((ticks - 116444736000000000ULL) / 10000), Qt::UTC);
}

// Copies the fields without converting, so the caller has to pass UTC. Milliseconds stay 0.
SYSTEMTIME system_time_of(const QDateTime &utc)
{
    const QDate date = utc.date();
    const QTime time = utc.time();
    SYSTEMTIME out = {};
    out.wYear = WORD(date.year());
    out.wMonth = WORD(date.month());
    out.wDay = WORD(date.day());
    // Qt counts Monday as 1 to Sunday as 7, Windows Sunday as 0: the remainder turns 7 into 0 and
    // leaves the others alone.
    out.wDayOfWeek = WORD(date.dayOfWeek() % 7);
    out.wHour = WORD(time.hour());
    out.wMinute = WORD(time.minute());
    out.wSecond = WORD(time.second());
    return out;
}

bool has_private_key(const CERT_CONTEXT *certificate)
{
    // Asks only for the size of the property that links a certificate to its key container. The
    // key itself is not opened, so this does not show that it can be used.
    DWORD size = 0;
    return CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
}

// Copies everything into Qt types, so the result stays valid after the certificate is released.
SigningCertificate describe(const CERT_CONTEXT *certificate)
{
    SigningCertificate out;
    out.thumbprint = thumbprint_of(certificate);
    wchar_t name[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    out.subject = QString::fromWCharArray(name);
    out.expires = time_of(certificate->pCertInfo->NotAfter);
    out.has_private_key = has_private_key(certificate);
    out.key_bits = int(CertGetPublicKeyLength(kEncoding, &certificate->pCertInfo->SubjectPublicKeyInfo));
    DWORD size = 0;
    // The first call only yields the size needed. A certificate without usage entries leaves the
    // list empty.
    if (CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) && size > 0) {
        // The buffer has to be larger than the structure itself, as the identifiers that its
        // pointers refer to lie in the same memory.
        std::vector<BYTE> buffer(size);
        auto *usage = reinterpret_cast<CERT_ENHKEY_USAGE *>(buffer.data());
        if (CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) {
            for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
                out.key_usages.append(QString::fromLatin1(usage->rgpszUsageIdentifier[i]));
        }
    }
    return out;
}

// The user's "My" store first, then the computer's.
Certificate find(const QString &thumbprint)
{
    // fromHex skips characters that are not hex digits, so the length check is what rejects a
    // thumbprint that is too short, too long or empty.
    QByteArray hash = QByteArray::fromHex(thumbprint.toLatin1());
    if (hash.size() != 20)
        return {};
    CRYPT_HASH_BLOB blob{DWORD(hash.size()), reinterpret_cast<BYTE *>(hash.data())};
    for (bool machine : {false, true}) {
        const Store store = open_store(L"MY", machine);
        // A store that cannot be opened is passed over and does not end the search.
        if (!store)
            continue;
        if (const CERT_CONTEXT *found = CertFindCertificateInStore(store.get(), kEncoding, 0, CERT_FIND_HASH, &blob, nullptr))
            return Certificate(found);
    }
    return {};
}

// Also drops colons and raises the case: "ab:cd 12" becomes "ABCD12". This lets a thumbprint be
// pasted in the forms in which tools display it.
QString without_spaces(const QString &thumbprint)
{
    QString out;
    for (QChar c : thumbprint) {
        if (!c.isSpace() && c != u':')
            out.append(c.toUpper());
    }
    return out;
}

} // namespace

bool certificate_store_available()
{
    return true;
}

// Only finds and describes. An expired certificate or one without a key is returned as well;
// sign_detached is what refuses those.
std::optional<SigningCertificate> find_signing_certificate(const QString &thumbprint, QString *problem)
{
    const Certificate certificate = find(without_spaces(thumbprint));
    if (!certificate) {
        *problem = QStringLiteral("找不到指纹为 %1 的签名证书").arg(without_spaces(thumbprint));
        return std::nullopt;
    }
    return describe(certificate.get());
}

QList<SigningCertificate> personal_certificates()
{
    QList<SigningCertificate> out;
    const Store store = open_store(L"MY", false);
    if (!store)
        return out;
    const CERT_CONTEXT *certificate = nullptr;
    // Each call releases the certificate passed in, and the last one returns null, so nothing is
    // left to free. Leaving the loop early would need a release of its own.
    while ((certificate = CertEnumCertificatesInStore(store.get(), certificate))) {
        if (has_private_key(certificate))
            out.append(describe(certificate));
    }
    return out;
}

// Expiry and a missing key are tested first, because they can then be reported by name and date
// instead of as an error number.
std::optional<QByteArray> sign_detached(const QString &thumbprint, const QByteArray &message, QString *problem)
{
    const std::optional<SigningCertificate> found = find_signing_certificate(thumbprint, problem);
    if (!found)
        return std::nullopt;
    if (found->expires < QDateTime::currentDateTimeUtc()) {
        *problem = QStringLiteral("签名证书“%1”已于 %2 过期").arg(found->subject, found->expires.toLocalTime().toString(u"yyyy-MM-dd"));
        return std::nullopt;
    }
    if (!found->has_private_key) {
        *problem = QStringLiteral("签名证书“%1”没有私钥").arg(found->subject);
        return std::nullopt;
    }
    // The description above holds no certificate handle, so it is looked up again for signing.
    const Certificate certificate = find(without_spaces(thumbprint));
    const CERT_CONTEXT *signer = certificate.get();
    CRYPT_SIGN_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = signer;
    para.HashAlgorithm.pszObjId = const_cast<char *>(szOID_NIST_sha256);
    // Puts the signing certificate itself into the signature, so that a reader finds it there.
    para.cMsgCert = 1;
    para.rgpMsgCert = &signer;
    const BYTE *parts[] = {reinterpret_cast<const BYTE *>(message.constData())};
    DWORD sizes[] = {DWORD(message.size())};
    DWORD size = 0;
    // TRUE makes the signature detached: the message is not included. This first call, without a
    // buffer, asks for the size only.
    if (!CryptSignMessage(&para, TRUE, 1, parts, sizes, nullptr, &size)) {
        *problem = error_text(QStringLiteral("无法用证书“%1”签名").arg(found->subject));
        return std::nullopt;
    }
    QByteArray signature(int(size), '\0');
    if (!CryptSignMessage(&para, TRUE, 1, parts, sizes, reinterpret_cast<BYTE *>(signature.data()), &size)) {
        *problem = error_text(QStringLiteral("无法用证书“%1”签名").arg(found->subject));
        return std::nullopt;
    }
    // The size asked for first may be larger than what was written; the second call has set the
    // true one.
    signature.resize(int(size));
    return signature;
}

std::optional<QString> make_personal_certificate(const QString &common_name, QString *problem,
                                                 const QDateTime &valid_until)
{
    // The key in a container of its own, of the provider that signs SHA-256.
    const std::wstring container = QString(QStringLiteral("rsm-signing-") + QUuid::createUuid().toString(QUuid::WithoutBraces)).toStdWString();
    // The random part of the name keeps CRYPT_NEWKEYSET from meeting a container that already
    // exists.
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        *problem = error_text(QStringLiteral("无法创建密钥"));
        return std::nullopt;
    }
    HCRYPTKEY key = 0;
    // The upper 16 bits carry the key length, the lower ones the flags. These are all 0, so the
    // key is not marked exportable.
    if (!CryptGenKey(provider, AT_SIGNATURE, 2048U << 16, &key)) {
        *problem = error_text(QStringLiteral("无法生成 RSA 2048 密钥"));
        CryptReleaseContext(provider, 0);
        return std::nullopt;
    }
    // Releases the handle only; the key stays in its container.
    CryptDestroyKey(key);

    // Within a quoted name a quote is written twice, and commas or plus signs count as plain text:
    // a"b becomes CN="a""b".
    QString quoted = common_name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    const std::wstring name_text = QString(QStringLiteral("CN=\"") + quoted + u'"').toStdWString();
    std::vector<BYTE> name(1024);
    DWORD name_size = DWORD(name.size());
    LPSTR usages[] = {const_cast<char *>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_ENHKEY_USAGE usage{1, usages};
    std::vector<BYTE> usage_bytes(256);
    DWORD usage_size = DWORD(usage_bytes.size());
    if (!CertStrToNameW(X509_ASN_ENCODING, name_text.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &name_size, nullptr)
        || !CryptEncodeObject(X509_ASN_ENCODING, szOID_ENHANCED_KEY_USAGE, &usage, usage_bytes.data(), &usage_size)) {
        *problem = error_text(QStringLiteral("无法写出证书的名称或用途"));
        CryptReleaseContext(provider, 0);
        return std::nullopt;
    }
    CERT_NAME_BLOB subject{name_size, name.data()};
    // The extension is marked not critical. It points into usage_bytes, and `subject` into `name`,
    // so both buffers have to live until the certificate is made.
    CERT_EXTENSION extension{const_cast<char *>(szOID_ENHANCED_KEY_USAGE), FALSE, {usage_size, usage_bytes.data()}};
    CERT_EXTENSIONS extensions{1, &extension};
    CRYPT_KEY_PROV_INFO key_info = {};
    key_info.pwszContainerName = const_cast<wchar_t *>(container.c_str());
    key_info.pwszProvName = const_cast<wchar_t *>(MS_ENH_RSA_AES_PROV_W);
    key_info.dwProvType = PROV_RSA_AES;
    key_info.dwKeySpec = AT_SIGNATURE;
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char *>(szOID_RSA_SHA256RSA), {}};
    // An invalid date means five years from now.
    const QDateTime end = valid_until.isValid() ? valid_until.toUTC() : QDateTime::currentDateTimeUtc().addYears(5);
    // Keeps the start before the end even if the end is past or less than a day away: with an end
    // of 5 June and today 10 June, the start is 4 June.
    const QDateTime start = std::min(QDateTime::currentDateTimeUtc(), end.addDays(-1));
    SYSTEMTIME from = system_time_of(start);
    SYSTEMTIME until = system_time_of(end);
    const Certificate made(
        CertCreateSelfSignCertificate(provider, &subject, 0, &key_info, &algorithm, &from, &until, &extensions));
    // The key reaches its container's lasting place when the provider goes.
    CryptReleaseContext(provider, 0);
    if (!made) {
        *problem = error_text(QStringLiteral("无法创建自签名证书"));
        return std::nullopt;
    }
    const Store store = open_store(L"MY", false);
    const CERT_CONTEXT *stored = nullptr;
    if (!store || !CertAddCertificateContextToStore(store.get(), made.get(), CERT_STORE_ADD_REPLACE_EXISTING, &stored)) {
        *problem = error_text(QStringLiteral("无法把证书存入“个人”证书存储"));
        return std::nullopt;
    }
    // `stored` is the store's own copy, separate from `made`, and needs its own release.
    const Certificate kept(stored);
    // Links the stored copy to its key container, which is what has_private_key looks for.
    CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &key_info);
    return thumbprint_of(stored);
}

// Adds to the current user's root store, not the computer's. Windows may ask the user to confirm,
// and a refusal makes the call fail. A certificate that is already there counts as success.
bool trust_certificate(const QString &thumbprint, QString *problem)
{
    const Certificate certificate = find(without_spaces(thumbprint));
    if (!certificate) {
        *problem = QStringLiteral("找不到指纹为 %1 的证书").arg(without_spaces(thumbprint));
        return false;
    }
    const Store root = open_store(L"Root", false);
    if (!root || !CertAddCertificateContextToStore(root.get(), certificate.get(), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        *problem = error_text(QStringLiteral("证书未加入“受信任的根证书颁发机构”"));
        return false;
    }
    return true;
}

#else

namespace {
// Shared by the functions below that have a `problem` to fill in.
const QString kNoStore = QStringLiteral("本系统没有证书存储");
}

bool certificate_store_available()
{
    return false;
}

std::optional<SigningCertificate> find_signing_certificate(const QString &, QString *problem)
{
    *problem = kNoStore;
    return std::nullopt;
}

// There is no `problem` parameter here, so certificate_store_available is what tells a missing
// store from an empty one.
QList<SigningCertificate> personal_certificates()
{
    return {};
}

std::optional<QByteArray> sign_detached(const QString &, const QByteArray &, QString *problem)
{
    *problem = kNoStore;
    return std::nullopt;
}

std::optional<QString> make_personal_certificate(const QString &, QString *problem, const QDateTime &)
{
    *problem = kNoStore;
    return std::nullopt;
}

bool trust_certificate(const QString &, QString *problem)
{
    *problem = kNoStore;
    return false;
}

#endif
