// Sessions in tabs on Windows: the system's control, as a stand-in control
// registered under the real one's class id in this Wine prefix shows it,
// driven by name, given the password through its own interface, its events
// become the session's states; and without the control, the external
// client instead. Runs on a screen (Xvfb) through Wine's windows platform.
#include "core/session/control_session.h"
#include "core/session/session_choice.h"
#include "gui/session_view.h"
#include "gui/session_window.h"
#include "support/test_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

namespace {

// The machine's classes: this Wine reads no user's own into them.
const QString kClassKey =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{8B918B82-7985-4C24-89DF-C33AD2BBFBCD}");

void register_control(bool on)
{
    QSettings classes(kClassKey, QSettings::NativeFormat);
    if (!on) {
        classes.remove(QString());
        return;
    }
    const QString dll = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fake_rdp_control.dll"));
    classes.setValue(QStringLiteral("InprocServer32/Default"), QDir::toNativeSeparators(dll));
    classes.setValue(QStringLiteral("InprocServer32/ThreadingModel"), QStringLiteral("Apartment"));
}

} // namespace

class TestControlSession final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    QString log_ = dir_.filePath(QStringLiteral("control.log"));

    QStringList said() const
    {
        QFile file(log_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

private slots:
    void initTestCase()
    {
        // Windows keeps no settings for a program without a maker's name.
        QCoreApplication::setOrganizationName(QStringLiteral("rsm-tests"));
        qputenv("RSM_FAKE_CONTROL_LOG", QDir::toNativeSeparators(log_).toLocal8Bit());
        register_control(true);
        QVERIFY(ControlSession::available());
    }

    void cleanupTestCase() { register_control(false); }

    void init() { QFile::remove(log_); }

    // Named settings, the password through the interface scripts never
    // reach, server authentication on; the events as states; the size
    // followed; Ctrl+Alt+Del and the end.
    void the_control_is_driven_by_name()
    {
        RemoteSession::Target target;
        target.host = QStringLiteral("127.0.0.5");
        target.port = 3390;
        target.username = QStringLiteral("admin");
        target.domain = QStringLiteral("CORP");
        target.password = QStringLiteral("pw");
        auto *session = new ControlSession(target);
        QWidget window;
        window.resize(800, 600);
        auto *view = new SessionView(session, &window);
        session->setParent(view);
        view->setGeometry(0, 0, 800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString reason;
        QObject::connect(session, &RemoteSession::state_changed, session,
                         [&reason](RemoteSession::State, const QString &why) { reason = why; });
        session->start();
        QTRY_VERIFY2_WITH_TIMEOUT(session->state() == RemoteSession::State::Connected, qPrintable(reason), 10000);
        const QStringList before_connect = said().mid(0, said().indexOf(QStringLiteral("Connect")));
        for (const char *line : {"Server=127.0.0.5", "UserName=admin", "Domain=CORP", "DesktopWidth=800",
                                 "AdvancedSettings9.RDPPort=3390", "AdvancedSettings9.AuthenticationLevel=2",
                                 "ClearTextPassword=pw"})
            QVERIFY2(before_connect.contains(QLatin1String(line)), qPrintable(said().join(u'\n')));
        QCOMPARE(said().filter(QStringLiteral("Password")), QStringList{QStringLiteral("ClearTextPassword=pw")});

        view->resize(1000, 700);
        QTRY_VERIFY_WITH_TIMEOUT(said().contains(QStringLiteral("UpdateSessionDisplaySettings 1000x700")), 5000);
        session->send_ctrl_alt_del();
        QVERIFY(said().contains(QStringLiteral("SendKeys 6")));
        session->close();
        QTRY_COMPARE(session->state(), RemoteSession::State::Disconnected);

        // "重新连接": the same control connects again, the password given again.
        QFile::remove(log_);
        session->start();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), RemoteSession::State::Connected, 10000);
        QVERIFY(said().contains(QStringLiteral("ClearTextPassword=pw")));
        QCOMPARE(said().count(QStringLiteral("Connect")), 1);
    }

    // A server the control cannot reach: failed, in the control's words.
    void a_refused_connection_fails_with_the_controls_reason()
    {
        RemoteSession::Target target;
        target.host = QStringLiteral("127.0.0.66");
        auto *session = new ControlSession(target);
        QString reason;
        QObject::connect(session, &RemoteSession::state_changed, session,
                         [&reason](RemoteSession::State, const QString &why) { reason = why; });
        QWidget window;
        auto *view = new SessionView(session, &window);
        session->setParent(view);
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        session->start();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), RemoteSession::State::Failed, 10000);
        QCOMPARE(reason, QStringLiteral("fake: reason 516"));
    }

    // "连接" on a server that opens in tabs: a tab with the control; with no
    // control on this computer, the external client, and the user told.
    void the_window_opens_a_tab_or_falls_back_to_the_client()
    {
        TestWorkspace ws;
        ws.add_fake_program("mstsc", {.record_args = ws.file_path("mstsc.args")});
        ws.write_file("server_config.txt", "127.0.0.5|3389|u||未检测|r|g\n");
        session_choice::set_for_server(QStringLiteral("127.0.0.5:3389"), session_choice::Where::Tab);
        WindowDriver *m = ws.open_window();
        select_rows(m, {0});
        m->connect_selected();
        auto *window = m->root->findChild<SessionWindow *>();
        QVERIFY2(window, qPrintable(ws.dialogs->texts("warning").join(u'\n') + m->status_text->text()));
        QTRY_COMPARE_WITH_TIMEOUT(window->tabs()->tabText(0), QStringLiteral("r · 已连接"), 10000);
        QVERIFY(!QFile::exists(ws.file_path("mstsc.args")));
        if (const QString picture = qEnvironmentVariable("RSM_SESSION_PICTURE"); !picture.isEmpty()) {
            // A look, not a check: the control's window is the system's, so
            // the screen's pixels, not Qt's drawing.
            window->resize(900, 600);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QTRY_VERIFY(said().contains(QStringLiteral("UpdateSessionDisplaySettings 900x%1").arg(window->tabs()->currentWidget()->height())));
            window->screen()->grabWindow(window->winId()).save(picture);
        }
        window->close_all();

        register_control(false);
        m->connect_selected();
        QCOMPARE(ws.dialogs->texts("warning").value(0),
                 QStringLiteral("本机没有远程桌面控件，无法在标签页中打开 127.0.0.5:3389，将在独立窗口中打开。"));
        QTRY_VERIFY(QFile::exists(ws.file_path("mstsc.args")));
        QCOMPARE(window->session_count(), 0);
        register_control(true);
        session_choice::set_for_server(QStringLiteral("127.0.0.5:3389"), std::nullopt);
    }
};

QTEST_MAIN(TestControlSession)
#include "test_control_session.moc"
