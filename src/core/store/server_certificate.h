#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

// What a server's TLS certificate says of it, for a person to compare with
// what the database's administrator gave them.
struct ServerCertificate
{
    QString subject;
    QString sha256; // "AB:CD:…", 32 bytes
};

// Reads the certificate a PostgreSQL server shows, on the event loop: the
// protocol's request for TLS, then the handshake, and nothing more (no
// name or password is sent). `done` gets the certificate, or nullopt and
// why not, once, within `limit`; never after `context` is gone.
void read_server_certificate(const QString &host, int port, QObject *context,
                             std::function<void(const std::optional<ServerCertificate> &, const QString &error)> done,
                             std::chrono::milliseconds limit = std::chrono::seconds(5));
