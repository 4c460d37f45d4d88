#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Where a team's list lives: a PostgreSQL database, named as
// "postgresql://user@host:port/dbname?sslmode=require". The password is
// never part of it (it would end up in settings, shell histories and
// process lists); it comes from the system's credential store, or from
// PGPASSWORD and ~/.pgpass as libpq has them.
struct TeamListAddress
{
    QString user;
    QString host;
    static constexpr int kDefaultPort = 5432;
    // No statement waits longer than these on the server: a colleague's
    // lock, or a statement that never ends, cannot hold the list for ever.
    static constexpr std::chrono::milliseconds kLockTimeout{5'000};
    static constexpr std::chrono::milliseconds kStatementTimeout{30'000};
    int port = kDefaultPort;
    QString database;
    // TLS always: "require" (encrypted), "verify-ca" or "verify-full" (the
    // server's certificate checked against `ca_file`).
    QString ssl_mode = QStringLiteral("require");
    QString ca_file;

    // The address as the user gives it, in one canonical spelling.
    QString text() const;
    // "user@host:port/dbname", for messages and the status line.
    QString short_text() const;
    // libpq's options beyond host, port, database, user and password, as Qt's
    // driver takes them (';' between them, values quoted).
    QString connect_options() const;

    friend bool operator==(const TeamListAddress &, const TeamListAddress &) = default;
};

// Reads an address; nullopt with the reason in `error` (Chinese, for the user).
std::optional<TeamListAddress> parse_team_list_address(const QString &text, QString *error);
