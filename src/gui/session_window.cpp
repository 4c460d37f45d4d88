/*
 * Keeps the open sessions as tabs in a widget that is either a window of its own, full screen, or
 * docked at the right of the main window. open() gives each session to a SessionView, whose
 * signals then drive the tab's label and the certificate dialogs; close_tab() ends both. The
 * commands are QActions looked up by object name and shared by shortcuts, button and tab menu.
 * present() and put_away() show or hide the widget in whichever form it has, and docked_,
 * host_grown_ and dock_after_full_screen_ record that form, so the order in which they change
 * matters.
 */
#include "gui/session_window.h"

#include "gui/dialogs.h"
#include "gui/session_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// What a tab's menu and the "会话" button hold, in their order.
const char *const kTabCommands[] = {"full_screen", "pop_out", "send_ctrl_alt_del", "close_tab"};

// Written only while this is a window of its own: on hiding, on docking and on going full screen.
const QString kGeometrySetting = QStringLiteral("session_window/geometry");
// The user's choice, written only by the dock action; leaving the dock for full screen does not
// change it.
const QString kDockedSetting = QStringLiteral("session_window/docked");
const QString kDockedWidthSetting = QStringLiteral("session_window/docked_width");

QString state_word(RemoteSession::State state, const QString &reason)
{
    switch (state) {
    case RemoteSession::State::Connecting:
        return QStringLiteral("连接中");
    case RemoteSession::State::Connected:
        return QStringLiteral("已连接");
    case RemoteSession::State::Disconnected:
    case RemoteSession::State::Failed:
        return reason.isEmpty() ? QStringLiteral("已断开") : QStringLiteral("已断开：%1").arg(reason);
    }
    return {};
}

} // namespace

// With a parent that is no QMainWindow host_ is null: the dock action is disabled and set_docked()
// does nothing.
SessionWindow::SessionWindow(Dialogs &dialogs, QWidget *parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs), host_(qobject_cast<QMainWindow *>(parent))
{
    setObjectName(QStringLiteral("session_window"));
    setWindowTitle(QStringLiteral("会话"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("session_tabs"));
    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    layout->addWidget(tabs_);
    QObject::connect(tabs_, &QTabWidget::tabCloseRequested, this, &SessionWindow::close_tab);

    const auto add = [this](const char *name, const QString &text, const QKeySequence &key, auto then) {
        auto *action = new QAction(text, this);
        // action() finds the command by this name among the direct children, so the names in
        // kTabCommands must match those given here.
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        // The shortcut works while the window containing this widget is active; docked, that is
        // the main window.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        QObject::connect(action, &QAction::triggered, this, then);
        return action;
    };
    add("next_tab", QStringLiteral("下一个会话"), QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
        if (tabs_->count() > 0)
            tabs_->setCurrentIndex((tabs_->currentIndex() + 1) % tabs_->count());
    });
    add("previous_tab", QStringLiteral("上一个会话"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] {
        // Adding the count keeps the left side of % from going negative: from tab 0 of 3, (0 + 3 -
        // 1) % 3 = 2, the last one.
        if (tabs_->count() > 0)
            tabs_->setCurrentIndex((tabs_->currentIndex() + tabs_->count() - 1) % tabs_->count());
    });
    // triggered carries the new checked state. set_full_screen() sets the check mark too, but
    // setChecked() emits no triggered, so it does not call itself again.
    QAction *full = add("full_screen", QStringLiteral("全屏"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Return),
                        [this](bool on) { set_full_screen(on); });
    full->setCheckable(true);
    add("pop_out", QStringLiteral("弹出到独立窗口"), {}, [this] { pop_out(tabs_->currentIndex()); });
    add("send_ctrl_alt_del", QStringLiteral("发送 Ctrl+Alt+Del"), {}, [this] {
        if (SessionView *view = current_view(); view && view->session())
            view->session()->send_ctrl_alt_del();
    });
    add("close_tab", QStringLiteral("关闭会话"), QKeySequence(Qt::CTRL | Qt::Key_W),
        [this] { close_tab(tabs_->currentIndex()); });
    QAction *dock = add("dock", QStringLiteral("停靠在主窗口右侧"), {}, [this](bool on) {
        QSettings().setValue(kDockedSetting, on);
        set_docked(on);
    });
    dock->setCheckable(true);
    dock->setEnabled(host_ != nullptr);

    // The commands on a button beside the tabs and on a tab's own menu.
    auto *commands = new QToolButton(this);
    commands->setObjectName(QStringLiteral("session_commands"));
    commands->setText(QStringLiteral("会话"));
    commands->setPopupMode(QToolButton::InstantPopup);
    commands->setAutoRaise(true);
    auto *menu = new QMenu(commands);
    for (const char *name : kTabCommands)
        menu->addAction(action(name));
    menu->addSeparator();
    menu->addAction(dock);
    commands->setMenu(menu);
    tabs_->setCornerWidget(commands, Qt::TopRightCorner);
    tabs_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tabs_->tabBar(), &QWidget::customContextMenuRequested, this, &SessionWindow::show_menu_at);
    // Also emitted when the last tab goes, which then disables the commands.
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        const bool any = tabs_->count() > 0;
        for (const char *name : kTabCommands)
            action(name)->setEnabled(any);
    });

    // Stays in force when no geometry was saved, as restoreGeometry() rejects an empty array.
    resize(1024, 768);
    restoreGeometry(QSettings().value(kGeometrySetting).toByteArray());
    // Must follow restoreGeometry(): set_docked() saves the current geometry and would otherwise
    // overwrite the stored one with the default size. setChecked() does not trigger the action, so
    // docking is called here.
    if (host_ && QSettings().value(kDockedSetting).toBool()) {
        dock->setChecked(true);
        set_docked(true);
    }
}

SessionWindow::~SessionWindow()
{
    // The main window may be going too: nothing of it is touched now.
    host_ = nullptr;
    dock_ = nullptr;
    close_all();
}

QAction *SessionWindow::action(const char *name) const
{
    return findChild<QAction *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

void SessionWindow::show_menu_at(const QPoint &at)
{
    const int index = tabs_->tabBar()->tabAt(at);
    if (index < 0)
        return;
    // The commands act on the current tab, so the clicked one has to become current before the
    // menu opens.
    tabs_->setCurrentIndex(index);
    QMenu menu(this);
    for (const char *name : kTabCommands)
        menu.addAction(action(name));
    menu.exec(tabs_->tabBar()->mapToGlobal(at));
}

void SessionWindow::open(std::unique_ptr<RemoteSession> owned, const QString &name, const QString &place)
{
    // From here until setParent() nothing owns the session; afterwards the view deletes it.
    RemoteSession *session = owned.release();
    auto *view = new SessionView(session, tabs_);
    session->setParent(view); // goes with its tab
    tab_of_.insert(view, {name, place});
    // The view is the context object, so the connection ends with it and the captured pointer is
    // not used after the tab is gone.
    QObject::connect(session, &RemoteSession::state_changed, view,
                     [this, view](RemoteSession::State state, const QString &reason) { show_state(view, state, reason); });
    QObject::connect(session, &RemoteSession::certificate_asked, view,
                     [this, view](const RemoteSession::Certificate &certificate) { ask_about(view, certificate); });
    QObject::connect(session, &RemoteSession::certificate_changed, this, &SessionWindow::refuse_changed);
    QObject::connect(view, &SessionView::full_screen_asked, this, [this] { action("full_screen")->trigger(); });
    // show_state() needs both the tab and its tab_of_ entry, so it comes after them.
    tabs_->setCurrentIndex(tabs_->addTab(view, name));
    show_state(view, RemoteSession::State::Connecting, {});
    // Before start(), so that the view's showEvent() can first hand a session that draws itself
    // its window. The signals are connected by then as well, and no early state or certificate
    // question is missed.
    present();
    session->start();
    emit sessions_changed(session_count());
}

int SessionWindow::session_count() const
{
    return tabs_->count();
}

SessionView *SessionWindow::current_view() const
{
    return qobject_cast<SessionView *>(tabs_->currentWidget());
}

void SessionWindow::show_state(SessionView *view, RemoteSession::State state, const QString &reason)
{
    // Looked up each time, since the user can drag tabs and their indexes change.
    const int index = tabs_->indexOf(view);
    if (index < 0)
        return;
    // A session "web" that failed with the reason "timeout" reads "web · 已断开：timeout".
    const QString text = tab_of_.value(view).name + QStringLiteral(" · ") + state_word(state, reason);
    tabs_->setTabText(index, text);
    tabs_->setTabToolTip(index, text);
}

void SessionWindow::ask_about(SessionView *view, const RemoteSession::Certificate &certificate)
{
    RemoteSession *session = view->session();
    if (!session)
        return;
    // Never taken silently: shown, and the user decides, for this connection
    // or for good; closing the box refuses.
    const QString text =
        QStringLiteral("无法验证 %1:%2 的证书。\n\n主题：%3\n颁发者：%4\nSHA-256 指纹：%5\n\n只有确认这是该服务器的证书时才接受。")
            .arg(certificate.host)
            .arg(certificate.port)
            .arg(certificate.subject, certificate.issuer, certificate.fingerprint);
    using Answer = RemoteSession::CertificateAnswer;
    // In the order of the button texts below, as the index of the chosen button picks the answer;
    // change both together.
    const Answer answers[] = {Answer::AcceptOnce, Answer::AcceptAlways, Answer::Refuse};
    const int chosen = dialogs_.ask_choice(
        this, text, {QStringLiteral("仅这一次"), QStringLiteral("总是接受此证书"), QStringLiteral("拒绝")});
    session->answer_certificate(answers[qBound(0, chosen, 2)]);
}

void SessionWindow::refuse_changed(const RemoteSession::Certificate &certificate)
{
    // Only informs the user: unlike ask_about(), it sends no answer back to the session.
    dialogs_.show_error(this, QStringLiteral("%1:%2 的证书与之前接受的不同，已拒绝连接。\n\n新的 SHA-256 指纹：%3\n之前接受的指纹：%4\n\n"
                                             "这可能表示有人冒充该服务器。若服务器确实更换了证书，请先向管理员核实新的指纹。")
                                  .arg(certificate.host)
                                  .arg(certificate.port)
                                  .arg(certificate.fingerprint, certificate.old_fingerprint));
}

void SessionWindow::close_tab(int index)
{
    // An index without a tab, such as -1 from currentIndex() when there are none, gives null and
    // ends here.
    auto *view = qobject_cast<SessionView *>(tabs_->widget(index));
    if (!view)
        return;
    // Closed while the tab and its entry still exist, so that a state reported on the way out
    // finds them.
    if (RemoteSession *session = view->session())
        session->close();
    tab_of_.remove(view);
    // removeTab() only takes the page out and does not delete it.
    tabs_->removeTab(index);
    delete view; // and its session, whose engine ends
    emit sessions_changed(session_count());
    if (tabs_->count() == 0) {
        // Full screen is left first. This may dock the widget again, but with no tabs left the
        // dock stays hidden.
        set_full_screen(false);
        put_away();
    }
}

void SessionWindow::pop_out(int index)
{
    auto *view = qobject_cast<SessionView *>(tabs_->widget(index));
    if (!view)
        return;
    // Read before close_tab(), which drops the entry. The running session is not moved: it ends,
    // and only its place is passed on.
    const QString place = tab_of_.value(view).place;
    close_tab(index);
    emit pop_out_requested(place);
}

void SessionWindow::set_full_screen(bool on)
{
    QAction *full = action("full_screen");
    // Keeps the check mark right for calls that do not come from the action, as from close_tab().
    full->setChecked(on);
    if (on == isFullScreen())
        return;
    // Docked, it leaves the dock for the screen and comes back after.
    if (on && docked_) {
        // Only a window of its own can fill the screen. The flag records that docking must be
        // restored on leaving.
        dock_after_full_screen_ = true;
        set_docked(false);
    }
    // The desktop alone, the tabs back with Ctrl+Alt+Enter.
    tabs_->tabBar()->setVisible(!on);
    tabs_->cornerWidget()->setVisible(!on);
    if (on) {
        // Saved now, because hideEvent() saves nothing while full screen.
        QSettings().setValue(kGeometrySetting, saveGeometry());
        showFullScreen();
    } else {
        showNormal();
        // Reads and clears the flag in one step, so a later full screen begun undocked does not
        // end in the dock.
        if (std::exchange(dock_after_full_screen_, false))
            set_docked(true);
    }
}

void SessionWindow::set_docked(bool on)
{
    if (!host_ || on == docked_)
        return;
    const bool shown = tabs_->count() > 0;
    if (on) {
        // Created once and kept; undocking only takes it out of the main window for the next time.
        if (!dock_) {
            dock_ = new QDockWidget(QStringLiteral("会话"), host_);
            dock_->setObjectName(QStringLiteral("session_dock"));
            dock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
            dock_->setAllowedAreas(Qt::RightDockWidgetArea);
        }
        QSettings().setValue(kGeometrySetting, saveGeometry());
        // Set before setWindowFlags(), which hides a visible widget: hideEvent() must already see
        // it as docked, or it would save a geometry in the middle of the change.
        docked_ = true;
        setWindowFlags(Qt::Widget);
        dock_->setWidget(this);
        host_->addDockWidget(Qt::RightDockWidgetArea, dock_);
        // Hidden until grow_host(true) shows it, so that its visibility agrees with host_grown_.
        dock_->hide();
        if (shown)
            present();
    } else {
        // Comes first, while the dock still has its width to store and docked_ is still true, so
        // that the resulting hideEvent() leaves the saved window geometry alone.
        grow_host(false);
        docked_ = false;
        dock_->setWidget(nullptr);
        host_->removeDockWidget(dock_);
        // Makes it a top-level window again, still owned by the main window. The change leaves it
        // hidden, so present() shows it if there are tabs.
        setParent(host_, Qt::Window);
        restoreGeometry(QSettings().value(kGeometrySetting).toByteArray());
        if (shown)
            present();
    }
}

void SessionWindow::present()
{
    if (!docked_) {
        show();
        raise();
        activateWindow();
        return;
    }
    // Changing the window flags hid the widget itself, so showing the dock alone would leave the
    // dock empty.
    show();
    grow_host(true);
}

void SessionWindow::put_away()
{
    // Docked, the dock is hidden rather than this widget, and the main window gets its width back.
    if (docked_)
        grow_host(false);
    else
        hide();
}

void SessionWindow::grow_host(bool grow)
{
    // host_grown_ keeps repeated calls, such as one for each opened tab, from widening the main
    // window again.
    if (!host_ || !dock_ || grow == host_grown_)
        return;
    // The main window grows by the dock (and the separator beside it), so
    // that its own part keeps the size it had; and gives it back.
    const int separator = host_->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, host_);
    // Without a stored width the dock takes 800, and a stored 300 is raised to 480. Shrinking uses
    // the present width, which the user may have dragged, and must read it before the dock is
    // hidden.
    const int width = grow ? qMax(480, QSettings().value(kDockedWidthSetting, 800).toInt()) : dock_->width();
    if (!grow)
        QSettings().setValue(kDockedWidthSetting, width);
    host_grown_ = grow;
    dock_->setVisible(grow);
    if (host_->isMaximized() || host_->isFullScreen())
        return; // the screen is all it has
    if (grow)
        host_->resizeDocks({dock_}, {width}, Qt::Horizontal);
    // With a dock of 800 and a separator of 6, a main window of 1200 grows to 2006; if the dock is
    // then 700 wide, it goes back to 1300.
    host_->resize(host_->width() + (grow ? 1 : -1) * (width + separator), host_->height());
}

void SessionWindow::close_all()
{
    // Ends because each pass removes a tab: open() adds only SessionViews, and close_tab() would
    // leave any other page in place.
    while (tabs_->count() > 0)
        close_tab(tabs_->count() - 1);
}

void SessionWindow::hideEvent(QHideEvent *event)
{
    // Docked, the geometry is only a place inside the dock, of no use for restoring a window.
    if (!isFullScreen() && !docked_)
        QSettings().setValue(kGeometrySetting, saveGeometry());
    QWidget::hideEvent(event);
}

void SessionWindow::closeEvent(QCloseEvent *event)
{
    // An empty window closes without a question; a refusal leaves the window and its sessions as
    // they are.
    if (tabs_->count() > 0
        && !dialogs_.ask_yes_no(this, QStringLiteral("关闭会话窗口将断开其中的 %1 个会话。要关闭吗？").arg(tabs_->count()))) {
        event->ignore();
        return;
    }
    // Closing the last tab also leaves full screen and hides the window through put_away(), before
    // the base class handles the event.
    close_all();
    QWidget::closeEvent(event);
}
