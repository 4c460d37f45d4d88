/*
 * Checks a server's field values and returns the first problem as text to show, or nullopt when
 * they pass. change_problem combines the single-field checks and looks only at fields the change
 * sets, so an old value left alone cannot block an edit. Nothing here alters a value or keeps
 * state.
 */
#include "core/model/server_rules.h"

#include "core/model/address_check.h"
#include "core/model/connection_settings.h"
#include "core/model/text_safety.h"

std::optional<QString> address_problem(const QString &ip)
{
    if (!is_valid_ip(ip))
        return kInvalidIpText;
    return std::nullopt;
}

std::optional<QString> port_problem(const QString &port)
{
    if (!is_all_digits(port))
        return kPortNotNumberText;
    // Leading zeros count towards the five characters: "00080" passes as 80, "000080" is refused.
    // Empty text converts to 0, so it fails here if not sooner.
    if (port.size() > 5 || port.toInt() < 1 || port.toInt() > 65535)
        return kPortOutOfRangeText;
    return std::nullopt;
}

std::optional<QString> place_problem(const QString &ip, const QString &port)
{
    if (std::optional<QString> problem = address_problem(ip))
        return problem;
    return port_problem(port);
}

std::optional<QString> text_problem(ServerField field, const QString &value)
{
    if (has_unsafe_character(value, field == ServerField::Remark))
        return kUnsafeInputText;
    // size() counts UTF-16 units, so a character outside the basic plane uses two of the 1000.
    if (value.size() > kMaxFieldLength)
        return QStringLiteral("%1过长（超过 %2 个字符）").arg(server_field_name(field)).arg(kMaxFieldLength);
    return std::nullopt;
}

std::optional<QString> change_problem(const ServerChange &change, bool group_login)
{
    if (change.changes(ServerField::Ip)) {
        if (auto problem = address_problem(*change[ServerField::Ip]))
            return problem;
    }
    if (change.changes(ServerField::Port)) {
        if (auto problem = port_problem(*change[ServerField::Port]))
            return problem;
    }
    // A cleared account is present but empty; an untouched one is absent and passes.
    if (change.changes(ServerField::Username) && change[ServerField::Username]->isEmpty() && !group_login)
        return kUsernameMissingText;
    for (ServerField f : {ServerField::Username, ServerField::Password, ServerField::Remark, ServerField::Group}) {
        if (!change.changes(f))
            continue;
        if (auto problem = text_problem(f, *change[f]))
            return problem;
    }
    if (change.changes(ServerField::Settings)) {
        if (auto problem = connection_settings_problem(read_connection_settings(*change[ServerField::Settings])))
            return QStringLiteral("连接选项：") + *problem;
    }
    return std::nullopt;
}
