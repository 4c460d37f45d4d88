/*
 * Builds a serialized server list whose content depends only on its two arguments, with non-ASCII
 * text among the fields. The variant changes the port, password, remark and group list, so the two
 * lists can be told apart.
 */
#include "fault_lists.h"

#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "test_workspace.h"

QByteArray fault_list_bytes(int variant, int count)
{
    QList<ServerRecord> servers;
    for (int i = 0; i < count; ++i) {
        servers.append(ServerRecord{QStringLiteral("127.0.%1.%2").arg(i / 256 % 256).arg(i % 256),
                                    QString::number(3389 + variant), QStringLiteral("用户%1").arg(i),
                                    QStringLiteral("pw-%1-%2").arg(variant).arg(i), ServerStatus::Unchecked,
                                    QStringLiteral("备注 %1 of list %2").arg(i).arg(variant),
                                    QStringLiteral("G%1").arg(i % 20)});
    }
    return serialize_config(servers, {QStringLiteral("G%1").arg(variant)}, PasswordCodec(kTestSecret));
}
