// The session window with a stand-in session that records what it is given:
// its commands, the keys it keeps from the server, the certificate's
// answers, and the place it remembers. The same on every platform.
#include "gui/session_view.h"
#include "gui/session_window.h"
#include "support/scripted_dialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

class RecordingSession final : public RemoteSession
{
public:
    struct Key
    {
        quint16 code;
        bool down;
        bool operator==(const Key &) const = default;
    };
    QList<Key> keys;
    QList<CertificateAnswer> answers;
    int closed = 0;
    State state_ = State::Connecting;

    void start() override
    {
        state_ = State::Connected;
        emit state_changed(state_, {});
    }
    State state() const override { return state_; }
    QImage picture() const override
    {
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return picture;
    }
    void send_key(quint16 code, bool down) override { keys.append({code, down}); }
    void send_pointer(quint16, QPoint) override {}
    void answer_certificate(CertificateAnswer answer) override { answers.append(answer); }
    void close() override { ++closed; }
};

} // namespace

class TestSessionWindow final : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs_;

    // A window with one recording session, shown.
    std::pair<std::unique_ptr<SessionWindow>, RecordingSession *> open_one(QWidget *main_window = nullptr)
    {
        auto window = std::make_unique<SessionWindow>(dialogs_, main_window);
        auto session = std::make_unique<RecordingSession>();
        RecordingSession *recording = session.get();
        window->open(std::move(session), QStringLiteral("网页服务器"), QStringLiteral("127.0.0.5:3389"));
        return {std::move(window), recording};
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true); // its place is kept apart from the user's
        QCoreApplication::setOrganizationName(QStringLiteral("rsm-tests")); // Windows keeps none without
        QSettings().clear();
    }

    void init() { dialogs_.clear(); }

    // Ctrl+Alt+Enter takes the tab to full screen and back, and never reaches
    // the server; Ctrl+Alt+Del goes as the server's keys.
    void full_screen_and_the_keys_the_window_keeps()
    {
        auto [window, session] = open_one();
        QCOMPARE(window->tabs()->tabText(0), QStringLiteral("网页服务器 · 已连接"));
        auto *view = qobject_cast<SessionView *>(window->tabs()->currentWidget());
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(window->isFullScreen());
        QVERIFY(!window->tabs()->tabBar()->isVisible());
        QVERIFY(window->action("full_screen")->isChecked());
        QTest::keyClick(view, Qt::Key_Enter, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!window->isFullScreen());
        QVERIFY(window->tabs()->tabBar()->isVisible());
        for (const RecordingSession::Key &key : std::as_const(session->keys))
            QVERIFY2(key.code != 0x1C && key.code != 0x11C, "Enter reached the server");

        // The server's pointer is the view's cursor.
        QImage arrow(16, 16, QImage::Format_ARGB32);
        arrow.fill(Qt::red);
        emit session->pointer_changed(arrow, QPoint(2, 3), false);
        QCOMPARE(view->cursor().shape(), Qt::BitmapCursor);
        QCOMPARE(view->cursor().hotSpot(), QPoint(2, 3));
        emit session->pointer_changed({}, {}, true);
        QCOMPARE(view->cursor().shape(), Qt::BlankCursor);
        emit session->pointer_changed({}, {}, false);
        QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);

        session->keys.clear();
        window->action("send_ctrl_alt_del")->trigger();
        using K = RecordingSession::Key;
        QCOMPARE(session->keys,
                 (QList<K>{{0x1D, true}, {0x38, true}, {0x153, true}, {0x153, false}, {0x38, false}, {0x1D, false}}));
    }

    // Asked with three answers; a closed box refuses. A changed certificate
    // is never asked about: the user is told, with both fingerprints.
    void a_certificate_is_the_users_to_accept_once_or_always()
    {
        using Answer = RemoteSession::CertificateAnswer;
        auto [window, session] = open_one();
        RemoteSession::Certificate certificate{QStringLiteral("127.0.0.5"), 3389, QStringLiteral("CN = 127.0.0.5"),
                                               QStringLiteral("CN = 127.0.0.5"), QStringLiteral("aa:bb"), {}};
        dialogs_.choice_answers = {0, 1, 2};
        for (int i = 0; i < 4; ++i)
            emit session->certificate_asked(certificate);
        QCOMPARE(session->answers, (QList<Answer>{Answer::AcceptOnce, Answer::AcceptAlways, Answer::Refuse, Answer::Refuse}));
        QVERIFY(dialogs_.texts("choice").first().contains(QStringLiteral("SHA-256 指纹：aa:bb")));

        certificate.old_fingerprint = QStringLiteral("cc:dd");
        emit session->certificate_changed(certificate);
        QCOMPARE(dialogs_.texts("choice").size(), 4);
        const QString said = dialogs_.texts("error").value(0);
        QVERIFY2(said.contains(QStringLiteral("已拒绝连接")) && said.contains(QStringLiteral("aa:bb"))
                     && said.contains(QStringLiteral("cc:dd")),
                 qPrintable(said));
    }

    // "弹出到独立窗口" ends the tab's session and names its server; the window
    // opens again where it was left.
    void pop_out_and_the_place_kept()
    {
        auto [window, session] = open_one();
        const QPointer<RemoteSession> popping = session;
        QSignalSpy popped(window.get(), &SessionWindow::pop_out_requested);
        window->setGeometry(QRect(120, 90, 700, 500));
        const QRect left = window->geometry();
        window->action("pop_out")->trigger();
        QCOMPARE(popped.size(), 1);
        QCOMPARE(popped.first().first().toString(), QStringLiteral("127.0.0.5:3389"));
        QCOMPARE(window->session_count(), 0);
        QVERIFY(!popping); // ended with its tab
        QVERIFY(!window->isVisible());
        window.reset();

        auto [again, other] = open_one();
        QCOMPARE(again->geometry(), left);
    }

    // Docked, the session window is the main window's right part: the main
    // window grows by as much, its own part keeps its place and size, and
    // gets its width back when the last session goes. The choice is kept.
    void docked_to_the_right_of_the_main_window()
    {
        QMainWindow main;
        auto *own = new QWidget;
        main.setCentralWidget(own);
        main.resize(1000, 650);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QRect own_place = own->geometry();
        const int width = main.width();
        {
            auto [window, session] = open_one(&main);
            QVERIFY(window->isWindow());
            window->action("dock")->trigger();
            QVERIFY(!window->isWindow());
            QVERIFY(main.isAncestorOf(window.get()));
            QTRY_VERIFY(main.width() > width + 400);
            QTRY_COMPARE(own->geometry(), own_place);
            QVERIFY(window->mapTo(&main, QPoint(0, 0)).x() > own_place.right());
            window->action("close_tab")->trigger();
            QTRY_COMPARE(main.width(), width);
            QTRY_COMPARE(own->geometry(), own_place);
        }
        auto [window, session] = open_one(&main); // docked from the start now
        QVERIFY(!window->isWindow());
        QTRY_COMPARE(own->geometry(), own_place);
        QTRY_VERIFY(main.width() > width + 400);
        window->action("dock")->trigger(); // and on its own again
        QVERIFY(window->isWindow());
        QTRY_COMPARE(main.width(), width);
        QCOMPARE(own->geometry(), own_place);
    }
};

QTEST_MAIN(TestSessionWindow)
#include "test_session_window.moc"
