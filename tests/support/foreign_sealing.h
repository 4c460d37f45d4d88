/*
 * Builds sealed password strings by calling OpenSSL's EVP interface directly and returning the
 * result as Base64 text. The two salted or IV-led forms draw fresh random bytes on each call and
 * put them in front of the ciphertext, so sealing the same password twice gives different text.
 * The third form takes key and IV from its secret, so equal input gives equal output.
 */
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <openssl/evp.h>

// Passwords sealed as other connection managers seal them, by the tests' own
// use of OpenSSL (never the program's code), for sample files written here.

inline QByteArray random_bytes(int count)
{
    // The buffer is filled in 32-bit words, so `count` must be a multiple of 4: the 16 asked for
    // here becomes four words.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

// mRemoteNG's form: salt ‖ nonce ‖ AES-256-GCM ciphertext ‖ tag, the key
// PBKDF2-HMAC-SHA1 of the password, the salt as associated data.
inline QString mrng_seal(const QByteArray &plain, const QByteArray &password, int iterations = 1000)
{
    const QByteArray salt = random_bytes(16);
    const QByteArray nonce = random_bytes(16);
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                      16, iterations, EVP_sha1(), 32, key);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray sealed(plain.size() + 16, Qt::Uninitialized);
    unsigned char tag[16];
    int length = 0;
    int final_length = 0;
    // The cipher is chosen first without key or nonce, because GCM expects a 12-byte nonce by
    // default; the length must be set to 16 before the nonce is handed over.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, reinterpret_cast<const unsigned char *>(nonce.constData()));
    // A null output buffer marks the input as associated data, which has to go in before any
    // plaintext. The next call overwrites `length`.
    EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(salt.constData()), 16);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(sealed.data()), &length,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(sealed.data()) + length, &final_length);
    // The tag exists only once the final call has run.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    sealed.truncate(length + final_length);
    // A 10-byte password gives 16 + 16 + 10 + 16 = 58 bytes, or 80 Base64 characters.
    return QString::fromLatin1(QByteArray(salt + nonce + sealed + QByteArray(reinterpret_cast<const char *>(tag), 16)).toBase64());
}

// mRemoteNG's older form (before 1.76): IV ‖ AES-128-CBC with PKCS #7
// padding, the key the MD5 of the password.
inline QString mrng_legacy_seal(const QByteArray &plain, const QByteArray &password)
{
    const QByteArray iv = random_bytes(16);
    unsigned char key[16];
    unsigned int key_length = 0;
    EVP_Digest(password.constData(), size_t(password.size()), key, &key_length, EVP_md5(), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so one spare block is enough: 10 bytes become 16, and 16 become
    // 32.
    QByteArray sealed(plain.size() + 16, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(sealed.data()), &length,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(sealed.data()) + length, &final_length);
    EVP_CIPHER_CTX_free(ctx);
    sealed.truncate(length + final_length);
    return QString::fromLatin1(QByteArray(iv + sealed).toBase64());
}

// Remmina's form: 3DES-CBC over the zero-padded text, key and IV from the secret.
inline QString remmina_seal(QByteArray plain, const QByteArray &secret)
{
    // Empty text still becomes one block of eight zeros; "abc" gets five zeros.
    while (plain.size() % 8 != 0 || plain.isEmpty())
        plain.append('\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray sealed(plain.size() + 8, Qt::Uninitialized);
    int length = 0;
    int final_length = 0;
    // The first 24 bytes of `secret` are the key and the next 8 the IV, so it must hold at least
    // 32 bytes.
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, reinterpret_cast<const unsigned char *>(secret.constData()),
                       reinterpret_cast<const unsigned char *>(secret.constData()) + 24);
    // The text already fills whole blocks; with padding left on, OpenSSL would append another
    // block of 8.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(sealed.data()), &length,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(sealed.data()) + length, &final_length);
    EVP_CIPHER_CTX_free(ctx);
    sealed.truncate(length + final_length);
    return QString::fromLatin1(sealed.toBase64());
}

