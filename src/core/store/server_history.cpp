#include "core/store/server_history.h"

#include <QHash>
#include <QStringList>

QString action_text(HistoryEntry::Action action)
{
    switch (action) {
    case HistoryEntry::Action::Add:
        return QStringLiteral("添加");
    case HistoryEntry::Action::Change:
        return QStringLiteral("修改");
    case HistoryEntry::Action::Delete:
        return QStringLiteral("删除");
    case HistoryEntry::Action::Restore:
        return QStringLiteral("恢复");
    }
    return {};
}

QString field_label(const QString &field)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("address"), QStringLiteral("IP地址")}, {QStringLiteral("port"), QStringLiteral("端口")},
        {QStringLiteral("account"), QStringLiteral("用户名")}, {QStringLiteral("remark"), QStringLiteral("备注")},
        {QStringLiteral("group_name"), QStringLiteral("分组")}, {QStringLiteral("settings"), QStringLiteral("连接选项")}};
    return labels.value(field, field);
}

QString changes_text(const HistoryEntry &entry)
{
    QStringList parts;
    for (const char *field : kHistoryFields) {
        const auto it = entry.changes.constFind(QLatin1String(field));
        if (it == entry.changes.cend())
            continue;
        if (entry.action != HistoryEntry::Action::Add)
            parts << QStringLiteral("%1: %2 → %3").arg(field_label(it.key()), it->first, it->second);
        else if (!it->second.isEmpty())
            parts << QStringLiteral("%1: %2").arg(field_label(it.key()), it->second);
    }
    if (entry.password_changed)
        parts << QStringLiteral("密码已修改");
    return parts.join(QStringLiteral("; "));
}
