#include "core/model/address_check.h"

#include <QRegularExpression>

bool is_valid_ip(const QString &ip)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
    return !ip.isEmpty() && pattern.match(ip).hasMatch();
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
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("\\s*([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+):([0-9]+)\\s*")));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return AddressAndPort{match.captured(1), match.captured(2)};
}
