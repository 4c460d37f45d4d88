/*
 * Shows one remote session's picture in a widget and turns Qt's key, mouse and wheel events into
 * the codes and flags the session sends. Pictures and pointer shapes come in through signals and
 * are kept here, so painting and the mapping of mouse positions use the same picture_ and
 * picture_area(). Key events pass through send_key(), which records in held_ what is down, and
 * focusOutEvent() releases it. The session is held by a QPointer and may vanish first, hence the
 * null checks before it is used.
 */
#include "gui/session_view.h"

#include "core/session/remote_session.h"
#include "core/session/scan_codes.h"

#include <QCursor>
#include <QFocusEvent>
#include <QPixmap>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>


SessionView::SessionView(RemoteSession *session, QWidget *parent) : QWidget(parent), session_(session)
{
    // A session that draws itself gets a native window of its own to draw
    // in; the system hands it its clicks and keys there.
    if (session->draws_itself())
        setAttribute(Qt::WA_NativeWindow);
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, moves arrive only while a button is down, and the server's pointer would
    // not follow a plain hover.
    setMouseTracking(true);
    // Qt then erases nothing before a paint, so paintEvent() has to cover the whole widget, black
    // borders included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false); // keys, never composed text
    QObject::connect(session, &RemoteSession::picture_changed, this, [this] {
        picture_ = session_->picture();
        // update() only queues a repaint: several pictures arriving before the next paint cost one
        // drawing.
        update();
    });
    // The server's pointer over its desktop.
    QObject::connect(session, &RemoteSession::pointer_changed, this,
                     [this](const QImage &shape, QPoint hot_spot, bool hidden) {
                         // Hidden is tested first, so it wins whatever shape comes with it; a null
                         // shape brings back the ordinary pointer.
                         if (hidden)
                             setCursor(Qt::BlankCursor);
                         else if (shape.isNull())
                             unsetCursor();
                         else
                             setCursor(QCursor(QPixmap::fromImage(shape), hot_spot.x(), hot_spot.y()));
                     });
    again_ = new QPushButton(QStringLiteral("重新连接"), this);
    again_->setObjectName(QStringLiteral("reconnect_button"));
    again_->setFocusPolicy(Qt::StrongFocus);
    again_->hide();
    QObject::connect(again_, &QPushButton::clicked, this, [this] {
        // Hidden before start(), so that a state reported during the call can bring the button
        // back.
        show_ended(false);
        if (session_)
            session_->start();
    });
    QObject::connect(session, &RemoteSession::state_changed, this, [this](RemoteSession::State state) {
        show_ended(state == RemoteSession::State::Disconnected || state == RemoteSession::State::Failed);
    });
}

void SessionView::show_ended(bool ended)
{
    again_->setVisible(ended);
    if (ended) {
        again_->adjustSize();
        again_->move((width() - again_->width()) / 2, (height() - again_->height()) / 2);
        again_->raise();
    }
}

void SessionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A tab is shown again each time it is selected, but the session gets the window once. winId()
    // creates the native window if there is none yet.
    if (session_ && session_->draws_itself() && !given_window_) {
        given_window_ = true;
        session_->show_in(quintptr(winId()), size());
    }
}

void SessionView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (session_)
        session_->focus();
}

void SessionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (session_)
        session_->resize(size());
    if (again_->isVisible())
        show_ended(true);
}

QRect SessionView::picture_area() const
{
    if (picture_.isNull())
        return {};
    // A 1600x900 picture in an 800x600 widget becomes 800x450 at (0, 75), with black bars of 75
    // above and below.
    const QSize shown = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void SessionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(picture_area(), picture_);
    }
}

bool SessionView::event(QEvent *event)
{
    // With the focus here, the window's own shortcuts (Ctrl+W, Ctrl+Tab)
    // are the server's keys.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the combination as an ordinary key press.
        // Ctrl+Alt+Enter therefore also arrives in keyPressEvent(), which has to recognise it
        // itself.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool SessionView::focusNextPrevChild(bool)
{
    return false; // Tab is the server's too
}

void SessionView::send_key(QKeyEvent *event, bool down)
{
    // A held key repeats as further key downs, as on a PC keyboard.
    if (!session_ || (!down && event->isAutoRepeat()))
        return;
    // The physical key is tried first, then Qt's key value; a key that neither table knows is
    // dropped.
    std::optional<quint16> code = scan_codes::from_x11_keycode(event->nativeScanCode());
    if (!code)
        code = scan_codes::from_qt_key(event->key());
    if (!code)
        return;
    // held_ is a set, so the repeated downs of a held key leave one entry and one release clears
    // it.
    if (down)
        held_.insert(*code);
    else
        held_.remove(*code);
    session_->send_key(*code, down);
}

namespace {

bool is_full_screen_key(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::AltModifier;
    // The mask lets further modifiers through: the number pad's Enter comes with KeypadModifier
    // and would fail a plain comparison.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & both) == both;
}

} // namespace

void SessionView::keyPressEvent(QKeyEvent *event)
{
    if (is_full_screen_key(event)) {
        // Repeats are swallowed, or holding the keys would flip full screen back and forth.
        if (!event->isAutoRepeat())
            emit full_screen_asked();
        return;
    }
    send_key(event, true);
}

void SessionView::keyReleaseEvent(QKeyEvent *event)
{
    if (is_full_screen_key(event))
        return;
    send_key(event, false);
}

void SessionView::focusOutEvent(QFocusEvent *event)
{
    // No key stays down on the server once the keys go elsewhere.
    if (session_) {
        // After Alt+Tab the release of Alt goes to another window, and the server would keep Alt
        // down. This calls the session directly, as this class's send_key() would change held_
        // during the loop.
        for (quint16 code : std::as_const(held_))
            session_->send_key(code, false);
    }
    held_.clear();
    QWidget::focusOutEvent(event);
}

std::optional<QPoint> SessionView::on_desktop(QPointF at) const
{
    const QRect area = picture_area();
    if (area.isEmpty() || !area.contains(at.toPoint()))
        return std::nullopt;
    // With the 800x450 area at (0, 75) of a 1600x900 picture, the point (400, 300) becomes (800,
    // 450).
    return QPoint(int((at.x() - area.x()) * picture_.width() / area.width()),
                  int((at.y() - area.y()) * picture_.height() / area.height()));
}

void SessionView::mouseMoveEvent(QMouseEvent *event)
{
    if (const std::optional<QPoint> at = on_desktop(event->position()); at && session_ && hasFocus())
        session_->send_pointer(pointer_flags::kMove, *at);
}

void SessionView::send_button(QMouseEvent *event, bool down)
{
    const std::optional<QPoint> at = on_desktop(event->position());
    if (!at || !session_)
        return;
    quint16 button = 0;
    switch (event->button()) {
    case Qt::LeftButton: button = pointer_flags::kButton1; break;
    case Qt::RightButton: button = pointer_flags::kButton2; break;
    case Qt::MiddleButton: button = pointer_flags::kButton3; break;
    default: return;
    }
    // A button flag without kDown is its release.
    session_->send_pointer(button | (down ? pointer_flags::kDown : 0), *at);
}

void SessionView::mousePressEvent(QMouseEvent *event)
{
    // A click into a session gives it the keys, as a window manager's
    // click-to-focus would, also where there is none.
    activateWindow();
    // The focus is taken even for a click on the black borders, where send_button() sends nothing.
    setFocus(Qt::MouseFocusReason);
    send_button(event, true);
}

void SessionView::mouseReleaseEvent(QMouseEvent *event)
{
    send_button(event, false);
}

void SessionView::wheelEvent(QWheelEvent *event)
{
    const std::optional<QPoint> at = on_desktop(event->position());
    if (!at || !session_ || !hasFocus())
        return;
    const int steps = event->angleDelta().y();
    // A purely horizontal scroll has no vertical part and is not sent.
    if (steps == 0)
        return;
    // RDP's wheel: a rotation of up to 255 in the low bits, negative marked.
    const quint16 amount = quint16(std::min(std::abs(steps), 255));
    // Down by 120 gives 0x100 - 120 = 136 in the low byte plus the negative flag; up by 120 gives
    // plain 120. A turn of 300 is cut to 255.
    const quint16 rotation = steps < 0 ? quint16(pointer_flags::kWheelNegative | ((0x100 - amount) & 0xFF)) : amount;
    session_->send_pointer(pointer_flags::kWheel | rotation, *at);
}
