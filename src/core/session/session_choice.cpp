#include "core/session/session_choice.h"

#include <QSettings>

namespace session_choice {

namespace {

const QString kDefault = QStringLiteral("sessions/default");
const QString kServers = QStringLiteral("sessions/servers/");

QString text_of(Where where)
{
    return where == Where::Tab ? QStringLiteral("tab") : QStringLiteral("window");
}

std::optional<Where> where_of(const QString &text)
{
    if (text == QLatin1String("tab"))
        return Where::Tab;
    if (text == QLatin1String("window"))
        return Where::Window;
    return std::nullopt;
}

// A key QSettings keeps as it is: the address's dots and colon stay.
QString key_of(const QString &place)
{
    return kServers + QString::fromLatin1(place.toUtf8().toHex());
}

} // namespace

Where default_where()
{
    return where_of(QSettings().value(kDefault).toString()).value_or(Where::Window);
}

void set_default_where(Where where)
{
    QSettings().setValue(kDefault, text_of(where));
}

std::optional<Where> for_server(const QString &place)
{
    return where_of(QSettings().value(key_of(place)).toString());
}

QString where_text(Where where)
{
    return where == Where::Tab ? QStringLiteral("在会话窗口的标签页中打开") : QStringLiteral("在独立窗口中打开");
}

QStringList settings_a_tab_leaves(const ConnectionSettings &settings)
{
    using S = ConnectionSettings;
    QStringList unused;
    if (settings.monitors != S::Monitors::One)
        unused << QStringLiteral("多个显示器");
    if (settings.clipboard)
        unused << QStringLiteral("剪贴板");
    if (settings.drives == S::Drives::All)
        unused << QStringLiteral("本地磁盘");
    if (settings.printers)
        unused << QStringLiteral("打印机");
    if (settings.smart_cards)
        unused << QStringLiteral("智能卡");
    if (settings.sound == S::Sound::Here)
        unused << QStringLiteral("声音");
    if (settings.admin_session)
        unused << QStringLiteral("管理员会话");
    if (!settings.gateway.isEmpty())
        unused << QStringLiteral("远程桌面网关");
    return unused;
}

void set_for_server(const QString &place, std::optional<Where> where)
{
    if (where)
        QSettings().setValue(key_of(place), text_of(*where));
    else
        QSettings().remove(key_of(place));
}

} // namespace session_choice
