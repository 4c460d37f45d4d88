// Sessions in tabs of the session window, against a private xrdp on a
// loopback port: opened from the table's menu, the certificate asked about,
// the login screen drawn, tabs switched and closed.
#include "core/session/engine_session.h"
#include "core/session/remote_session.h"
#include "core/session/session_choice.h"
#include "gui/session_view.h"
#include "gui/session_window.h"
#include "support/test_workspace.h"
#include "support/xrdp_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

SessionView *view_at(QTabWidget *tabs, int index)
{
    return qobject_cast<SessionView *>(tabs->widget(index));
}

} // namespace

class TestSessionTabs final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<XrdpServer> server_; // stopped as the test goes

private slots:
    void initTestCase()
    {
        START_XRDP_OR_SKIP(server_, dir_.filePath(QStringLiteral("xrdp")));
    }

    // Real X input on a virtual screen: with the pointer over a session and
    // the search box focused, typed keys go to the search box; a click into
    // the session gives it the keys.
    void keys_go_where_the_focus_is_never_under_the_pointer()
    {
        for (const char *name : {"Xvfb", "xdotool"}) {
            if (tool(QLatin1String(name)).isEmpty())
                QSKIP("Xvfb or xdotool is missing");
        }
        OwnedProcess xvfb;
        xvfb.process.start(tool(QStringLiteral("Xvfb")), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        QVERIFY(xvfb.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.process.canReadLine(), 15000);
        const QString display = u':' + QString::fromLatin1(xvfb.process.readLine()).trimmed();

        TestWorkspace ws;
        ws.write_file("server_config.txt", QStringLiteral("127.0.0.1|%1|u||未检测|r|g\n").arg(server_->port).toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        OwnedProcess program;
        program.process.setProcessEnvironment(env);
        program.process.setWorkingDirectory(ws.path());
        program.process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app_helper")),
                              {QStringLiteral("session-focus"), QStringLiteral(RSM_SESSION_ENGINE)});
        QString out;
        const auto said = [&](const QString &what) {
            out += QString::fromUtf8(program.process.readAllStandardOutput());
            return out.contains(what);
        };
        QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("ready ")), 30000);
        const QStringList at = out.section(QStringLiteral("ready "), 1).section(u'\n', 0, 0).split(u' ');
        const auto xdotool = [&](const QStringList &arguments) {
            QProcess run;
            run.setProcessEnvironment(env);
            run.start(tool(QStringLiteral("xdotool")), arguments);
            return run.waitForFinished(10000) && run.exitCode() == 0;
        };
        QVERIFY(xdotool({QStringLiteral("mousemove"), at.value(0), at.value(1)}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("abc")}));
        QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("search: abc")), qPrintable(out), 10000);
        QVERIFY2(!out.contains(QStringLiteral("session key")), qPrintable(out));

        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("x")}));
        QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("session key")), qPrintable(out), 10000);
        QVERIFY2(!out.contains(QStringLiteral("search: abcx")), qPrintable(out));
    }

    // "连接" and a double-click open where the server's sessions open; the
    // menu offers the other way, and the choice is this user's own.
    void the_servers_choice_decides_where_connect_opens()
    {
        TestWorkspace ws;
        ws.add_fake_program("xfreerdp", {.record_args = ws.file_path("xfreerdp.args")});
        ws.write_file("server_config.txt", QStringLiteral("127.0.0.1|%1|u||未检测|r|g\n").arg(server_->port).toUtf8());
        const QString place = QStringLiteral("127.0.0.1:%1").arg(server_->port);
        session_choice::set_for_server(place, std::nullopt);
        session_choice::set_default_where(session_choice::Where::Window);
        ManagerOptions options = ws.options();
        options.session_engine = QStringLiteral(RSM_SESSION_ENGINE);
        WindowDriver *m = ws.open_window(options);
        select_rows(m, {0});
        const auto menu_has = [m](const char *name) {
            const std::unique_ptr<QMenu> menu(m->build_context_menu());
            return menu->actions().contains(m->action(name));
        };
        QVERIFY(menu_has("connect_in_tab") && !menu_has("connect_in_window"));
        m->connect_selected();
        QTRY_VERIFY(QFile::exists(ws.file_path("xfreerdp.args")));
        QVERIFY(!m->root->findChild<SessionWindow *>());

        // This server in tabs from now on: "连接" opens a tab, the menu the window.
        {
            const std::unique_ptr<QMenu> menu(m->build_context_menu());
            m->action("server_in_tabs")->trigger();
        }
        QCOMPARE(session_choice::for_server(place), std::optional(session_choice::Where::Tab));
        QVERIFY(menu_has("connect_in_window") && !menu_has("connect_in_tab"));
        QFile::remove(ws.file_path("xfreerdp.args"));
        ws.dialogs->choice_answers = {0}; // the certificate: this once
        m->connect_selected();
        auto *window = m->root->findChild<SessionWindow *>();
        QVERIFY(window);
        QCOMPARE(window->session_count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(window->tabs()->tabText(0).endsWith(QStringLiteral("已连接")), 20000);
        m->action("connect_in_window")->trigger();
        QTRY_VERIFY(QFile::exists(ws.file_path("xfreerdp.args")));
        QCOMPARE(window->session_count(), 1);

        // "弹出到独立窗口": the tab's session ends, the external client starts.
        QFile::remove(ws.file_path("xfreerdp.args"));
        window->action("pop_out")->trigger();
        QCOMPARE(window->session_count(), 0);
        QTRY_VERIFY(QFile::exists(ws.file_path("xfreerdp.args")));
        QTRY_VERIFY(m->status_text->text().contains(place));
        session_choice::set_for_server(place, std::nullopt);
    }

    void two_servers_in_tabs_switched_and_closed()
    {
        TestWorkspace ws;
        ws.write_file("server_config.txt", QStringLiteral("127.0.0.1|%1|u||未检测|网页服务器|g\n127.0.0.1|%1|v||未检测|无备注|g\n")
                                               .arg(server_->port)
                                               .toUtf8());
        ManagerOptions options = ws.options();
        options.session_engine = QStringLiteral(RSM_SESSION_ENGINE);
        WindowDriver *m = ws.open_window(options);
        const std::unique_ptr<QMenu> menu(m->build_context_menu());
        QVERIFY(menu->actions().contains(m->action("connect_in_tab")));

        // The certificate is asked about, once for each session.
        ws.dialogs->choice_answers = {0, 0, 0}; // 仅这一次, and once more after 重新连接
        for (int row : {0, 1}) {
            select_rows(m, {row});
            m->action("connect_in_tab")->trigger();
        }
        auto *window = m->root->findChild<SessionWindow *>();
        QVERIFY(window);
        QTabWidget *tabs = window->tabs();
        QCOMPARE(tabs->count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("网页服务器 · 已连接"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(1), QStringLiteral("127.0.0.1:%1 · 已连接").arg(server_->port), 20000);
        QCOMPARE(ws.dialogs->texts("choice").size(), 2);
        QVERIFY(ws.dialogs->texts("choice").first().contains(QStringLiteral("SHA-256 指纹")));
        QTRY_VERIFY_WITH_TIMEOUT(colours_in(view_at(tabs, 1)->session()->picture()) > 8, 20000);

        // Switching keeps both; each tab shows its own picture.
        tabs->setCurrentIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(colours_in(view_at(tabs, 0)->session()->picture()) > 8, 20000);
        QCOMPARE(view_at(tabs, 1)->session()->state(), RemoteSession::State::Connected);
        if (const QString picture = qEnvironmentVariable("RSM_SESSION_PICTURE"); !picture.isEmpty())
            window->grab().save(picture); // for the documentation: a look, not a check

        // Typed into the tab once a click (into the login box) gave it the
        // keys: the password and Return make the server try to log on.
        SessionView *first = view_at(tabs, 0);
        const QString logging_on = QStringLiteral("WMLS_USER_PROMPT -> WMLS_START_CONNECT");
        const qsizetype tried = server_->log().count(logging_on);
        QTest::mouseClick(first, Qt::LeftButton, {}, first->picture_area().center());
        QVERIFY(first->hasFocus());
        const QImage untyped = first->session()->picture();
        QTest::keyClicks(first, QStringLiteral("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(first->session()->picture() != untyped, 10000); // the typing is drawn
        QTest::keyClick(first, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(server_->log().count(logging_on) > tried, 10000);

        // The second tab's engine crashes: the first goes on, the second says
        // so and connects again on "重新连接".
        auto *crashing = qobject_cast<EngineSession *>(view_at(tabs, 1)->session());
        QVERIFY(crashing);
        ::kill(pid_t(crashing->engine_pid()), SIGSEGV);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(1), QStringLiteral("127.0.0.1:%1 · 已断开：会话程序意外结束").arg(server_->port),
                                  10000);
        QCOMPARE(view_at(tabs, 0)->session()->state(), RemoteSession::State::Connected);
        auto *again = view_at(tabs, 1)->findChild<QPushButton *>(QStringLiteral("reconnect_button"));
        QVERIFY(again);
        tabs->setCurrentIndex(1);
        QVERIFY(again->isVisible());
        QTest::mouseClick(again, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(1), QStringLiteral("127.0.0.1:%1 · 已连接").arg(server_->port), 20000);
        QVERIFY(!again->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(colours_in(view_at(tabs, 1)->session()->picture()) > 8, 20000);
        tabs->setCurrentIndex(0);
        if (const QString picture = qEnvironmentVariable("RSM_SESSION_PICTURE"); !picture.isEmpty()) {
            // Docked beside the main window, for the documentation too.
            window->action("dock")->trigger();
            QTRY_VERIFY(m->root->width() > 1500);
            m->root->grab().save(QString(picture).replace(QStringLiteral(".png"), QStringLiteral("-docked.png")));
            window->action("dock")->trigger();
            window->activateWindow();
            QTRY_VERIFY(window->isActiveWindow());
        }

        // Ctrl+W closes the tab the focus is not in a session of, and its
        // session ends at the server.
        const QString closed = QStringLiteral("Closed socket");
        const qsizetype closed_before = server_->log().count(closed);
        tabs->tabBar()->setFocus();
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(tabs->count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(server_->log().count(closed) > closed_before, 10000);
        QCOMPARE(tabs->tabText(0), QStringLiteral("127.0.0.1:%1 · 已连接").arg(server_->port));
        tabs->tabCloseRequested(0);
        QCOMPARE(tabs->count(), 0);
        QVERIFY(!window->isVisible());
    }
};

QTEST_MAIN(TestSessionTabs)
#include "test_session_tabs.moc"
