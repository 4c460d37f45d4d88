// Whatever the reader accepts comes back the same after a save and a reload,
// connection settings included.
#include "core/model/connection_settings.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PasswordCodec codec(QByteArrayLiteral("FuzzSecretKey123456"));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const ParseResult first = parse_config(bytes);
    const QByteArray saved = serialize_config(first.data.servers, first.data.custom_groups, codec);
    const ParseResult second = parse_config(saved);

    if (!second.error.isEmpty() || second.data.servers != first.data.servers
        || second.data.custom_groups != first.data.custom_groups)
        std::abort();
    // A saved file is stable: saving what it gives writes it again unchanged.
    if (serialize_config(second.data.servers, second.data.custom_groups, codec) != saved)
        std::abort();
    // Decoded passwords encode and decode back to themselves.
    QList<ServerRecord> decoded = first.data.servers;
    decode_passwords(decoded, codec);
    QList<ServerRecord> again = parse_config(serialize_config(decoded, {}, codec)).data.servers;
    decode_passwords(again, codec);
    if (again != decoded)
        std::abort();
    // A server's settings: what reading makes of them writes back as text
    // that reads as the same settings, and is then stable.
    for (const ServerRecord &r : first.data.servers) {
        const ConnectionSettings settings = read_connection_settings(r.settings);
        const QString text = connection_settings_text(settings);
        if (read_connection_settings(text) != settings || connection_settings_text(read_connection_settings(text)) != text
            || text.contains(u'|') || text.contains(u'\n') || text.contains(u'\r'))
            std::abort();
    }
    return 0;
}
