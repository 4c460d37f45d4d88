/*
 * Asks which servers to export and whether to include their passwords, and reports the answer
 * through export_requested. Ticking the password box first goes through the caller's
 * agree_to_passwords, so a tick that stays has been agreed to. The dialog writes no file, and the
 * export button does not close it.
 */
#include "gui/dialogs/export_dialog.h"
#include "gui/dialogs/dialog_frame.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

ExportDialog::ExportDialog(QWidget *parent, qsizetype shown, qsizetype selected,
                           std::function<bool()> agree_to_passwords)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("export_dialog"));
    frame_dialog(this, QStringLiteral("导出服务器"), parent);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    // The two radio buttons share this dialog as parent, which makes them exclusive without a
    // button group: checking one clears the other.
    shown_radio = new QRadioButton(QStringLiteral("列表中显示的 %1 台服务器").arg(shown), this);
    shown_radio->setObjectName(QStringLiteral("shown_radio"));
    selected_radio = new QRadioButton(QStringLiteral("选中的 %1 台服务器").arg(selected), this);
    selected_radio->setObjectName(QStringLiteral("selected_radio"));
    // With nothing selected this choice is closed. The starting choice below is the shown rows for
    // 0 or 1 selected, and the selected rows from 2 up.
    selected_radio->setEnabled(selected > 0);
    // One selected row is most often just the last one clicked.
    (selected > 1 ? selected_radio : shown_radio)->setChecked(true);
    layout->addWidget(shown_radio);
    layout->addWidget(selected_radio);

    passwords_check = new QCheckBox(QStringLiteral("包含密码（明文）"), this);
    passwords_check->setObjectName(QStringLiteral("passwords_check"));
    passwords_check->setAccessibleName(passwords_check->text());
    layout->addSpacing(4);
    layout->addWidget(passwords_check);
    auto *hint = new QLabel(QStringLiteral("导出为 CSV 表格（UTF-8），可用电子表格程序打开，也可再导入。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    export_button = new QPushButton(QStringLiteral("导出…"), this);
    export_button->setObjectName(QStringLiteral("export_button"));
    export_button->setDefault(true);
    export_button->setEnabled(shown > 0 || selected > 0);
    cancel_button = new QPushButton(QStringLiteral("取消"), this);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    buttons->addWidget(export_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    QObject::connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // The callback is moved into the connection and lives as long as it does. It has to be
    // callable, as calling an empty std::function throws.
    QObject::connect(passwords_check, &QCheckBox::toggled, this, [this, agree = std::move(agree_to_passwords)](bool on) {
        // Unticking here emits toggled again, with `on` false; testing `on` first ends that second
        // call without asking again.
        if (on && !agree())
            passwords_check->setChecked(false);
    });
    // Both answers are read at the click, so they are the ones on screen at that moment.
    QObject::connect(export_button, &QPushButton::clicked, this,
                     [this] { emit export_requested(selected_radio->isChecked(), passwords_check->isChecked()); });
}

QWidget *ExportDialog::first_focus() const
{
    return export_button;
}
