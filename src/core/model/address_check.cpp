#include "core/model/address_check.h"

// Written out rather than as regular expressions, here and in the import's
// reader: a large import checks addresses on a worker thread, and a pattern
// used often on a thread gets a machine-code stack of that thread's own,
// after which the Windows build could not exit (seen under Wine).

namespace {

// Digits from `at`; returns where they end (== at when there are none).
qsizetype digits_end(QStringView text, qsizetype at)
{
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
        ++at;
    return at;
}

} // namespace

qsizetype four_numbers_end(QStringView text, qsizetype at)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != u'.')
                return -1;
            ++at;
        }
        const qsizetype end = digits_end(text, at);
        if (end == at)
            return -1;
        at = end;
    }
    return at;
}

bool is_valid_ip(const QString &ip)
{
    return four_numbers_end(ip, 0) == ip.size();
}

bool is_all_digits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

std::optional<AddressAndPort> split_ip_port(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype address_end = four_numbers_end(trimmed, 0);
    if (address_end < 0 || address_end >= trimmed.size() || trimmed[address_end] != u':')
        return std::nullopt;
    const QString port = trimmed.sliced(address_end + 1);
    if (!is_all_digits(port))
        return std::nullopt;
    return AddressAndPort{trimmed.left(address_end), port};
}
