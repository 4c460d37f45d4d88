#pragma once

#include <QStringView>

// An IPv4 address as people read it: four numbers 0-255, without leading
// zeros. The system's own parser reads "010" as octal 8 and a long run of
// zeros as nothing, so an address outside this form could reach another
// host than the one shown; such an address is never contacted.
inline bool is_exact_ipv4(QStringView text)
{
    int parts = 0;
    for (QStringView part : text.tokenize(u'.')) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        int value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
    }
    return parts == 4 && !text.endsWith(u'.');
}

inline const char16_t kInexactIpv4[] = u"IP地址格式不正确（每段为 0-255，不带前导零）";
