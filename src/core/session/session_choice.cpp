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

void set_for_server(const QString &place, std::optional<Where> where)
{
    if (where)
        QSettings().setValue(key_of(place), text_of(*where));
    else
        QSettings().remove(key_of(place));
}

} // namespace session_choice
