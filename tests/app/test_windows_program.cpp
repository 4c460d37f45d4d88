// The Windows program as a user gets it: its resources, and its main window
// on a real screen (run under Xvfb by the Windows suite).
#include "build_config.h"
#include "core/store/secret_setting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace {

// The version project() sets, without the "v" the window shows.
QString project_version()
{
    return QStringLiteral(RSM_VERSION).mid(1);
}

QString program_path()
{
    // The path starts from the directory of the running test, not from the working directory, so
    // the suite can be launched from anywhere. It does tie the two build directories together:
    // moving either output makes the tests fail before they reach their real checks.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/remote-server-manager.exe"));
}

// One string of the version resource's Chinese (PRC) Unicode block.
QString version_string(const QByteArray &info, const wchar_t *name)
{
    // The block name is the language 0804 followed by the code page 04b0 in hex, which is 1200,
    // UTF-16. Strings stored under another language are not found by this key.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    void *value = nullptr;
    UINT length = 0;
    // A missing string becomes an empty QString, so the caller's QCOMPARE fails and prints the
    // value it wanted.
    if (!VerQueryValueW(info.constData(), key.c_str(), &value, &length) || length == 0)
        return {};
    return QString::fromWCharArray(static_cast<const wchar_t *>(value), int(length) - 1);
}

// An entry of an icon group resource: 14 bytes, packed.
#pragma pack(push, 2)
struct IconDirEntry
{
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    // This field ends at byte 14. With default alignment the DWORD above would round the struct up
    // to 16 bytes, and entries[1] would be read two bytes too late.
    WORD id;
};
#pragma pack(pop)

} // namespace

// The first test reads the executable as a file and does not start it. The other two run it as a
// child process and reach it only from outside, through its window title, window messages and exit
// code, so they skip on any other Qt platform.
class TestWindowsProgram final : public QObject
{
    Q_OBJECT

private slots:
    void version_icon_and_manifest_are_built_in()
    {
        const std::wstring path = QDir::toNativeSeparators(program_path()).toStdWString();
        // A size of 0 means the file is absent or carries no version resource.
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
        QVERIFY(size > 0);
        QByteArray info(int(size), '\0');
        QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        // VerQueryValueW sets this to a place inside info, so info has to stay alive and unchanged
        // while fixed is read.
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT fixed_length = 0;
        QVERIFY(VerQueryValueW(info.constData(), L"\\", reinterpret_cast<void **>(&fixed), &fixed_length));
        QCOMPARE(QStringLiteral("%1.%2.%3.%4")
                     .arg(HIWORD(fixed->dwFileVersionMS)).arg(LOWORD(fixed->dwFileVersionMS))
                     .arg(HIWORD(fixed->dwFileVersionLS)).arg(LOWORD(fixed->dwFileVersionLS)),
                 project_version());
        QCOMPARE(version_string(info, L"ProductVersion"), project_version());
        QCOMPARE(version_string(info, L"ProductName"), QStringLiteral("澄岚科技远程批量管理"));
        QCOMPARE(version_string(info, L"OriginalFilename"), QStringLiteral("remote-server-manager.exe"));
        // The maker's one name, as the installer and the Start menu say it.
        QCOMPARE(version_string(info, L"CompanyName"), QStringLiteral("澄岚科技"));
        QCOMPARE(version_string(info, L"LegalCopyright"), QStringLiteral("© 2026 澄岚科技"));

        // Mapped as data only: the program's code does not run and its imports are not loaded, yet
        // the resource functions work on the handle.
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY(module);
        // The icon group lists the drawing at 16, 32, 48 and 256 pixels (0 means 256).
        HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
        QVERIFY(group);
        const auto *header = static_cast<const WORD *>(LockResource(LoadResource(module, group)));
        QList<int> sizes;
        // The group begins with three WORDs, 6 bytes in all, and the third, header[2], is the
        // number of entries that follow.
        const auto *entries = reinterpret_cast<const IconDirEntry *>(reinterpret_cast<const char *>(header) + 6);
        for (WORD i = 0; i < header[2]; ++i)
            sizes.append(entries[i].width == 0 ? 256 : entries[i].width);
        // The list is compared in order, so the same sizes stored in another sequence fail too.
        QCOMPARE(sizes, (QList<int>{16, 32, 48, 256}));

        HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
        QVERIFY(manifest);
        // The resource is not null-terminated, so its length has to come from SizeofResource.
        // QByteArray copies the bytes, which keeps text valid after FreeLibrary.
        const QByteArray text(static_cast<const char *>(LockResource(LoadResource(module, manifest))),
                              int(SizeofResource(module, manifest)));
        QVERIFY(text.contains("level=\"asInvoker\""));
        QVERIFY(text.contains("PerMonitorV2"));
        QVERIFY(text.contains("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")); // Windows 10 and 11
        FreeLibrary(module);
    }

    // Needs a screen: the Windows suite runs it on its own under Xvfb.
    void main_window_shows_and_closes()
    {
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            QSKIP("needs the windows platform on a screen");
        QTemporaryDir dir;
        QFile list(dir.filePath("server_config.txt"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("#GROUPS|生产,测试\r\n127.0.0.1|3389|administrator||在线|主域控制器|生产\r\n"
                   "127.0.0.2|3389|运维||离线|文件服务器|测试\r\n127.0.0.3|13389|administrator||未检测|跳板机|生产\r\n");
        list.close();

        QProcess program;
        // The program runs in the temporary directory that holds the list written above, away from
        // any list of the person running the tests.
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test's own directory goes first, so a DLL found there wins over one of the same name
        // further along PATH.
        environment.insert("PATH", QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + ';'
                                       + environment.value("PATH"));
        environment.insert("RSM_ENC_SECRET", "ScreenshotSecret123");
        program.setProcessEnvironment(environment);
        // Wine draws no text in line edits with the default font engine.
        program.start(program_path(), {"-platform", "windows:fontengine=freetype"});
        QVERIFY(program.waitForStarted());

        const std::wstring title = QStringLiteral("澄岚科技远程批量管理 v1.3.26.1").toStdWString();
        HWND window = nullptr;
        // FindWindowW compares the whole title, and the assignment inside the macro keeps the
        // handle for the steps below. It is retried because waitForStarted only says that the
        // process exists, not that it has a window.
        QTRY_VERIFY_WITH_TIMEOUT((window = FindWindowW(nullptr, title.c_str())) != nullptr, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(IsWindowVisible(window), 10000);
        SetForegroundWindow(window);
        QTest::qWait(2000); // painted

        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(WId(window));
        QVERIFY(!shot.isNull());
        QVERIFY(shot.width() >= 950 && shot.height() >= 600);
        if (const QString save_to = qEnvironmentVariable("RSM_SCREENSHOT"); !save_to.isEmpty())
            QVERIFY(shot.save(save_to));

        // Posted, not sent: the call returns at once, so a program that hangs while closing is
        // caught by the timed wait below.
        PostMessageW(window, WM_CLOSE, 0, 0);
        if (!program.waitForFinished(15000)) {
            // Read before kill(), which takes the window away with the process; afterwards the two
            // failures could not be told apart.
            const bool window_left = IsWindow(window) && IsWindowVisible(window);
            program.kill();
            program.waitForFinished();
            QFAIL(window_left ? "the window stayed open after WM_CLOSE" : "the window closed, the process did not end");
        }
        // A crash also ends the process, so the exit status is checked before the exit code, which
        // means something only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // Log-off: Windows asks (WM_QUERYENDSESSION) and then ends the session
    // (WM_ENDSESSION); the program agrees and ends as closing does.
    void the_session_end_ends_it_cleanly()
    {
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            QSKIP("needs the windows platform on a screen");
        QTemporaryDir dir;
        QFile list(dir.filePath("server_config.txt"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("127.0.0.1|3389|administrator||未检测|r|默认分组\r\n");
        list.close();
        QProcess program;
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces any value inherited from the environment, so the run does not depend on the
        // machine's own setting.
        environment.insert("RSM_ENC_SECRET", "ScreenshotSecret123");
        program.setProcessEnvironment(environment);
        program.start(program_path(), {"-platform", "windows:fontengine=freetype"});
        QVERIFY(program.waitForStarted());
        const std::wstring title = QStringLiteral("澄岚科技远程批量管理 v%1").arg(project_version()).toStdWString();
        HWND window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = FindWindowW(nullptr, title.c_str())) != nullptr, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(IsWindowVisible(window), 10000);

        // Starts at 0, which is a refusal, so only an answer from the window can turn it into
        // TRUE. The call's own return value is checked apart from it and tells whether the message
        // was answered within 10 seconds.
        DWORD_PTR agreed = 0;
        QVERIFY(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &agreed));
        QCOMPARE(agreed, DWORD_PTR(TRUE));
        // The result is left unchecked because the process may end while it handles the message;
        // the wait below decides.
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, nullptr);
        if (!program.waitForFinished(15000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program did not end with the session");
        }
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The lock file would lie beside the list in dir, and its absence shows that the program
        // released it on the way out. The check has to come while dir is in scope, as
        // QTemporaryDir deletes the directory when it goes.
        QVERIFY(!QFile::exists(dir.filePath("server_config.txt.lock")));
    }
};

// Needs the GUI form of the main macro: platformName() and primaryScreen() rely on a
// QGuiApplication.
QTEST_MAIN(TestWindowsProgram)
#include "test_windows_program.moc"
