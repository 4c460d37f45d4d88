/*
 * Builds the quick-connect box and gives the window access to what it holds. The constructor sets
 * a row of four fields above a row of options, and ties the button and the Return key to the one
 * action it is given; the form makes no connection itself. The widgets are the only state: the
 * getters read them at the moment of the call. show_server() writes into the same fields the user
 * types in, so a picked server replaces what stood there and is then read back like typed input.
 */
#include "gui/quick_connect_form.h"

#include "core/launch/session_file.h"
#include "core/model/server_rules.h"
#include "gui/address_split.h"
#include "gui/dialogs/widget_metrics.h"
#include "gui/window_buttons.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

QuickConnectForm::QuickConnectForm(QAction *connect, std::chrono::milliseconds paste_split_delay, QWidget *parent)
    : QGroupBox(QStringLiteral("快速连接"), parent)
{
    // Gives screen readers the box's title as its name.
    setAccessibleName(title());
    auto *quick_layout = new QVBoxLayout(this);
    quick_layout->setContentsMargins(10, 8, 10, 8);
    quick_layout->setSpacing(5);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(0);
    quick_layout->addLayout(fields);
    // Makes a label and its entry, adds both to the row and returns the entry for the member that
    // keeps it. The label's text also serves as the entry's accessible name, and the width follows
    // the entry's own font, plus 10 pixels.
    const auto add_field = [&](const QString &label_text, int chars, const QString &initial, const char *name) {
        auto *label = new QLabel(label_text, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setContentsMargins(5, 5, 2, 5);
        auto *entry = new QLineEdit(initial, this);
        entry->setObjectName(QLatin1String(name));
        entry->setFixedWidth(char_width(entry, chars) + 10);
        entry->setAccessibleName(label_text);
        label->setBuddy(entry);
        fields->addWidget(label);
        fields->addSpacing(2);
        fields->addWidget(entry, 0, Qt::AlignLeft);
        fields->addSpacing(5);
        // Return in any field connects.
        QObject::connect(entry, &QLineEdit::returnPressed, connect, &QAction::trigger);
        return entry;
    };
    // The address and password start empty, while port and user name start with the same defaults
    // that values() falls back to.
    ip_entry_ = add_field(QStringLiteral("IP地址:"), 15, {}, "ip_entry");
    port_entry_ = add_field(QStringLiteral("端口:"), 8, server_default::port, "port_entry");
    username_entry_ = add_field(QStringLiteral("用户名:"), 15, server_default::username, "username_entry");
    password_entry_ = add_field(QStringLiteral("密码:"), 15, {}, "password_entry");
    // Set once here, so a password filled in by show_server() is masked as well.
    password_entry_->setEchoMode(QLineEdit::Password);
    fields->addStretch(1);
    // Comes after the fields because it works on both entries.
    new AddressSplit(ip_entry_, port_entry_, paste_split_delay);

    auto *options_row = new QHBoxLayout;
    options_row->setSpacing(0);
    quick_layout->addLayout(options_row);
    auto *connect_button = make_button(QStringLiteral("连接"), 10, this);
    connect_button->setObjectName(QStringLiteral("connect_button"));
    bind_button(connect_button, connect);
    options_row->addSpacing(5);
    options_row->addWidget(connect_button);
    options_row->addSpacing(5 + 20);
    local_disk_check_ = new QCheckBox(QStringLiteral("连接本地磁盘"), this);
    local_disk_check_->setObjectName(QStringLiteral("local_disk_check"));
    local_disk_check_->setChecked(false);
    save_credentials_check_ = new QCheckBox(QStringLiteral("保存凭据"), this);
    save_credentials_check_->setObjectName(QStringLiteral("save_credentials_check"));
    save_credentials_check_->setChecked(true);
    for (QCheckBox *check : {local_disk_check_, save_credentials_check_}) {
        check->setAccessibleName(check->text());
        options_row->addSpacing(5);
        options_row->addWidget(check);
        options_row->addSpacing(5);
    }
    options_row->addSpacing(20);
    auto *res_label = new QLabel(QStringLiteral("分辨率:"), this);
    res_label->setAccessibleName(res_label->text());
    options_row->addWidget(res_label);
    options_row->addSpacing(5);
    // A button group is exclusive by default, so checking one resolution unchecks the others, and
    // resolution() can ask it for the checked one.
    res_buttons_ = new QButtonGroup(this);
    res_buttons_->setObjectName(QStringLiteral("res_buttons"));
    for (const QString &choice : resolution_choice::all) {
        // The caption doubles as the value: resolution() returns the checked button's text, so a
        // caption must stay exactly a member of resolution_choice::all.
        auto *radio = new QRadioButton(choice, this);
        radio->setObjectName(QStringLiteral("res_") + choice);
        radio->setAccessibleName(choice);
        // Checks just the full-screen choice, the same one resolution() falls back to.
        radio->setChecked(choice == resolution_choice::full_screen);
        res_buttons_->addButton(radio);
        options_row->addSpacing(2);
        options_row->addWidget(radio);
        options_row->addSpacing(2);
    }
    options_row->addStretch(1);
}

QuickConnectForm::Values QuickConnectForm::values() const
{
    Values form{ip_entry_->text().trimmed(), port_entry_->text().trimmed(), username_entry_->text().trimmed(),
                password_entry_->text().trimmed()};
    // Tested after the trimming, so a port of blanks only counts as empty and becomes the default.
    // An empty address or password gets no default and is returned empty, for the caller to deal
    // with.
    if (form.port.isEmpty())
        form.port = server_default::port;
    if (form.username.isEmpty())
        form.username = server_default::username;
    return form;
}

bool QuickConnectForm::local_disk() const
{
    return local_disk_check_->isChecked();
}

bool QuickConnectForm::save_credentials() const
{
    return save_credentials_check_->isChecked();
}

QString QuickConnectForm::resolution() const
{
    // Null when no button is checked, hence the fallback to full screen.
    QAbstractButton *checked = res_buttons_->checkedButton();
    return checked ? checked->text() : resolution_choice::full_screen;
}

// All four fields are overwritten, also by empty strings, so nothing of the server shown before
// remains; the options row is not touched. An empty port or user name is shown empty here and gets
// its default only in values().
void QuickConnectForm::show_server(const QString &ip, const QString &port, const QString &username,
                                   const QString &password)
{
    ip_entry_->setText(ip);
    port_entry_->setText(port);
    username_entry_->setText(username);
    password_entry_->setText(password);
}

void QuickConnectForm::clear_password()
{
    // Leaves the other three fields as they are.
    password_entry_->clear();
}
