#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The options that make ping send two echo requests with a one-second wait.
QStringList ping_arguments(const QString &host);

// Whether ping's exit status and output say that an echo reply came back.
bool ping_answered(int exit_code, const QByteArray &output);

// A host text that is safe to hand to ping as an argument of its own.
bool is_safe_host_argument(const QString &host);
