/*
 * Turns passwords into stored text and back. Writing takes the UTF-8 bytes, XORs them with the key
 * and encodes the result; reading undoes these steps in reverse with its own Base64 loop and gives
 * "" for what does not fit. key_check() stands apart and uses the key for an HMAC.
 */
#include "core/store/password_codec.h"

#include "core/store/team_cipher.h"

#include <QMessageAuthenticationCode>
#include <QStringDecoder>
#include <QVarLengthArray>

PasswordCodec::PasswordCodec(QByteArray key)
    : key_(std::move(key))
{
    Q_ASSERT(!key_.isEmpty());
}

QByteArray PasswordCodec::xor_with_key(QByteArray bytes) const
{
    if (key_.isEmpty())
        return bytes;
    const qsizetype key_length = key_.size();
    // The key repeats: with 3 key bytes, byte 4 of the password uses key byte 1. A second pass
    // with the same key restores the input.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ key_[i % key_length]);
    return bytes;
}

QString PasswordCodec::key_check() const
{
    // Changing this text would change the value for every key, and checks already stored would no
    // longer match.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(QByteArrayLiteral("remote-server-manager key check"),
                                                                key_, QCryptographicHash::Sha256)
                                   .toBase64());
}

QString PasswordCodec::encrypt_password(const QString &plain) const
{
    if (plain.isEmpty())
        return {};
    return QString::fromLatin1(xor_with_key(plain.toUtf8()).toBase64());
}

namespace {

// The value of a Base64 character, or -1.
int base64_value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

QString PasswordCodec::decrypt_password(QStringView token) const
{
    // Its Base64 would decode to bytes of no meaning here.
    if (token.isEmpty() || key_.isEmpty() || TeamCipher::is_sealed(token))
        return {};

    // Characters outside the alphabet are ignored; the rest must be whole
    // groups of four with "=" padding only at the end. Passwords are short:
    // decode on the stack, one allocation for the result.
    QVarLengthArray<char, 192> bytes;
    quint32 group = 0;
    int in_group = 0;
    int padding = 0;
    for (QChar qc : token) {
        const char16_t c = qc.unicode();
        if (c == u'=') {
            ++padding;
            ++in_group;
        } else if (const int value = base64_value(c); value >= 0) {
            if (padding > 0)
                return {};
            group = (group << 6) | quint32(value);
            ++in_group;
        } else {
            continue;
        }
        if (in_group == 4) {
            if (padding > 2)
                return {};
            // Padding stands for missing low bits, so the group is shifted to its full 24. "QQ=="
            // gives 16 and 16, a group of 1040; shifted by 12 it is 4259840, whose top byte, 65,
            // is the only one kept.
            group <<= 6 * padding;
            bytes.append(char(group >> 16));
            if (padding < 2)
                bytes.append(char(group >> 8));
            if (padding < 1)
                bytes.append(char(group));
            group = 0;
            in_group = 0;
        }
    }
    // Left-over characters mean a token cut short; no bytes at all mean it held only ignored
    // characters.
    if (in_group != 0 || (bytes.isEmpty() && padding == 0))
        return {};

    const qsizetype key_length = key_.size();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ key_[i % key_length]);
    // Stateless makes a sequence cut off at the end an error; ConvertInitialBom keeps a leading
    // U+FEFF as part of the password.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(QByteArrayView(bytes.constData(), bytes.size()));
    if (utf8.hasError())
        return {};
    return text;
}
