#pragma once

#include "core/model/server_change.h"

#include <QString>

#include <optional>

// What a server's fields may hold, one set of rules for every way into
// the list: the forms, import and the command line. Each returns the
// Chinese reason, or nullopt.

// The longest field a form or an import takes.
inline constexpr qsizetype kMaxFieldLength = 1000;

inline const QString kInvalidIpText = QStringLiteral("请输入有效的IP地址");
inline const QString kPortNotNumberText = QStringLiteral("端口必须是数字");
inline const QString kPortOutOfRangeText = QStringLiteral("端口超出范围（1-65535）");
inline const QString kUsernameMissingText = QStringLiteral("请输入登录账号");

// Four runs of digits joined by dots. An address the system would read as
// another host (is_exact_ipv4) is refused where it is used: by the
// launcher, the prober, import and the command line.
std::optional<QString> address_problem(const QString &ip);
// ASCII digits, 1 to 65535.
std::optional<QString> port_problem(const QString &port);
// The address's problem, else the port's: as the forms check what was typed.
std::optional<QString> place_problem(const QString &ip, const QString &port);
// Control and direction characters (line breaks only in a remark), and
// the length.
std::optional<QString> text_problem(ServerField field, const QString &value);
// Every field a change sets, in the forms' order: the address, the port,
// a missing account, then the characters and lengths of the rest.
// `group_login`: the change makes the server use its group's default
// credential, which takes a server without an account.
std::optional<QString> change_problem(const ServerChange &change, bool group_login = false);
