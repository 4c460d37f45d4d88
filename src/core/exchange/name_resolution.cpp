#include "core/exchange/name_resolution.h"

#include "core/model/address_check.h"
#include "core/model/ipv4.h"
#include "core/model/connection_settings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>

namespace {

void add_note(ImportEntry &entry, const QString &note)
{
    entry.note = entry.note.isEmpty() ? note : entry.note + QStringLiteral("；") + note;
}

// A name, not an address: at least one letter, and only what a host name holds.
bool names_a_host(const QString &text)
{
    return is_host_name(text)
        && std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
}

} // namespace

NameResolver system_name_resolver()
{
    return [](const QString &name) {
        const QHostInfo info = QHostInfo::fromName(name);
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        }
        return QString();
    };
}

void resolve_import_names(QList<ImportSource> &sources, const NameResolver &resolve, std::chrono::milliseconds budget)
{
    QHash<QString, QString> resolved;
    QElapsedTimer clock;
    clock.start();
    for (ImportSource &source : sources) {
        for (ImportEntry &entry : source.entries) {
            if (!entry.refusal.isEmpty() || !names_a_host(entry.ip))
                continue;
            const QString name = entry.ip;
            auto found = resolved.find(name.toLower());
            if (found == resolved.end()) {
                const QString address = clock.elapsed() < budget.count() ? resolve(name) : QString();
                found = resolved.insert(name.toLower(), is_exact_ipv4(address) ? address : QString());
            }
            if (found->isEmpty()) {
                entry.refusal = clock.elapsed() < budget.count()
                                    ? QStringLiteral("无法解析名称 %1（没有找到它的 IPv4 地址）").arg(name)
                                    : QStringLiteral("名称 %1 没有解析（解析名称的时间已超过 %2 秒）")
                                          .arg(name)
                                          .arg(budget.count() / 1000);
                continue;
            }
            ConnectionSettings settings = read_connection_settings(entry.settings);
            settings.host_name = name;
            entry.settings = connection_settings_text(settings);
            entry.ip = *found;
            add_note(entry, QStringLiteral("名称 %1 → %2").arg(name, *found));
        }
    }
}
