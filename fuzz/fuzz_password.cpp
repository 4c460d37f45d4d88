// Decoding never fails and never yields text that is not valid Unicode;
// what it yields encodes and decodes back to itself.
#include "core/store/password_codec.h"

#include <QStringDecoder>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PasswordCodec codec(QByteArrayLiteral("FuzzSecretKey123456"));
    const QString token = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString plain = codec.decrypt_password(token);

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QByteArray bytes = plain.toUtf8();
    const QString again = utf8.decode(bytes);
    if (utf8.hasError() || again != plain)
        std::abort();
    if (codec.decrypt_password(codec.encrypt_password(plain)) != plain)
        std::abort();
    return 0;
}
