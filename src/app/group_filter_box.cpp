#include "group_filter_box.h"

#include <QTimer>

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
