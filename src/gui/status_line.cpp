/*
 * Keeps the whole message as the label's text and paints an elided copy of it, so the tooltip and
 * the width test work from text that was never cut. show_message() feeds both the label and the
 * list of recent messages, and a left click turns that list into a menu whose entries copy a
 * message to the clipboard.
 */
#include "gui/status_line.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

StatusLine::StatusLine(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setToolTip(QStringLiteral("单击查看最近的消息"));
}

void StatusLine::show_message(const QString &text)
{
    setText(text);
    // An empty text clears the line without an entry. Only a repeat of the newest message is
    // dropped: A, A, B, A is kept as A, B, A.
    if (text.isEmpty() || recent_.value(0) == text)
        return;
    recent_.prepend(text);
    if (recent_.size() > kRecentCount)
        recent_.removeLast();
}

bool StatusLine::cut_short() const
{
    // The same width paintEvent() gives the text; the two must stay in step, or the tooltip would
    // disagree with what is painted.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

QSize StatusLine::minimumSizeHint() const
{
    // The text is cut, not the window widened.
    return {frameWidth() * 2, QLabel::minimumSizeHint().height()};
}

QSize StatusLine::sizeHint() const
{
    return minimumSizeHint();
}

bool StatusLine::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && cut_short()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    // QLabel's own painting would draw the uncut text as well.
    QFrame::paintEvent(event); // the frame; the text, cut to fit, below
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), 0, -margin(), 0);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

void StatusLine::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || recent_.isEmpty())
        return QLabel::mousePressEvent(event);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSection(QStringLiteral("最近的消息（单击复制）"));
    for (const QString &message : std::as_const(recent_)) {
        QAction *action = menu->addAction(fontMetrics().elidedText(message, Qt::ElideMiddle, 600));
        action->setToolTip(message);
        // Captures a copy, since recent_ may change while the menu is open.
        QObject::connect(action, &QAction::triggered, this, [message] { QGuiApplication::clipboard()->setText(message); });
    }
    menu->popup(mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
}
