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
        if (popup_open_)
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
    QComboBox::hidePopup();
    // The choice that closed the popup is reported right after this returns.
    QTimer::singleShot(0, this, [this] { popup_open_ = false; });
}
