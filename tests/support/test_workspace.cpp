/*
 * Gives a test its own working directory, PATH and temporary folder, and builds the main window
 * inside them. The constructor saves the process-wide settings and redirects them, and the
 * destructor puts them back, so workspaces that overlap must end in reverse order. Fake programs
 * are written to bin/, which is then put first on PATH. The free functions drive the window
 * through its WindowDriver or turn its contents into plain strings that tests can compare.
 */
#include "test_workspace.h"

#include "core/store/config_file.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QWidget>

namespace {

// Where the system's temporary folder comes from on each platform.
const char *const kTempVariables[] = {"TMPDIR", "TMP", "TEMP"};

} // namespace

TestWorkspace::TestWorkspace()
    : old_cwd_(QDir::currentPath()), old_path_(qgetenv("PATH"))
{
    // Windows keeps no settings for a program without a maker's name.
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("rsm-tests"));
    // The old directory and PATH were already captured in the initializer list. From here on,
    // relative file names resolve inside the workspace.
    QDir::setCurrent(dir_.path());
    QDir(dir_.path()).mkdir(QStringLiteral("bin"));
    // A temporary folder of its own: tests running at the same time never
    // see each other's session files.
    QDir(dir_.path()).mkdir(QStringLiteral("tmp"));
    for (const char *name : kTempVariables) {
        // One entry per variable, in the order of kTempVariables, which the destructor relies on.
        // An unset variable is kept as nullopt, so that it is later removed again instead of being
        // set to an empty value.
        old_temp_.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, QDir::toNativeSeparators(temp_dir()).toLocal8Bit());
    }
}

TestWorkspace::~TestWorkspace()
{
    // The window goes first, while the directory and environment it was working with are still in
    // place.
    close_window();
    qputenv("PATH", old_path_);
    for (qsizetype i = 0; i < old_temp_.size(); ++i) {
        if (old_temp_[i])
            qputenv(kTempVariables[i], *old_temp_[i]);
        else
            qunsetenv(kTempVariables[i]);
    }
    // Done before the members are destroyed: QTemporaryDir then removes the folder, and Windows
    // does not delete a process's current directory.
    QDir::setCurrent(old_cwd_);
}

void TestWorkspace::write_file(const QString &name, const QByteArray &bytes) const
{
    QFile file(file_path(name));
    // Folders are not created, so a name such as "bin/x" works only because the constructor made
    // bin/. Failure ends the whole test program.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write test file");
}

QByteArray TestWorkspace::read_file(const QString &name) const
{
    QFile file(file_path(name));
    // A missing file and an empty one both read as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestWorkspace::put_bin_first_on_path()
{
    const QByteArray bin = QDir::toNativeSeparators(bin_dir()).toLocal8Bit();
    // Repeated calls leave PATH alone once bin/ leads it. Otherwise the value is built from the
    // saved PATH, not the current one.
    if (!qgetenv("PATH").startsWith(bin))
        qputenv("PATH", bin + QDir::listSeparator().toLatin1() + old_path_);
}

void TestWorkspace::add_fake_script(const QString &name, const QByteArray &script)
{
    const QString path = QDir(bin_dir()).filePath(name);
    write_file(QStringLiteral("bin/") + name, QByteArrayLiteral("#!/bin/sh\n") + script);
    // The file is written without execute permission, and the shell would not run it from PATH
    // until this is set.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    put_bin_first_on_path();
}

void TestWorkspace::add_fake_program(const QString &name, const FakeProgram &fake)
{
    const QString output_file = file_path(QStringLiteral("bin/") + name + QStringLiteral(".out"));
    // The output lives in a file of its own, so arbitrary bytes need no escaping in the script or
    // plan.
    write_file(QStringLiteral("bin/") + name + QStringLiteral(".out"), fake.output);
#ifdef Q_OS_WIN
    // The fake reads what to do from NAME.fake beside it.
    const QString exe = QDir(bin_dir()).filePath(name + QStringLiteral(".exe"));
    // QFile::copy does not overwrite, so redefining a fake of the same name needs the old copy
    // gone.
    QFile::remove(exe);
    if (!QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fake_program.exe")), exe))
        qFatal("cannot copy the fake program");
    QByteArray plan;
    // An empty value writes no line. With only `record_args` set and exit code 3, the plan is a
    // record, an output and an exit line.
    const auto add = [&](const char *key, const QString &value) {
        if (!value.isEmpty())
            plan += QByteArray(key) + '=' + QDir::toNativeSeparators(value).toUtf8() + '\n';
    };
    // The copy and the credential first: a test that sees the recorded
    // arguments finds them complete.
    add("copy", fake.copy_first_arg);
    if (!fake.credential_target.isEmpty())
        plan += "credential=" + fake.credential_target.toUtf8() + '|'
              + QDir::toNativeSeparators(fake.credential_record).toUtf8() + '\n';
    add("record", fake.record_args);
    add("output", output_file);
    if (fake.sleep_ms > 0)
        plan += "sleep=" + QByteArray::number(fake.sleep_ms) + '\n';
    add("ended", fake.ended_record);
    plan += "exit=" + QByteArray::number(fake.exit_code) + '\n';
    write_file(QStringLiteral("bin/") + name + QStringLiteral(".fake"), plan);
    put_bin_first_on_path();
#else
    // Single quotes keep spaces and dollar signs in a path literal; the path itself must not
    // contain a single quote.
    const auto quoted = [](const QString &path) -> QByteArray { return "'" + path.toUtf8() + "'"; };
    QByteArray script;
    if (!fake.copy_first_arg.isEmpty())
        script += "cp \"$1\" " + quoted(fake.copy_first_arg) + "\n";
    // Appending lets several runs add up in one file. A run without arguments still adds one empty
    // line, because printf applies its format once.
    if (!fake.record_args.isEmpty())
        script += "printf '%s\\n' \"$@\" >> " + quoted(fake.record_args) + "\n";
    script += "cat " + quoted(output_file) + "\n";
    // The field is in milliseconds and the command takes seconds: 1500 becomes "sleep 1.5".
    if (fake.sleep_ms > 0)
        script += "sleep " + QByteArray::number(fake.sleep_ms / 1000.0) + "\n";
    script += "exit " + QByteArray::number(fake.exit_code) + "\n";
    add_fake_script(name, script);
#endif
}

ManagerOptions TestWorkspace::options()
{
    ManagerOptions options;
    // The window gets the workspace's own dialogs object, so a test scripts answers and reads what
    // was shown through `dialogs`.
    options.dialogs = dialogs;
    options.enc_secret = kTestSecret;
    options.start_monitor = false;
    options.remembered_team_list = false; // a test names its team list
    options.team_copies_folder = file_path(QStringLiteral("team-lists"));
    options.launch.client_search_paths = {bin_dir()}; // only the fake clients
    options.name_resolver = test_names(); // no name goes to the system's resolver
    return options;
}

WindowDriver *TestWorkspace::open_window(ManagerOptions options, bool wait_for_list)
{
    // A workspace holds one window at a time; a driver pointer returned by an earlier call is
    // invalid from here on.
    close_window();
    window_ = std::make_unique<RemoteServerManager>(std::move(options));
    driver_ = std::make_unique<WindowDriver>(window_.get());
    // As on a desktop: the new window is active, its keys reach it.
    QApplication::setActiveWindow(window_.get());
    // Only a warning: the test goes on with an inactive window, where keyboard input may go
    // astray.
    if (!QTest::qWaitForWindowActive(window_.get()))
        qWarning("the window did not become active");
    // A team list opens beside the window: tests start once it answered.
    if (wait_for_list && window_->list_opening()) {
        // The spy sees only signals emitted after it is made, so list_opening() is asked first;
        // without that check, a list that had already opened would cost the full 30 seconds.
        QSignalSpy opened(window_.get(), &RemoteServerManager::list_opened);
        if (!opened.wait(30'000))
            qWarning("the team list did not open");
    }
    return driver_.get();
}

void TestWorkspace::close_window()
{
    // The driver holds a raw pointer to the window, so it must go first. With no window open, both
    // resets do nothing.
    driver_.reset();
    window_.reset();
}

QString app_helper_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("app_helper.exe");
#else
    return QStringLiteral("app_helper");
#endif
}

bool choose_group_from_list(WindowDriver *manager, const QString &text)
{
    GroupFilterBox *box = manager->group_combobox;
    // The list has to be on screen before the click, since the click position comes from the
    // view's laid-out rows.
    box->showPopup();
    QAbstractItemView *view = box->view();
    // findText() gives -1 for an unknown text, which makes the index invalid and the result false.
    const QModelIndex index = view->model()->index(box->findText(text), 0);
    if (!index.isValid())
        return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    // Also false if the list is still showing when the wait runs out.
    return QTest::qWaitFor([&] { return !view->isVisible(); });
}

void select_rows(WindowDriver *manager, const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(manager->table->index(row, 0), manager->table->index(row, ServerTableModel::ColumnCount - 1));
    // Applied in one call that replaces the earlier selection, so an empty `rows` clears it.
    manager->tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QStringList table_rows(const WindowDriver *manager)
{
    QStringList out;
    for (int row = 0; row < manager->table->rowCount(); ++row) {
        const auto &v = manager->table->values(row);
        out.append(QStringList(v.begin(), v.end()).join(u'|'));
    }
    return out;
}

QStringList record_lines(const WindowDriver *manager)
{
    QStringList out;
    const ServerBook &book = *manager->book;
    for (qsizetype i = 0; i < book.size(); ++i) {
        const ServerRecord &r = book.at(i);
        // The password is asked from the book by record id, while the other fields come straight
        // from the record.
        out.append(QStringList{r.ip, r.port, r.username, book.password(book.id_at(i)), config_format::status_text(r.status), r.remark, r.group}
                       .join(u'|'));
    }
    return out;
}

QByteArray native_lines(QByteArray text)
{
#ifdef Q_OS_WIN
    // Expects bare "\n" endings; an existing "\r\n" would turn into "\r\r\n".
    text.replace("\n", "\r\n");
#endif
    return text;
}

QStringList lines_of(const QByteArray &bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    // Just one trailing empty line is dropped: "a\r\nb\n" gives "a" and "b", "a\n\n" keeps one
    // empty line after "a", and empty input gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList account_remark_rows(const QList<ServerRecord> &records)
{
    QStringList out;
    out.reserve(records.size());
    for (const ServerRecord &r : records)
        out.append(r.ip + u'|' + r.username + u'|' + r.remark);
    // Sorting makes the result independent of record order; duplicates stay, so a record held
    // twice still shows as a difference.
    out.sort();
    return out;
}
