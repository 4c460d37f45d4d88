#pragma once

#include "gui/group_filter_box.h"
#include "gui/remote_server_manager.h"
#include "scripted_dialogs.h"
#include "window_driver.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>


inline const QByteArray kTestSecret = QByteArrayLiteral("TestSecretKey123456");

// The names the tests' resolver knows; every other one does not resolve,
// and none is ever asked of the system's resolver.
inline NameResolver test_names()
{
    return [](const QString &name) -> QString {
        if (name.compare(QLatin1String("server1"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("127.0.0.81");
        if (name.compare(QLatin1String("db01.corp.example"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("127.0.0.82");
        return {};
    };
}

// What a fake program does when it runs: copy, record, write, sleep, exit.
struct FakeProgram
{
    QString record_args = {};    // appends each argument, one per line, to this file
    QString copy_first_arg = {}; // copies the file that the first argument names here, first
    QByteArray output = {};      // written to standard output
    int sleep_ms = 0;
    int exit_code = 0;
    // Windows: at its start, appends what the credential store holds for this
    // target ("user|password", or "none") to `credential_record`.
    QString credential_target = {};
    QString credential_record = {};
    QString ended_record = {}; // appends a line here as it ends
};

// A temporary working directory that the test changes into, with helpers to
// write the list file, build a window on it and put fake programs on PATH.
class TestWorkspace final
{
public:
    TestWorkspace();
    ~TestWorkspace();
    TestWorkspace(const TestWorkspace &) = delete;
    TestWorkspace &operator=(const TestWorkspace &) = delete;

    QString path() const { return dir_.path(); }
    QString file_path(const QString &name) const { return dir_.filePath(name); }
    void write_file(const QString &name, const QByteArray &bytes) const;
    QByteArray read_file(const QString &name) const;

    // A fake program named `name` in bin/, first on PATH, that does what
    // `fake` says, on every platform.
    void add_fake_program(const QString &name, const FakeProgram &fake);
    // The same, running `script`, a POSIX shell script body.
    void add_fake_script(const QString &name, const QByteArray &script);
    QString bin_dir() const { return dir_.filePath(QStringLiteral("bin")); }
    // The system's temporary folder while the workspace lives.
    QString temp_dir() const { return dir_.filePath(QStringLiteral("tmp")); }

    // Options for tests: scripted dialogs, the test key, no monitor, clients
    // only from bin/.
    ManagerOptions options();

    // A shown main window on server_config.txt; owned by the workspace.
    // A team list's opening is waited for, unless `wait_for_list` is false.
    WindowDriver *open_window(ManagerOptions options, bool wait_for_list = true);
    WindowDriver *open_window() { return open_window(options()); }
    void close_window();

    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();

private:
    void put_bin_first_on_path();

    QTemporaryDir dir_;
    QString old_cwd_;
    QByteArray old_path_;
    QList<std::optional<QByteArray>> old_temp_;
    std::unique_ptr<RemoteServerManager> window_;
    std::unique_ptr<WindowDriver> driver_;
};

// A probe that answers `result` for every server, before it returns.
inline ProbeFunction probe_answering(Reachability result)
{
    return [result](const QString &, const QString &, const ProbeDone &done) { done(result); };
}

// The helper program that the process tests start (app_helper), by name.
QString app_helper_name();
// Picks `text` from the group filter box's drop-down list with the mouse.
bool choose_group_from_list(WindowDriver *manager, const QString &text);
// Selects exactly these rows of the window's table.
void select_rows(WindowDriver *manager, const QList<int> &rows);
// The table's rows as "ip|port|user|status|remark|group" strings.
QStringList table_rows(const WindowDriver *manager);
// The record list as "ip|port|user|password|未检测|remark|group" strings.
QStringList record_lines(const WindowDriver *manager);
// `text` with the platform's line endings, as a save writes them.
QByteArray native_lines(QByteArray text);
// The lines of a UTF-8 text, without a last empty one.
QStringList lines_of(const QByteArray &bytes);
// "ip|account|remark" of each record, sorted: what two copies of a list
// must agree on.
QStringList account_remark_rows(const QList<ServerRecord> &records);
