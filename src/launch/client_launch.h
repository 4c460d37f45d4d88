#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Stores the password for TERMSRV/{ip} with cmdkey and waits for it, at most
// `timeout`. Its failures are of no interest to the caller.
void seed_credential(const QString &ip, const QString &username, const QString &password,
                     std::chrono::milliseconds timeout);

// Starts the Remote Desktop client on the session file without waiting for
// it. Returns the failure's text, or nullopt when it started.
std::optional<QString> start_rdp_client(const QString &session_file);
