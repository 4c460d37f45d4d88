/*
 * Offers the existing groups in a combo box and emits chosen with the one picked. The ids of the
 * rows it was opened for are kept unchanged in records_, so the receiver can act on those even if
 * the selection has moved since. Confirming only emits the signal; closing is left to the receiver
 * or the cancel button.
 */
#include "gui/dialogs/group_chooser.h"

#include "gui/dialogs/widget_metrics.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Has no parent, so no parent deletes it and the font has to be handed in.
GroupChooser::GroupChooser(const QStringList &groups, QList<ServerBook::RecordId> records, const QFont &font)
    : QDialog(nullptr), records_(std::move(records))
{
    setObjectName(QStringLiteral("group_chooser"));
    setWindowTitle(QStringLiteral("选择目标分组"));
    // Closing frees the dialog, so a plain pointer to it is no longer valid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(font);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    auto *label = new QLabel(QStringLiteral("请选择目标分组:"), this);
    label->setAccessibleName(label->text());
    layout->addWidget(label);
    layout->addSpacing(4 + 4);

    group_combobox = new QComboBox(this);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setAccessibleName(label->text());
    group_combobox->setEditable(false);
    group_combobox->addItems(groups);
    // Without groups no item is current, and the confirm button would then emit an empty name.
    group_combobox->setCurrentIndex(groups.isEmpty() ? -1 : 0);
    // Measured on the dialog, whose font was set above; setting the font later would leave the
    // widths fitted to another one.
    group_combobox->setMinimumWidth(char_width(this, 30) + 30);
    label->setBuddy(group_combobox);
    layout->addWidget(group_combobox);
    layout->addSpacing(4 + 8);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    ok_button = new QPushButton(QStringLiteral("确定"), this);
    ok_button->setObjectName(QStringLiteral("ok_button"));
    cancel_button = new QPushButton(QStringLiteral("取消"), this);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    for (QPushButton *button : {ok_button, cancel_button}) {
        button->setAccessibleName(button->text());
        button->setMinimumWidth(char_width(this, 10) + 12);
        // Enter in the combo box presses neither button.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    QObject::connect(cancel_button, &QPushButton::clicked, this, &QDialog::close);
    QObject::connect(ok_button, &QPushButton::clicked, this, [this] { emit chosen(group_combobox->currentText()); });
}

QWidget *GroupChooser::first_focus() const
{
    return group_combobox;
}
