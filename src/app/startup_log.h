#pragma once

#include <QString>

inline const QString kStartupLogName = QStringLiteral("startup_error.log");

// The current call stack as text, where the platform offers one.
QString current_stack_trace();

// Writes `description` as UTF-8 to startup_error.log in `directory`,
// replacing an older log. Returns false if it could not be written.
bool write_startup_log(const QString &directory, const QString &description);
