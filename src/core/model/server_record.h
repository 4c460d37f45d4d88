#pragma once

#include <QHash>
#include <QString>

// Status texts and reserved group names, shared by every command.
namespace status_text {
inline const QString unchecked = QStringLiteral("未检测");
inline const QString testing = QStringLiteral("测试中");
inline const QString online = QStringLiteral("在线");
inline const QString ping_only = QStringLiteral("在线(仅ping通)");
inline const QString offline = QStringLiteral("离线");
inline const QString check_error = QStringLiteral("检测错误");
}

// What the quick-connect form starts with, and what a server gets where
// nothing else gives its port or account.
namespace server_default {
inline const QString port = QStringLiteral("3389");
inline const QString username = QStringLiteral("administrator");
}

namespace group_name {
inline const QString all = QStringLiteral("所有分组");
inline const QString fallback = QStringLiteral("默认分组");
}

// One server of the list.
//
// The password is kept as the list file had it, encoded, until a command
// needs it: `encoded_password` is the file's text while the password is
// unchanged, and `password` is empty then. A record made or changed in the
// window holds its password in `password` and no encoded text.
//
// `settings` is the server's own connection settings as the list file's
// eighth field holds them (see ConnectionSettings), empty for none.
struct ServerRecord
{
    QString ip;
    QString port;
    QString username;
    QString password;
    QString status;
    QString remark;
    QString group;
    QString encoded_password = {};
    QString settings = {};

    friend bool operator==(const ServerRecord &, const ServerRecord &) = default;
};

// A server's identity: address and port compared as exact text.
struct ServerKey
{
    QString ip;
    QString port;

    friend bool operator==(const ServerKey &, const ServerKey &) = default;
};

inline size_t qHash(const ServerKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.ip, key.port);
}
