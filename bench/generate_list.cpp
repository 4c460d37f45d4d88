/*
 * Builds a synthetic server list whose records depend only on the row index, so equal counts give
 * equal records, then serializes them with a codec made from the key.
 */
#include "generate_list.h"

#include "core/model/server_record.h"
#include "core/store/config_file.h"
#include "core/store/password_codec.h"

#include <QStringList>

QByteArray generate_list_file(int count, const QByteArray &key)
{
    const QStringList remarks{
        QStringLiteral("主域控制器"), QStringLiteral("file server"), QStringLiteral("测试机 %1"),
        QStringLiteral("SQL 数据库 primary"), QStringLiteral("无备注"), QStringLiteral("跳板机 bastion-%1"),
    };
    const QList<ServerStatus> statuses{ServerStatus::Unchecked, ServerStatus::Online, ServerStatus::Offline,
                               ServerStatus::PingOnly};
    QStringList groups;
    // Even numbers get the Chinese name; BM_FilterAndBack selects 分组4, so that name must stay.
    for (int g = 0; g < 20; ++g)
        groups.append(g % 2 ? QStringLiteral("group-%1").arg(g) : QStringLiteral("分组%1").arg(g));

    QList<ServerRecord> servers;
    for (int i = 0; i < count; ++i) {
        QString remark = remarks[i % remarks.size()];
        // QString::arg logs a warning when the text has no placeholder, so fixed remarks skip it.
        if (remark.contains(QLatin1String("%1")))
            remark = remark.arg(i);
        // The index's low 24 bits fill the last three octets: row 65537 becomes 127.1.0.1. 7919
        // shares no factor with 100000, so the first 100,000 passwords differ.
        servers.append(ServerRecord{
            QStringLiteral("127.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255),
            i % 7 ? QStringLiteral("3389") : QStringLiteral("13389"),
            i % 3 ? QStringLiteral("administrator") : QStringLiteral("运维%1").arg(i % 50),
            QStringLiteral("Pa55-%1-密码").arg(i * 7919 % 100000),
            statuses[i % statuses.size()], remark, groups[i % groups.size()]});
    }
    // Only the first five group names are passed separately, though records use up to twenty.
    return serialize_config(servers, groups.mid(0, 5), PasswordCodec(key));
}
