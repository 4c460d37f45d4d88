#pragma once

#include "core/store/team_address.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <optional>

// The private PostgreSQL server of the test run (support/postgres_cluster.sh,
// started and stopped by CTest around the tests that name it). Each test
// works in a database of its own.
class TeamServer
{
public:
    static std::optional<TeamServer> find()
    {
        const QString dir = qEnvironmentVariable("RSM_TEST_PG_DIR");
        QFile port(dir + QStringLiteral("/port"));
        if (dir.isEmpty() || !QFile::exists(dir + QStringLiteral("/ready")) || !port.open(QIODevice::ReadOnly))
            return std::nullopt;
        return TeamServer(dir, port.readAll().trimmed().toInt());
    }

    // Whether this run started a server that a test must find (a missing
    // one is then a failure, not a skip).
    static bool required()
    {
        return qEnvironmentVariableIsSet("RSM_REQUIRE_POSTGRES") && qEnvironmentVariableIsSet("RSM_TEST_PG_DIR");
    }

    int port() const { return port_; }
    QString password() const { return QStringLiteral("Team-Test-Pw-1"); }
    QString ca_file() const { return dir_ + QStringLiteral("/ca.crt"); }
    TeamListAddress address(const QString &database) const
    {
        TeamListAddress a;
        a.user = QStringLiteral("rsm_team");
        a.host = QStringLiteral("127.0.0.1");
        a.port = port_;
        a.database = database;
        return a;
    }

    // A new, empty database for one test.
    TeamListAddress fresh_database(const QString &name) const
    {
        run({QStringLiteral("psql"), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name), QStringLiteral("postgres")});
        run({QStringLiteral("psql"), QStringLiteral("CREATE DATABASE %1 OWNER rsm_team").arg(name), QStringLiteral("postgres")});
        return address(name);
    }

    // Runs SQL as the cluster's owner, in the team's database; its output.
    QString sql(const QString &statement, const QString &database = QStringLiteral("rsm_team")) const
    {
        return run({QStringLiteral("psql"), statement, database}).trimmed();
    }
    // The whole database as pg_dump writes it: what anyone holding the
    // database or a backup of it can read.
    QString dump(const QString &database) const { return run({QStringLiteral("dump"), database}); }
    // "restart", "down", "up".
    void control(const QString &command) const { run({command}); }

    // Starts SQL as the cluster's owner without waiting for it to end: a
    // colleague's long transaction, say.
    void start_sql(QProcess &process, const QString &statement, const QString &database) const
    {
        process.start(QStringLiteral("bash"),
                      {QStringLiteral(RSM_TEST_PG_SCRIPT), QStringLiteral("psql"), dir_, statement, database});
    }

private:
    TeamServer(QString dir, int port) : dir_(std::move(dir)), port_(port) {}

    QString run(QStringList arguments) const
    {
        arguments.insert(1, dir_);
        QProcess process;
        process.start(QStringLiteral("bash"), QStringList{QStringLiteral(RSM_TEST_PG_SCRIPT)} + arguments);
        process.waitForFinished(60000);
        if (process.exitCode() != 0)
            qWarning("postgres_cluster.sh %s: %s", qPrintable(arguments.join(u' ')),
                     process.readAllStandardError().constData());
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QString dir_;
    int port_ = 0;
};

// Skips the test where no server was started (none is on Windows: there
// the Wine run of scripts/test-windows-team-list.sh stands in), unless one
// was meant to be and is required.
#define TEAM_SERVER_OR_SKIP(server)                                                                                  \
    const std::optional<TeamServer> server = TeamServer::find();                                                       \
    if (!server) {                                                                                                     \
        if (TeamServer::required())                                                                                    \
            QFAIL("RSM_REQUIRE_POSTGRES is set, but the test run's PostgreSQL server is not there");                  \
        QSKIP("no PostgreSQL server in this run (tests/support/postgres_cluster.sh)");                                \
    }
