#include "gui/group_filter_box.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>

namespace {

bool steps_through_list(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

GroupFilterBox::GroupFilterBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // A completer would turn typing into choices as well.
    setCompleter(nullptr);
    QObject::connect(this, &QComboBox::activated, this, [this](int) {
        if (!choice_pending_)
            return; // typed text confirmed with Return or by leaving the box
        choice_pending_ = false;
        emit chosen_from_list();
    });
    QObject::connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
        if (stepping_)
            emit chosen_from_list();
    });
}

void GroupFilterBox::showPopup()
{
    popup_open_ = true;
    QComboBox::showPopup();
}

void GroupFilterBox::hidePopup()
{
    const bool was_open = popup_open_;
    popup_open_ = false;
    QComboBox::hidePopup();
    if (!was_open)
        return;
    // A pick from the list is reported right after the popup closes; a popup
    // closed without one leaves nothing pending past this event.
    choice_pending_ = true;
    QTimer::singleShot(0, this, [this] { choice_pending_ = false; });
}

void GroupFilterBox::keyPressEvent(QKeyEvent *event)
{
    // Return also moves the index when the typed text names a group: only
    // the stepping keys count as a choice.
    stepping_ = steps_through_list(event);
    QComboBox::keyPressEvent(event);
    stepping_ = false;
}

void GroupFilterBox::wheelEvent(QWheelEvent *event)
{
    stepping_ = true;
    QComboBox::wheelEvent(event);
    stepping_ = false;
}
