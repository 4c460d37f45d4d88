// A split gives a valid address and an all-digit port that make up the
// trimmed input exactly; anything else is left alone.
#include "core/model/address_check.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<AddressAndPort> parts = split_ip_port(text);
    if (!parts)
        return 0;
    if (!is_valid_ip(parts->ip) || !is_all_digits(parts->port))
        std::abort();
    if (parts->ip + u':' + parts->port != text.trimmed())
        std::abort();
    return 0;
}
