/*
 * Tells which UTF-16 units are unsafe in a text, and writes such units as visible escapes for a
 * terminal.
 */
#include "core/model/text_safety.h"

#include <algorithm>

bool is_unsafe_character(char16_t u, bool line_breaks_allowed)
{
    if (u == u'\t' || u == u'\n' || u == u'\r')
        return !line_breaks_allowed;
    // Tab, LF and CR have already returned above, so the first range covers the other C0 controls.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)
        || u == 0x2028 || u == 0x2029;
}

bool has_unsafe_character(QStringView text, bool line_breaks_allowed)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [&](QChar c) { return is_unsafe_character(c.unicode(), line_breaks_allowed); });
}

QString escaped_for_terminal(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!is_unsafe_character(u))
            out += c;
        else if (u <= 0xFF)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}
