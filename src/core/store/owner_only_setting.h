#pragma once

#include <QString>
#include <QVariant>

class QSettings;

// Writes `value` under `key` so that no other user can read the settings
// file, not even for a moment: an existing file is closed to them first, a
// new one is made closed. Where the settings are the Windows registry it is
// setValue alone. Whether it was written.
bool set_owner_only(QSettings &settings, const QString &key, const QVariant &value);
