#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

struct ProbeTimings
{
    std::chrono::milliseconds connect_timeout{3000};
    // ping sends two requests a second apart with a one-second wait each; a
    // ping still running well past that is stuck and counts as no answer.
    std::chrono::milliseconds ping_bound{8000};
};

// The status text of one server: "在线" when its TCP port accepts a
// connection, else "在线(仅ping通)" or "离线" by what ping says, and
// "检测错误" when the probe itself cannot run. Blocks; never throws.
QString check_server_availability(const QString &ip, const QString &port, const ProbeTimings &timings = {});

// The options that make ping send two echo requests with a one-second wait.
QStringList ping_arguments(const QString &host);

// Whether ping's exit status and output say that an echo reply came back.
bool ping_answered(int exit_code, const QByteArray &output);

// A host text that is safe to hand to ping as an argument of its own.
bool is_safe_host_argument(const QString &host);
