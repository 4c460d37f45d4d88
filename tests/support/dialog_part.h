#pragma once

#include <QObject>
#include <QString>

// One of a dialog's widgets, found by its object name as a person finds it
// by its label: the forms keep their widgets to themselves.
template<typename Widget>
Widget *part(const QObject *dialog, const char *name)
{
    Widget *found = dialog ? dialog->findChild<Widget *>(QLatin1String(name)) : nullptr;
    if (!found)
        qFatal("no widget %s in the dialog", name);
    return found;
}
