#include "gui/status_line.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QListWidget>
#include <QScreen>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

StatusLine::StatusLine(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setToolTip(QStringLiteral("单击查看最近的消息"));
}

void StatusLine::show_message(const QString &text, const StatusTopic &topic)
{
    setText(text);
    topic_ = topic;
    if (text.isEmpty() || (!recent_.isEmpty() && recent_.first().text == text))
        return;
    recent_.prepend({QDateTime::currentDateTime(), text});
    if (recent_.size() > kRecentCount)
        recent_.removeLast();
}

QStringList StatusLine::recent() const
{
    QStringList texts;
    for (const Said &said : recent_)
        texts.append(said.text);
    return texts;
}

QListWidget *StatusLine::history() const
{
    return history_.data();
}

QStringList StatusLine::recent_lines() const
{
    QStringList lines;
    for (const Said &said : recent_)
        lines.append(said.at.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + said.text);
    return lines;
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
    // A list, not a menu: a menu cuts a long message, a list wraps it.
    auto *list = new QListWidget(this);
    list->setWindowFlags(Qt::Popup);
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->setObjectName(QStringLiteral("status_history"));
    list->setAccessibleName(QStringLiteral("最近的消息"));
    list->setToolTip(QStringLiteral("最近的消息（单击复制）"));
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    const QStringList lines = recent_lines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto *item = new QListWidgetItem(lines.at(i), list);
        item->setData(Qt::UserRole, recent_.at(i).text);
    }
    QObject::connect(list, &QListWidget::itemClicked, list, [list](QListWidgetItem *item) {
        QGuiApplication::clipboard()->setText(item->data(Qt::UserRole).toString());
        list->close();
    });
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 800, 600);
    const int width = std::min(std::max(this->width(), fontMetrics().averageCharWidth() * 60), screen.width() - 20);
    const int height = std::min(fontMetrics().lineSpacing() * 16, screen.height() / 2);
    QPoint at = mapToGlobal(QPoint(0, 0)) - QPoint(0, height);
    at.setX(std::clamp(at.x(), screen.left(), screen.right() - width));
    at.setY(std::max(at.y(), screen.top()));
    list->setGeometry(QRect(at, QSize(width, height)));
    history_ = list;
    list->show();
}
