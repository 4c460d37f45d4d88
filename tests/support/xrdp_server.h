#pragma once

// A private xrdp on a loopback port of its own, and what the tests that use
// one share: every process started here is ended here, by its id.
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QString>

#include <QList>

// A program from PATH or from the administrator's folders, which a normal
// user's PATH may lack.
QString tool(const QString &name);
int free_loopback_port();
QString read_text(const QString &path);
bool write_bytes(const QString &path, const QByteArray &bytes);
// A packaged configuration file with some keys of some sections replaced.
QByteArray edited_config(const QString &packaged, const QMap<QString, QMap<QString, QString>> &changes);
QList<qint64> descendants_of(qint64 pid);
// Asks the processes to end, so that an X server removes its socket and lock
// file, and kills what is left after a while.
void end_processes(const QList<qint64> &pids);

// A started process and everything it started, ended when this goes.
class OwnedProcess final
{
public:
    OwnedProcess() = default;
    OwnedProcess(const OwnedProcess &) = delete;
    OwnedProcess &operator=(const OwnedProcess &) = delete;
    ~OwnedProcess() { stop(); }

    QProcess process;

    void stop();
};

// One xrdp, with its folder (certificate, configuration, log) and port.
class XrdpServer final
{
public:
    XrdpServer(const QString &folder, int port) : folder(folder), port(port) {}

    const QString folder;
    const int port;

    QString log() const { return read_text(folder + "/xrdp.log"); }
    bool new_certificate();
    // A private configuration: one loopback port, our certificate, no forking
    // (one process to end), a debug log in the folder.
    bool start();
    void stop() { xrdp_.stop(); }

private:
    OwnedProcess xrdp_;
};

// How many colours a picture has, sampled: a login screen has text and a
// dialog, an empty desktop a single colour.
int colours_in(const QImage &picture);

// Starts `server` (a std::unique_ptr<XrdpServer>) in `folder` on a free
// loopback port, or skips the test where xrdp is not installed (fails where
// the run requires it).
#define START_XRDP_OR_SKIP(server, folder)                                                     \
    do {                                                                                       \
        if (tool(QStringLiteral("xrdp")).isEmpty()) {                                          \
            if (qEnvironmentVariableIntValue("RSM_REQUIRE_RDP_SERVER") == 1)                   \
                QFAIL("xrdp is not installed");                                                \
            QSKIP("xrdp is not installed");                                                    \
        }                                                                                      \
        server = std::make_unique<XrdpServer>(folder, free_loopback_port());                   \
        QVERIFY2(server->start(), qPrintable(server->log()));                                  \
    } while (false)

