#include "core/exchange/foreign_ciphers.h"

#include <QStringDecoder>

#include <openssl/evp.h>

#include <algorithm>

#include <memory>

namespace foreign_cipher {

namespace {

constexpr int kMrngSalt = 16;
constexpr int kMrngNonce = 16;
constexpr int kMrngTag = 16;
constexpr int kMrngKey = 32;
// Beyond any file's setting (the import refuses more before it gets here).
constexpr int kMostIterations = 1'000'000;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char *bytes_of(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

std::optional<QByteArray> strict_base64(QStringView text)
{
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

std::optional<QByteArray> open_mremoteng(QStringView base64, QStringView master_password, int iterations)
{
    const std::optional<QByteArray> all = strict_base64(base64);
    if (!all || all->size() < kMrngSalt + kMrngNonce + kMrngTag || iterations < 1 || iterations > kMostIterations)
        return std::nullopt;
    const QByteArrayView salt = QByteArrayView(*all).first(kMrngSalt);
    const QByteArrayView nonce = QByteArrayView(*all).sliced(kMrngSalt, kMrngNonce);
    const QByteArrayView sealed = QByteArrayView(*all).sliced(kMrngSalt + kMrngNonce, all->size() - kMrngSalt - kMrngNonce - kMrngTag);
    const QByteArrayView tag = QByteArrayView(*all).last(kMrngTag);
    // One byte per character, as the program that wrote it reads a password.
    const QByteArray password = master_password.toLatin1();
    unsigned char key[kMrngKey];
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes_of(salt), kMrngSalt, iterations, EVP_sha1(),
                          kMrngKey, key)
        != 1)
        return std::nullopt;
    CipherContext ctx = new_context();
    QByteArray plain(sealed.size() + kMrngTag, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    const bool opened =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kMrngNonce, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, bytes_of(nonce)) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(salt), kMrngSalt) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &length, bytes_of(sealed),
                             int(sealed.size()))
               == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kMrngTag, const_cast<unsigned char *>(bytes_of(tag))) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + length, &final_length) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!opened)
        return std::nullopt;
    plain.truncate(length + final_length);
    return plain;
}

std::optional<QByteArray> open_remmina(QStringView base64, QStringView secret)
{
    const std::optional<QByteArray> sealed = strict_base64(base64);
    const std::optional<QByteArray> key_and_iv = strict_base64(secret);
    if (!sealed || !key_and_iv || key_and_iv->size() != 32 || sealed->isEmpty() || sealed->size() % 8 != 0)
        return std::nullopt;
    CipherContext ctx = new_context();
    QByteArray plain(sealed->size() + 8, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    const bool opened = ctx
                     && EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, bytes_of(*key_and_iv),
                                           bytes_of(*key_and_iv) + 24)
                            == 1
                     && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
                     && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &length,
                                          bytes_of(*sealed), int(sealed->size()))
                            == 1
                     && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + length,
                                            &final_length)
                            == 1;
    if (!opened)
        return std::nullopt;
    plain.truncate(length + final_length);
    // Zero-padded: the text ends at its first zero byte, and only zeros
    // follow it. CBC has no check of its own: a wrong secret gives bytes
    // that are no text, refused here rather than taken for a password.
    if (const qsizetype zero = plain.indexOf('\0'); zero >= 0) {
        if (QByteArrayView(plain).sliced(zero).count('\0') != plain.size() - zero)
            return std::nullopt;
        plain.truncate(zero);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(plain);
    if (utf8.hasError() || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        return std::nullopt;
    return plain;
}

std::optional<QByteArray> open_mremoteng_legacy(QStringView base64, QStringView master_password)
{
    const std::optional<QByteArray> all = strict_base64(base64);
    constexpr int kIv = 16;
    if (!all || all->size() < 2 * kIv || (all->size() - kIv) % 16 != 0)
        return std::nullopt;
    unsigned char key[16];
    const QByteArray password = master_password.toUtf8();
    unsigned int key_length = 0;
    if (EVP_Digest(password.constData(), size_t(password.size()), key, &key_length, EVP_md5(), nullptr) != 1
        || key_length != sizeof key)
        return std::nullopt;
    const QByteArrayView iv = QByteArrayView(*all).first(kIv);
    const QByteArrayView sealed = QByteArrayView(*all).sliced(kIv);
    CipherContext ctx = new_context();
    QByteArray plain(sealed.size() + 16, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    const bool opened =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, bytes_of(iv)) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &length, bytes_of(sealed),
                             int(sealed.size()))
               == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + length, &final_length) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!opened)
        return std::nullopt;
    plain.truncate(length + final_length);
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8(plain);
    if (utf8.hasError() || plain.contains('\0'))
        return std::nullopt;
    return plain;
}

} // namespace foreign_cipher
