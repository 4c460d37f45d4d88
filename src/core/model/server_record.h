#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

// A server's reachability as last measured here. Its text is the list
// file's and the table's; a probe under way ("测试中") is only the table's.
enum class ServerStatus : quint8 {
    Unchecked,
    Online,
    PingOnly, // the port did not answer, ping did
    Offline,
    CheckError,
};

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
    ServerStatus status = ServerStatus::Unchecked;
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
