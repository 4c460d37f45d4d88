#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Status texts and reserved group names, shared by every command.
namespace status_text {
inline const QString unchecked = QStringLiteral("未检测");
inline const QString testing = QStringLiteral("测试中");
inline const QString online = QStringLiteral("在线");
inline const QString ping_only = QStringLiteral("在线(仅ping通)");
inline const QString offline = QStringLiteral("离线");
inline const QString check_error = QStringLiteral("检测错误");
}

namespace group_name {
inline const QString all = QStringLiteral("所有分组");
inline const QString fallback = QStringLiteral("默认分组");
}

struct ServerRecord
{
    QString ip;
    QString port;
    QString username;
    QString password;
    QString status;
    QString remark;
    QString group;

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

// The ordered record list. Lookups by key return the first record in list
// order, through an index that is rebuilt only after a change that can move
// keys around, so that per-row lookups stay cheap with 100,000 servers.
class ServerList final
{
public:
    qsizetype size() const { return records_.size(); }
    bool isEmpty() const { return records_.isEmpty(); }
    const ServerRecord &at(qsizetype i) const { return records_.at(i); }
    const QList<ServerRecord> &records() const { return records_; }
    auto begin() const { return records_.cbegin(); }
    auto end() const { return records_.cend(); }

    void append(ServerRecord record);
    void append(QList<ServerRecord> records);
    void clear();

    // Index of the first record with this key, or -1.
    qsizetype find(const QString &ip, const QString &port) const;
    bool contains(const QString &ip, const QString &port) const { return find(ip, port) >= 0; }

    void set_status(qsizetype i, const QString &status) { records_[i].status = status; }
    void set_group(qsizetype i, const QString &group) { records_[i].group = group; }
    void replace(qsizetype i, ServerRecord record);

    // Removes, for each key, the first record that carries it (keys may
    // repeat: each occurrence removes one more record). One pass over the list.
    void remove_first_matches(const QList<ServerKey> &keys);

private:
    void ensure_index() const;

    QList<ServerRecord> records_;
    mutable QHash<ServerKey, qsizetype> first_index_;
    mutable bool index_valid_ = false;
};

// The drop-down list of the group filter box: both reserved names, then the
// custom groups, then the records' groups, each name once.
QStringList group_filter_list(const ServerList &servers, const QStringList &custom_groups);

// The group list of the edit dialog: "默认分组", the custom groups, then the
// records' groups, each name once.
QStringList edit_dialog_group_list(const ServerList &servers, const QStringList &custom_groups);
