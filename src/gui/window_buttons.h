#pragma once

// The window's push buttons and the actions they stand for.
#include "gui/dialogs/widget_metrics.h"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QString>

inline const QString kDefaultFontFamily = QStringLiteral("Microsoft YaHei UI");

inline QPushButton *make_button(const QString &text, int chars, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setMinimumWidth(char_width(button, chars) + 12);
    return button;
}

// A button of the window and the action it runs.
struct ListButton
{
    const char *name;
    QAction *action;
};

// A button that stands for an action: a click triggers it, and it is enabled
// when the action is.
inline void bind_button(QAbstractButton *button, QAction *action)
{
    button->setText(action->text());
    button->setAccessibleName(action->text());
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
}
