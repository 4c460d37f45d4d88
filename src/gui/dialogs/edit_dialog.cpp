#include "gui/dialogs/edit_dialog.h"

#include "gui/dialogs/connection_options_box.h"
#include "gui/dialogs/widget_metrics.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

EditDialog::EditDialog(QWidget *parent, ServerBook::RecordId record_id,
                       const Initial &initial)
    : QDialog(parent), record_id_(record_id), old_ip_(initial.record.ip),
      old_port_(initial.record.port), old_password_(initial.password)
{
    setObjectName(QStringLiteral("edit_dialog"));
    setWindowTitle(QStringLiteral("修改服务器信息"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setFont(parent->font());

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);

    int row = 0;
    const auto add_label = [&](const QString &text, Qt::Alignment alignment) {
        auto *label = new QLabel(text, this);
        grid->addWidget(label, row, 0, alignment);
        return label;
    };
    const auto add_entry = [&](const QString &label_text, const QString &text, const char *name) {
        QLabel *label = add_label(label_text, Qt::AlignRight | Qt::AlignVCenter);
        auto *entry = new QLineEdit(text, this);
        entry->setObjectName(QLatin1String(name));
        entry->setAccessibleName(label_text);
        entry->setFixedWidth(char_width(entry, 25) + 10);
        label->setBuddy(entry);
        grid->addWidget(entry, row++, 1, Qt::AlignLeft);
        return entry;
    };

    ip_entry = add_entry(QStringLiteral("IP地址:"), initial.record.ip, "ip_entry");
    port_entry = add_entry(QStringLiteral("端口:"), initial.record.port, "port_entry");
    username_entry = add_entry(QStringLiteral("登录账号:"), initial.record.username, "username_entry");
    password_entry = add_entry(QStringLiteral("密码:"), initial.password, "password_entry");
    password_entry->setEchoMode(QLineEdit::Password);

    QLabel *remark_label = add_label(QStringLiteral("备注:"), Qt::AlignRight | Qt::AlignTop);
    remark_text = new QPlainTextEdit(initial.record.remark, this);
    remark_text->setObjectName(QStringLiteral("remark_text"));
    remark_text->setAccessibleName(remark_label->text());
    remark_text->setTabChangesFocus(true);
    remark_text->setFixedSize(char_width(remark_text, 20) + 16, remark_text->fontMetrics().lineSpacing() * 3 + 12);
    remark_label->setBuddy(remark_text);
    grid->addWidget(remark_text, row++, 1, Qt::AlignLeft);

    QLabel *group_label = add_label(QStringLiteral("分组:"), Qt::AlignRight | Qt::AlignVCenter);
    group_combobox = new QComboBox(this);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setAccessibleName(group_label->text());
    group_combobox->setEditable(true);
    group_combobox->setInsertPolicy(QComboBox::NoInsert);
    group_combobox->setFixedWidth(char_width(group_combobox, 22) + 30);
    group_combobox->addItems(initial.groups);
    group_combobox->setCurrentText(initial.record.group);
    group_label->setBuddy(group_combobox);
    grid->addWidget(group_combobox, row++, 1, Qt::AlignLeft);

    // The server's own connection settings: a part that opens above the
    // save button, from a button beside it, so that the dialog without it
    // is as it always was.
    options_box = new ConnectionOptionsBox(this, ConnectionOptionsBox::Mode::OneServer);
    options_box->show_settings(read_connection_settings(initial.record.settings));
    grid->addWidget(options_box, row++, 0, 1, 2);

    save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setObjectName(QStringLiteral("save_button"));
    save_button->setAccessibleName(save_button->text());
    save_button->setMinimumWidth(char_width(save_button, 10) + 12);
    save_button->setAutoDefault(false);
    grid->addWidget(save_button, row, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowMinimumHeight(row, save_button->sizeHint().height() + 10);

    options_toggle = new QToolButton(this);
    options_toggle->setObjectName(QStringLiteral("options_toggle"));
    options_toggle->setText(QStringLiteral("连接选项"));
    options_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    options_toggle->setAutoRaise(true);
    options_toggle->setCheckable(true);
    grid->addWidget(options_toggle, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    const auto show_options = [this, grid](bool shown) {
        options_toggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        options_box->setVisible(shown);
        // The wider part widens the fields' column, not the labels': the
        // fields stay beside their labels.
        grid->setColumnStretch(1, shown ? 1 : 0);
        if (layout())
            layout()->activate();
        // Grows to show the part, and goes back to the plain size without it.
        resize(shown ? size().expandedTo(sizeHint()) : QSize(kPlainWidth, kPlainHeight).expandedTo(minimumSizeHint()));
    };
    connect(options_toggle, &QToolButton::toggled, this, show_options);
    options_toggle->setChecked(!initial.record.settings.isEmpty());
    show_options(options_toggle->isChecked());
    grid->setRowStretch(row + 1, 1);
}
