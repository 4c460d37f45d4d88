// Whatever the reader accepts comes back the same after a save and a reload,
// connection settings included.
#include "core/model/connection_settings.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PasswordCodec codec(QByteArrayLiteral("FuzzSecretKey123456"));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const ParseResult first = parse_config(bytes);
    // A key check line read is written back as it was, as a copy with
    // another key does.
    const auto check_of = [](const ConfigData &data) {
        return data.key_check ? std::optional(KeyCheckLine{*data.key_check, false}) : std::nullopt;
    };
    const QByteArray saved = serialize_config(first.data.servers, first.data.custom_groups, codec, check_of(first.data));
    const ParseResult second = parse_config(saved);

    if (!second.error.isEmpty() || second.data.servers != first.data.servers
        || second.data.custom_groups != first.data.custom_groups
        || (first.data.key_check && second.data.key_check != first.data.key_check))
        std::abort();
    // A saved file is stable: saving what it gives writes it again unchanged.
    if (serialize_config(second.data.servers, second.data.custom_groups, codec, check_of(second.data)) != saved)
        std::abort();
    // Without a line of its own, the codec's key is named where there are passwords.
    if (!first.data.key_check && !saved.isEmpty()) {
        const bool any_password = std::any_of(first.data.servers.cbegin(), first.data.servers.cend(),
                                              [](const ServerRecord &r) { return !r.encoded_password.isEmpty(); });
        if (any_password != (second.data.key_check == codec.key_check()) || written_with_another_key(second.data, codec))
            std::abort();
    }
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
