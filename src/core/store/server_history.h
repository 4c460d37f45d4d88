#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <utility>

// What happened to a server, as the list's store recorded it (the team
// list's database writes it itself): newest first.
struct HistoryEntry
{
    enum class Action { Add, Change, Delete, Restore };
    Action action = Action::Change;
    QString by;   // the database role that made the change
    QString from; // the copy's computer, as that copy said
    QDateTime at;
    // The server after the change, by field ("address", "port", "account",
    // "remark", "group_name", "settings").
    QMap<QString, QString> fields;
    // What changed: before and after, by field.
    QMap<QString, std::pair<QString, QString>> changes;
    bool password_changed = false; // never the password itself
    qint64 server_id = 0;
};

struct ServerHistory
{
    QList<HistoryEntry> entries;
    QString error;
    // The store keeps no history (a team list's tables not yet upgraded by
    // their owner).
    bool kept = true;
};

// One connection made through a copy of the list.
struct ConnectionEntry
{
    QString address;
    QString port;
    QString member;   // the database role
    QString computer; // as the copy said
    bool in_tab = false;
    QDateTime at;
};

struct ConnectionLog
{
    QList<ConnectionEntry> entries;
    QString error;
    bool kept = true;
};

// "添加", "修改", "删除", "恢复".
QString action_text(HistoryEntry::Action action);
// A field's name as the window labels it ("remark": "备注").
QString field_label(const QString &field);
// "备注: 网页 → 网页服务器; 密码已修改"; an addition names what it set.
QString changes_text(const HistoryEntry &entry);
// The stored fields in the window's order.
inline const char *const kHistoryFields[] = {"address", "port", "account", "remark", "group_name", "settings"};
