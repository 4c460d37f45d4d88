#include "gui/session_window.h"

#include "gui/dialogs.h"
#include "gui/session_view.h"

#include <QAction>
#include <QCloseEvent>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kGeometrySetting = QStringLiteral("session_window/geometry");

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

SessionWindow::SessionWindow(Dialogs &dialogs, QWidget *parent) : QWidget(parent, Qt::Window), dialogs_(dialogs)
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

    const auto add = [this](const char *name, const QKeySequence &key, auto then) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        QObject::connect(action, &QAction::triggered, this, then);
    };
    add("next_tab", QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
        if (tabs_->count() > 0)
            tabs_->setCurrentIndex((tabs_->currentIndex() + 1) % tabs_->count());
    });
    add("previous_tab", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] {
        if (tabs_->count() > 0)
            tabs_->setCurrentIndex((tabs_->currentIndex() + tabs_->count() - 1) % tabs_->count());
    });
    add("close_tab", QKeySequence(Qt::CTRL | Qt::Key_W), [this] { close_tab(tabs_->currentIndex()); });

    resize(1024, 768);
    restoreGeometry(QSettings().value(kGeometrySetting).toByteArray());
}

SessionWindow::~SessionWindow()
{
    close_all();
}

void SessionWindow::open(std::unique_ptr<RemoteSession> owned, const QString &name)
{
    RemoteSession *session = owned.release();
    auto *view = new SessionView(session, tabs_);
    session->setParent(view); // goes with its tab
    names_.insert(view, name);
    QObject::connect(session, &RemoteSession::state_changed, view,
                     [this, view](RemoteSession::State state, const QString &reason) { show_state(view, state, reason); });
    QObject::connect(session, &RemoteSession::certificate_asked, view,
                     [this, view](const RemoteSession::Certificate &certificate) { ask_about(view, certificate); });
    tabs_->setCurrentIndex(tabs_->addTab(view, name));
    show_state(view, RemoteSession::State::Connecting, {});
    show();
    raise();
    activateWindow();
    session->start();
    emit sessions_changed(session_count());
}

int SessionWindow::session_count() const
{
    return tabs_->count();
}

int SessionWindow::index_of(SessionView *view) const
{
    return tabs_->indexOf(view);
}

void SessionWindow::show_state(SessionView *view, RemoteSession::State state, const QString &reason)
{
    const int index = index_of(view);
    if (index < 0)
        return;
    const QString text = names_.value(view) + QStringLiteral(" · ") + state_word(state, reason);
    tabs_->setTabText(index, text);
    tabs_->setTabToolTip(index, text);
}

void SessionWindow::ask_about(SessionView *view, const RemoteSession::Certificate &certificate)
{
    RemoteSession *session = view->session();
    if (!session)
        return;
    // Never taken silently: shown, and the user decides for this connection.
    const QString text =
        certificate.old_fingerprint.isEmpty()
            ? QStringLiteral("无法验证 %1:%2 的证书。\n\n主题：%3\n颁发者：%4\nSHA-256 指纹：%5\n\n只有确认这是该服务器的证书时才选“是”。要继续连接吗？")
                  .arg(certificate.host)
                  .arg(certificate.port)
                  .arg(certificate.subject, certificate.issuer, certificate.fingerprint)
            : QStringLiteral("%1:%2 的证书与上次不同。\n\n新的 SHA-256 指纹：%3\n上次的指纹：%4\n\n这可能表示有人冒充该服务器。要继续连接吗？")
                  .arg(certificate.host)
                  .arg(certificate.port)
                  .arg(certificate.fingerprint, certificate.old_fingerprint);
    const bool accepted = dialogs_.ask_yes_no(this, text);
    session->answer_certificate(accepted ? RemoteSession::CertificateAnswer::AcceptOnce
                                         : RemoteSession::CertificateAnswer::Refuse);
}

void SessionWindow::close_tab(int index)
{
    auto *view = qobject_cast<SessionView *>(tabs_->widget(index));
    if (!view)
        return;
    if (RemoteSession *session = view->session())
        session->close();
    names_.remove(view);
    tabs_->removeTab(index);
    delete view; // and its session, whose engine ends
    emit sessions_changed(session_count());
    if (tabs_->count() == 0)
        hide();
}

void SessionWindow::close_all()
{
    while (tabs_->count() > 0)
        close_tab(tabs_->count() - 1);
}

void SessionWindow::closeEvent(QCloseEvent *event)
{
    if (tabs_->count() > 0
        && !dialogs_.ask_yes_no(this, QStringLiteral("关闭会话窗口将断开其中的 %1 个会话。要关闭吗？").arg(tabs_->count()))) {
        event->ignore();
        return;
    }
    QSettings().setValue(kGeometrySetting, saveGeometry());
    close_all();
    QWidget::closeEvent(event);
}
