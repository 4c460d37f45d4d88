/*
 * Turns passwords into text tokens and back: the UTF-8 bytes are XORed with the repeated key and
 * written as Base64. XOR undoes itself, so both directions share xor_with_key and need the same
 * key. A token that cannot be decoded gives an empty string, just like an empty password, so
 * callers cannot tell the two apart.
 */
#include "password_codec.h"

#include <QStringDecoder>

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
    // The key starts over when used up: with four key bytes, byte 5 meets key byte 1.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ key_[i % key_length]);
    return bytes;
}

QString PasswordCodec::encrypt_password(const QString &plain) const
{
    if (plain.isEmpty())
        return {};
    return QString::fromLatin1(xor_with_key(plain.toUtf8()).toBase64());
}

namespace {

bool is_base64_char(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
        || c == u'+' || c == u'/';
}

} // namespace

QString PasswordCodec::decrypt_password(QStringView token) const
{
    if (token.isEmpty())
        return {};

    // Characters outside the alphabet are ignored; the rest must be whole
    // groups of four with padding only at the end.
    QByteArray cleaned;
    cleaned.reserve(token.size());
    int padding = 0;
    for (QChar qc : token) {
        const char16_t c = qc.unicode();
        if (c == u'=') {
            ++padding;
            cleaned.append('=');
        } else if (is_base64_char(c)) {
            // Data after padding means a damaged or joined token.
            if (padding > 0)
                return {};
            cleaned.append(char(c));
        }
    }
    if (cleaned.isEmpty() || cleaned.size() % 4 != 0 || padding > 2)
        return {};

    const auto decoded = QByteArray::fromBase64Encoding(cleaned, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};

    const QByteArray plain = xor_with_key(*decoded);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(plain);
    // Another key can produce bytes that are not UTF-8; returning nothing avoids a garbled
    // password.
    if (utf8.hasError())
        return {};
    return text;
}
