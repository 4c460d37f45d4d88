/*
 * Runs a private xrdp for tests and ends it with everything it started. start() makes a
 * certificate if needed, writes an edited copy of the packaged configuration, launches the program
 * and waits until its log reports the port. The process helpers work from /proc and signals, so
 * this is for Linux.
 */
#include "support/xrdp_server.h"

#include "support/child_processes.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

QString tool(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

// The probe socket closes on return, so the port is free but not reserved. 0 means that listening
// failed.
int free_loopback_port()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray edited_config(const QString &packaged, const QMap<QString, QMap<QString, QString>> &changes)
{
    QString section;
    QStringList lines;
    for (const QString &line : read_text(packaged).split(u'\n')) {
        if (line.startsWith(u'['))
            section = line;
        // Sections match by their whole line, brackets included, and keys by the exact text before
        // the first "=". With "port" to replace, "port=3389" changes but "#port=3389" stays. Keys
        // absent from the packaged file are not added.
        const QString key = line.section(u'=', 0, 0);
        const QMap<QString, QString> values = changes.value(section);
        lines << (line.contains(u'=') && values.contains(key) ? key + u'=' + values.value(key) : line);
    }
    return lines.join(u'\n').toUtf8();
}

QList<qint64> descendants_of(qint64 pid)
{
    QList<qint64> found;
    for (const ChildProcess &child : child_processes(pid))
        found << child.pid << descendants_of(child.pid);
    return found;
}

namespace {

bool has_ended(qint64 pid)
{
    const QString stat = read_text(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state follows the last ")", since a program name may itself contain one: "812 (a) b) Z
    // 1" leaves " Z 1". A zombie counts as ended, though its entry stays until its parent collects
    // it.
    return stat.isEmpty() || stat.section(u')', -1).startsWith(u" Z");
}

} // namespace

void end_processes(const QList<qint64> &pids)
{
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGTERM);
    // qWaitFor keeps events running while it polls, and returns early once all have ended.
    if (QTest::qWaitFor([&] { return std::all_of(pids.begin(), pids.end(), has_ended); }, 5000))
        return;
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
}

void OwnedProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // FreeRDP clients and xrdp sessions run in sessions of their own.
    end_processes(descendants_of(process.processId()) << process.processId());
    process.waitForFinished();
}

bool XrdpServer::new_certificate()
{
    // With the old certificate gone first, a failed run leaves none that start() could take for a
    // finished one.
    QFile::remove(folder + "/cert.pem");
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start(tool("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
                                    "-out", "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1"});
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

bool XrdpServer::start()
{
    if (!QDir().mkpath(folder) || (!QFile::exists(folder + "/cert.pem") && !new_certificate()))
        return false;
    const QByteArray config = edited_config(
        "/etc/xrdp/xrdp.ini",
        {{"[Globals]",
          {{"port", QStringLiteral("tcp://127.0.0.1:%1").arg(port)}, {"fork", "false"},
           {"certificate", folder + "/cert.pem"}, {"key_file", folder + "/key.pem"}}},
         {"[Logging]", {{"LogFile", folder + "/xrdp.log"}, {"LogLevel", "DEBUG"}, {"EnableSyslog", "false"}}}});
    if (!write_bytes(folder + "/xrdp.ini", config))
        return false;

    const QString listening = QStringLiteral("listening to port %1 on 127.0.0.1").arg(port);
    // After one earlier start the count is 1, so the wait below needs a second message, not the
    // old one.
    const qsizetype started_before = log().count(listening); // the log is appended to
    xrdp_.process.setProcessChannelMode(QProcess::MergedChannels);
    xrdp_.process.setStandardOutputFile(folder + "/xrdp.out", QIODevice::Append);
    // Without --nodaemon, xrdp would detach and the process id held here would not be the
    // server's.
    xrdp_.process.start(tool("xrdp"), {"--nodaemon", "--config", folder + "/xrdp.ini"});
    return xrdp_.process.waitForStarted()
           && QTest::qWaitFor([&] { return log().count(listening) > started_before; }, 15000);
}

int colours_in(const QImage &picture)
{
    QSet<QRgb> seen;
    // Every seventh pixel each way is enough: 1024x768 takes 147 x 110 samples. A null picture
    // gives 0.
    for (int y = 0; y < picture.height(); y += 7) {
        for (int x = 0; x < picture.width(); x += 7)
            seen.insert(picture.pixel(x, y));
    }
    return int(seen.size());
}
