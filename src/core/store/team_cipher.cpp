/*
 * Turns one secret key and a salt into separate 32-byte keys and uses them to encrypt text,
 * authenticate field lists and seal whole byte blocks. The class derives its three keys once, in
 * the constructor, and its sealing, opening and MAC methods then only read them, refusing to work
 * when the derivation failed. The two free functions at the end keep no state and derive a key for
 * their purpose on each call. Both paths share the HKDF helper and the layout nonce, ciphertext,
 * tag. OpenSSL failures surface as an empty result or nullopt, so callers must test for those.
 */
#include "core/store/team_cipher.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Each derived key is for one use only.
constexpr char kCipherInfo[] = "remote-server-manager team password AES-256-GCM v1";
constexpr char kCheckInfo[] = "remote-server-manager team key check HMAC-SHA-256 v1";
constexpr char kMacInfo[] = "remote-server-manager team binding HMAC-SHA-256 v1";
// The fixed message behind key_check(). Another text here would make every check already stored
// look like that of a different key.
constexpr char kCheckedText[] = "remote-server-manager team key check";
constexpr char kBindingLabel[] = "remote-server-manager team password binding v1";

// Lets unique_ptr release the context on every early return.
struct KdfCtxFree
{
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Returns exactly 32 bytes, or an empty array on failure, which is why callers test the size.
// `info` is read up to its terminating NUL; a different `info` gives an unrelated key from the
// same secret and salt.
QByteArray hkdf_sha256(QByteArrayView key, QByteArrayView salt, const char *info)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return {};
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
    // The context holds its own reference to the algorithm, so this one can go at once, before the
    // null check, and neither path leaks it.
    EVP_KDF_free(kdf);
    if (!ctx)
        return {};
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies: digest, key, salt and info must all stay alive
    // until the derivation below has run.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(key.data()), size_t(key.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info), std::strlen(info)),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(32, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), params) != 1)
        return {};
    return out;
}

// Every field with its length before it: no two lists of fields give the
// same bytes.
void append_field(QByteArray &data, QStringView field)
{
    const QByteArray bytes = field.toUtf8();
    char length[4];
    // The length counts UTF-8 bytes, not characters, in a fixed byte order so that every machine
    // builds the same data. "ab", "c" becomes 00000002 61 62 00000001 63, while "a", "bc" becomes
    // 00000001 61 00000002 62 63.
    qToBigEndian(quint32(bytes.size()), length);
    data.append(length, 4);
    data.append(bytes);
}

// The order of the fields and the label are part of the stored format: seal and open must build
// identical bytes, so changing either makes existing passwords unreadable.
QByteArray associated_data(const TeamCipher::Binding &binding)
{
    QByteArray data(kBindingLabel);
    for (const QString *field : {&binding.server_id, &binding.address, &binding.port, &binding.account})
        append_field(data, *field);
    return data;
}

const auto *bytes_of(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

} // namespace

TeamCipher::TeamCipher(QByteArrayView team_key, QByteArrayView salt)
{
    // Leaves the keys empty and valid_ false; the methods that need a key check that flag first.
    if (team_key.isEmpty() || salt.size() != kSaltSize)
        return;
    cipher_key_ = hkdf_sha256(team_key, salt, kCipherInfo);
    check_key_ = hkdf_sha256(team_key, salt, kCheckInfo);
    mac_key_ = hkdf_sha256(team_key, salt, kMacInfo);
    // All three or nothing: a failed derivation returns an empty array, and a cipher with only
    // some of its keys must not count as usable.
    valid_ = cipher_key_.size() == 32 && check_key_.size() == 32 && mac_key_.size() == 32;
}

// Empty when the random generator fails; the constructor then rejects that salt by its size.
QByteArray TeamCipher::random_salt()
{
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size())) != 1)
        return {};
    return salt;
}

// Looks at the prefix only. A true result does not mean the value is intact or opens with this
// key.
bool TeamCipher::is_sealed(QStringView stored)
{
    return stored.startsWith(kPrefix);
}

// The nonce is drawn anew on each call, so the same password sealed twice gives different texts.
// Repeating a nonce under one key would break GCM's secrecy and its protection against forgery.
QString TeamCipher::seal(QStringView password, const Binding &binding) const
{
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, int(sizeof nonce)) != 1)
        return {};
    return seal_with_nonce(password, binding, QByteArrayView(reinterpret_cast<const char *>(nonce), kNonceSize));
}

QString TeamCipher::seal_with_nonce(QStringView password, const Binding &binding, QByteArrayView nonce) const
{
    if (!valid_ || nonce.size() != kNonceSize)
        return {};
    const QByteArray plain = password.toUtf8();
    const QByteArray aad = associated_data(binding);
    // GCM does not pad, so the size is known beforehand: an 8-byte password takes 12 + 8 + 16 = 36
    // bytes, which is 48 Base64 characters, or 51 with the prefix.
    QByteArray sealed(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    std::memcpy(out, nonce.data(), kNonceSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int last = 0;
    // The order matters: cipher, nonce length, then key and nonce, then the associated data (null
    // output), then the text. The chain stops at the first failure. `length` is overwritten by the
    // second update, so it ends up counting ciphertext only.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1
                    && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(cipher_key_), out) == 1
                    && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), int(aad.size())) == 1
                    && EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &length, bytes_of(plain), int(plain.size())) == 1
                    && EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + length, &last) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                                           out + kNonceSize + plain.size()) == 1;
    if (!ok || length + last != plain.size())
        return {};
    return kPrefix + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> TeamCipher::open(QStringView stored, const Binding &binding) const
{
    if (!valid_ || !is_sealed(stored))
        return std::nullopt;
    // Strict decoding: a stray character makes the value fail here instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(stored.sliced(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Keeps text_size from going negative: 27 bytes would give -1, while 28 is a sealed empty
    // password.
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArray &sealed = decoded.decoded;
    const qsizetype text_size = sealed.size() - kNonceSize - kTagSize;
    const QByteArray aad = associated_data(binding);
    const auto *in = bytes_of(sealed);
    QByteArray plain(text_size, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int last = 0;
    QByteArray tag = sealed.right(kTagSize);
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1
                    && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(cipher_key_), in) == 1
                    && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), int(aad.size())) == 1
                    && EVP_DecryptUpdate(ctx.get(), out, &length, in + kNonceSize, int(text_size)) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1
                    // The tag is checked here: nothing of the text is used before.
                    && EVP_DecryptFinal_ex(ctx.get(), out + length, &last) == 1;
    if (!ok || length + last != text_size)
        return std::nullopt;
    // An empty password comes back as an empty string, distinct from the nullopt of a failure.
    return QString::fromUtf8(plain);
}

// Deterministic for a given key and salt, so two copies can compare their results as plain
// strings. A different salt changes it as well.
QString TeamCipher::key_check() const
{
    if (!valid_)
        return {};
    return QStringLiteral("h1:")
           + QString::fromLatin1(QMessageAuthenticationCode::hash(QByteArray(kCheckedText), check_key_,
                                                                  QCryptographicHash::Sha256)
                                     .toBase64());
}

QString TeamCipher::authenticate(QLatin1StringView purpose, const QList<QStringView> &fields) const
{
    if (!valid_)
        return {};
    QByteArray data;
    // The purpose goes in as the first field, so a MAC made for one purpose does not verify for
    // another, even over the same fields.
    append_field(data, QString(purpose));
    for (const QStringView field : fields)
        append_field(data, field);
    return QStringLiteral("m1:")
           + QString::fromLatin1(QMessageAuthenticationCode::hash(data, mac_key_, QCryptographicHash::Sha256).toBase64());
}

bool TeamCipher::verify(QStringView mac, QLatin1StringView purpose, const QList<QStringView> &fields) const
{
    // Without this guard an invalid cipher would accept an empty MAC, since authenticate() returns
    // an empty string too.
    if (!valid_ || mac.isEmpty())
        return false;
    const QByteArray expected = authenticate(purpose, fields).toLatin1();
    const QByteArray given = mac.toLatin1();
    // In constant time: a timing would tell a forger how much was right.
    return given.size() == expected.size() && CRYPTO_memcmp(given.constData(), expected.constData(), size_t(given.size())) == 0;
}

// Unlike TeamCipher::seal, this returns raw bytes without prefix or Base64. The key may have any
// length but zero, as HKDF turns it into the 32 bytes AES-256 needs.
QByteArray seal_bytes(QByteArrayView key, QByteArrayView salt, const char *purpose, QByteArrayView plain,
                      QByteArrayView aad)
{
    const QByteArray derived = hkdf_sha256(key, salt, purpose);
    unsigned char nonce[TeamCipher::kNonceSize];
    // OpenSSL takes lengths as int, so the size is limited before the casts below could cut it.
    if (derived.size() != 32 || key.isEmpty() || RAND_bytes(nonce, int(sizeof nonce)) != 1 || plain.size() > INT_MAX / 2)
        return {};
    constexpr qsizetype kNonce = TeamCipher::kNonceSize;
    constexpr qsizetype kTag = TeamCipher::kTagSize;
    QByteArray sealed(kNonce + plain.size() + kTag, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    std::memcpy(out, nonce, kNonce);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int last = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonce), nullptr) == 1
                    && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(derived), out) == 1
                    && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), int(aad.size())) == 1
                    && EVP_EncryptUpdate(ctx.get(), out + kNonce, &length, bytes_of(plain), int(plain.size())) == 1
                    && EVP_EncryptFinal_ex(ctx.get(), out + kNonce + length, &last) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTag), out + kNonce + plain.size()) == 1;
    if (!ok || length + last != plain.size())
        return {};
    return sealed;
}

// Needs the same key, salt, purpose and associated data as the sealing; a mismatch in one of them
// shows up only as nullopt, without saying which.
std::optional<QByteArray> open_bytes(QByteArrayView key, QByteArrayView salt, const char *purpose, QByteArrayView sealed,
                                     QByteArrayView aad)
{
    constexpr qsizetype kNonce = TeamCipher::kNonceSize;
    constexpr qsizetype kTag = TeamCipher::kTagSize;
    const QByteArray derived = hkdf_sha256(key, salt, purpose);
    if (derived.size() != 32 || key.isEmpty() || sealed.size() < kNonce + kTag || sealed.size() > INT_MAX / 2)
        return std::nullopt;
    const qsizetype text_size = sealed.size() - kNonce - kTag;
    const auto *in = bytes_of(sealed);
    QByteArray plain(text_size, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    unsigned char tag[kTag];
    std::memcpy(tag, in + kNonce + text_size, kTag);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int last = 0;
    // Decrypted bytes land in `plain` before the tag has been checked by the final call, so
    // `plain` may leave this function only once the whole chain has succeeded.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonce), nullptr) == 1
                    && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(derived), in) == 1
                    && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), int(aad.size())) == 1
                    && EVP_DecryptUpdate(ctx.get(), out, &length, in + kNonce, int(text_size)) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTag), tag) == 1
                    && EVP_DecryptFinal_ex(ctx.get(), out + length, &last) == 1;
    if (!ok || length + last != text_size)
        return std::nullopt;
    return plain;
}
