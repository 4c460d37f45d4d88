/*
 * Builds the form for one server and works out what to save from three states of each field: base_
 * (the value in the list), shown_ (the text the widget held right after it was filled) and the
 * widget's text now. show_field() fills a widget and records shown_, touched() compares against
 * it, and change() lays the touched fields over base_ and checks the result. A credential choice
 * is part of the Settings field, but use_credential() also takes over the account and password
 * entries. Updates from elsewhere move base_ and shown_ together, and only for untouched fields.
 */
#include "gui/dialogs/edit_dialog.h"
#include "gui/dialogs/dialog_frame.h"

#include "core/model/server_rules.h"
#include "gui/address_split.h"
#include "gui/dialogs/connection_options_box.h"
#include "gui/dialogs/widget_metrics.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

EditDialog::EditDialog(QWidget *parent, ServerBook::RecordId record_id, const Initial &initial)
    : QDialog(parent), record_id_(record_id), base_(initial.fields), credentials_(initial.credentials)
{
    setObjectName(QStringLiteral("edit_dialog"));
    frame_dialog(this, QStringLiteral("修改服务器信息"), parent);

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
    // add_label() leaves `row` alone and this advances it, so a label and its entry land in the
    // same grid row.
    const auto add_entry = [&](const QString &label_text, const char *name) {
        QLabel *label = add_label(label_text, Qt::AlignRight | Qt::AlignVCenter);
        auto *entry = new QLineEdit(this);
        entry->setObjectName(QLatin1String(name));
        entry->setAccessibleName(label_text);
        entry->setFixedWidth(char_width(entry, 25) + 10);
        label->setBuddy(entry);
        grid->addWidget(entry, row++, 1, Qt::AlignLeft);
        return entry;
    };

    ip_entry_ = add_entry(QStringLiteral("IP地址:"), "ip_entry");
    port_entry_ = add_entry(QStringLiteral("端口:"), "port_entry");
    username_entry_ = add_entry(QStringLiteral("登录账号:"), "username_entry");
    password_entry_ = add_entry(QStringLiteral("密码:"), "password_entry");
    password_entry_->setEchoMode(QLineEdit::Password);
    // Four entries have been added, so `row` is 4 and row - 2 is 2, the account's row (address 0,
    // port 1, account 2, password 3). An entry added or moved above changes this number.
    add_credential_choice(grid, row - 2);
    new AddressSplit(ip_entry_, port_entry_, initial.paste_split_delay);

    QLabel *remark_label = add_label(QStringLiteral("备注:"), Qt::AlignRight | Qt::AlignTop);
    remark_text_ = new QPlainTextEdit(this);
    remark_text_->setObjectName(QStringLiteral("remark_text"));
    remark_text_->setAccessibleName(remark_label->text());
    // Tab leaves the remark for the next field instead of typing a tab character into it.
    remark_text_->setTabChangesFocus(true);
    remark_text_->setFixedSize(char_width(remark_text_, 20) + 16, remark_text_->fontMetrics().lineSpacing() * 3 + 12);
    remark_label->setBuddy(remark_text_);
    grid->addWidget(remark_text_, row++, 1, Qt::AlignLeft);

    QLabel *group_label = add_label(QStringLiteral("分组:"), Qt::AlignRight | Qt::AlignVCenter);
    group_combobox_ = new QComboBox(this);
    group_combobox_->setObjectName(QStringLiteral("group_combobox"));
    group_combobox_->setAccessibleName(group_label->text());
    group_combobox_->setEditable(true);
    // A typed name for a new group stays as the current text, which shown_text() reads, without
    // joining the list of choices.
    group_combobox_->setInsertPolicy(QComboBox::NoInsert);
    group_combobox_->setFixedWidth(char_width(group_combobox_, 22) + 30);
    group_combobox_->addItems(initial.groups);
    group_label->setBuddy(group_combobox_);
    grid->addWidget(group_combobox_, row++, 1, Qt::AlignLeft);

    // The server's own connection settings: a part that opens above the
    // save button, from a button beside it, so that the dialog without it
    // is as it always was.
    options_box_ = new ConnectionOptionsBox(this, ConnectionOptionsBox::Mode::OneServer);
    grid->addWidget(options_box_, row++, 0, 1, 2);
    if (initial.where)
        options_box_->offer_where(initial.where->own, initial.where->fallback);

    // Comes after the widgets it fills exist: show_field() writes to the entries, the group box
    // and options_box_, and reads each one back.
    for (ServerField f : kServerFields)
        show_field(f, base_[f]);

    save_button_ = new QPushButton(QStringLiteral("保存"), this);
    save_button_->setObjectName(QStringLiteral("save_button"));
    save_button_->setAccessibleName(save_button_->text());
    save_button_->setMinimumWidth(char_width(save_button_, 10) + 12);
    // Keeps Enter in one of the entries from pressing this button.
    save_button_->setAutoDefault(false);
    // `row` is not advanced here, so the options toggle below shares this row: the button centred
    // over both columns, the toggle at the left.
    grid->addWidget(save_button_, row, 0, 1, 2, Qt::AlignHCenter);
    grid->setRowMinimumHeight(row, save_button_->sizeHint().height() + 10);
    connect(save_button_, &QPushButton::clicked, this, &EditDialog::save_requested);

    options_toggle_ = new QToolButton(this);
    options_toggle_->setObjectName(QStringLiteral("options_toggle"));
    options_toggle_->setText(QStringLiteral("连接选项"));
    options_toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    options_toggle_->setAutoRaise(true);
    options_toggle_->setCheckable(true);
    grid->addWidget(options_toggle_, row++, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // Below everything, shown only once another copy changed the server.
    elsewhere_label_ = new QLabel(this);
    elsewhere_label_->setObjectName(QStringLiteral("elsewhere_label"));
    elsewhere_label_->setWordWrap(true);
    elsewhere_label_->setStyleSheet(QStringLiteral("color: #b00000;"));
    elsewhere_label_->hide();
    grid->addWidget(elsewhere_label_, row++, 0, 1, 2);

    const auto show_options = [this, grid](bool shown) {
        options_toggle_->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        options_box_->setVisible(shown);
        // The wider part widens the fields' column, not the labels': the
        // fields stay beside their labels.
        grid->setColumnStretch(1, shown ? 1 : 0);
        // The layout is brought up to date first, since the resize below relies on size hints that
        // change with the box's visibility.
        if (layout())
            layout()->activate();
        // Grows to show the part, and goes back to the plain size without it.
        resize(shown ? size().expandedTo(sizeHint()) : QSize(kPlainWidth, kPlainHeight).expandedTo(minimumSizeHint()));
    };
    connect(options_toggle_, &QToolButton::toggled, this, show_options);
    // Opens the part at once for a server that has settings of its own. setChecked(false) on an
    // unchecked button emits no toggled(), so the direct call on the next line sets the arrow,
    // visibility and size in that case too.
    options_toggle_->setChecked(!base_[ServerField::Settings].isEmpty());
    show_options(options_toggle_->isChecked());
    // The empty row after the last one takes up spare height, so the rows above are not pulled
    // apart.
    grid->setRowStretch(row, 1);
    setFocusProxy(ip_entry_);
}

void EditDialog::add_credential_choice(QGridLayout *grid, int account_grid_row)
{
    // Beside the account, and only where the list has credentials: a user
    // with one account per server sees the dialog as it always was.
    const QString reference = read_connection_settings(base_[ServerField::Settings]).credential;
    // A reference in the settings is enough even when no credentials were given. Without the combo
    // box, shown_text() leaves the credential as the options box returns it.
    if (!credentials_.isEmpty() || !reference.isEmpty()) {
        credential_combobox_ = new QComboBox(this);
        credential_combobox_->setObjectName(QStringLiteral("credential_combobox"));
        credential_combobox_->setAccessibleName(QStringLiteral("凭据"));
        credential_combobox_->setToolTip(QStringLiteral("使用自己的账号和密码，或使用一个凭据的账号和密码"));
        // The order matters: use_credential() selects the own account by index 0 and the group's
        // credential by index 1. Named credentials follow and are found by their id.
        credential_combobox_->addItem(QStringLiteral("自己的账号"), QString());
        credential_combobox_->addItem(kGroupCredentialText, kGroupCredentialChoice);
        for (const NamedCredential &c : credentials_.all())
            credential_combobox_->addItem(QStringLiteral("凭据：") + c.name, c.id);
        // In the account's cell, beside it.
        grid->removeWidget(username_entry_);
        auto *account_row = new QHBoxLayout;
        account_row->setSpacing(6);
        account_row->addWidget(username_entry_);
        account_row->addWidget(credential_combobox_);
        account_row->addStretch(1);
        grid->addLayout(account_row, account_grid_row, 1);
        // Connected after the items are added, because the first item put into an empty combo box
        // changes the current index and would already call use_credential().
        connect(credential_combobox_, &QComboBox::currentIndexChanged, this,
                [this] { use_credential(credential_combobox_->currentData().toString()); });
    }
}

bool EditDialog::settings_shown() const
{
    return options_toggle_->isChecked();
}

bool EditDialog::where_offered() const
{
    return options_box_->where_offered();
}

std::optional<session_choice::Where> EditDialog::where() const
{
    return options_box_->where();
}

// For Settings this reaches beyond the options box: use_credential() may also replace the
// account's text and enable or disable the account and password entries.
void EditDialog::show_field(ServerField field, const QString &value)
{
    switch (field) {
    case ServerField::Ip: ip_entry_->setText(value); break;
    case ServerField::Port: port_entry_->setText(value); break;
    case ServerField::Username: username_entry_->setText(value); break;
    case ServerField::Password: password_entry_->setText(value); break;
    case ServerField::Remark: remark_text_->setPlainText(value); break;
    case ServerField::Group: group_combobox_->setCurrentText(value); break;
    case ServerField::Settings:
        options_box_->show_settings(read_connection_settings(value));
        use_credential(read_connection_settings(value).credential);
        break;
    }
    // Read back from the widget rather than copied from `value`, as a widget may hold it in
    // another form. A remark "a\r\nb" comes back as "a\nb"; compared with the original, it would
    // look edited by the user.
    shown_[field] = shown_text(field);
}

// What a field holds now, in a form to compare with what it was given.
QString EditDialog::shown_text(ServerField field) const
{
    switch (field) {
    case ServerField::Ip: return ip_entry_->text();
    case ServerField::Port: return port_entry_->text();
    case ServerField::Username: return username_entry_->text();
    case ServerField::Password: return password_entry_->text();
    case ServerField::Remark: return remark_text_->toPlainText();
    case ServerField::Group: return group_combobox_->currentText();
    case ServerField::Settings: {
        // Every setting the box shows, over the base's unknown keys.
        ConnectionSettings settings = options_box_->applied_to(read_connection_settings(base_[ServerField::Settings]));
        // Both the own account and the group's credential are written as an empty reference;
        // uses_group_credential() tells the two apart for the check in change().
        if (credential_combobox_)
            settings.credential = chosen_credential();
        return connection_settings_text(settings);
    }
    }
    return {};
}

QString EditDialog::chosen_credential() const
{
    const QString chosen = credential_combobox_ ? credential_combobox_->currentData().toString() : QString();
    return chosen == kGroupCredentialChoice ? QString() : chosen;
}

bool EditDialog::uses_group_credential() const
{
    return credential_combobox_ && credential_combobox_->currentData().toString() == kGroupCredentialChoice;
}

// Brings the combo box and the two entries in line with `id`: a credential's id,
// kGroupCredentialChoice, or "" for no reference. It is called both when the form is filled and
// when the user picks an item.
void EditDialog::use_credential(const QString &id)
{
    if (!credential_combobox_)
        return;
    const NamedCredential *credential = credentials_.find(id);
    // A server without an account or a reference uses its group's.
    const bool group = id == kGroupCredentialChoice
                       || (id.isEmpty() && base_[ServerField::Username].isEmpty() && username_entry_->text().isEmpty());
    // Setting the index would otherwise emit currentIndexChanged and call this method again from
    // within itself.
    const QSignalBlocker quiet(credential_combobox_);
    // An id that matches no credential falls back to index 0. When the form is being filled,
    // shown_ is recorded after this, so the fallback by itself does not count as the user's edit.
    credential_combobox_->setCurrentIndex(credential ? credential_combobox_->findData(id) : group ? 1 : 0);
    // The account field keeps a copy of the credential's account: older
    // versions, which know no credentials, still connect with it.
    if (credential || group) {
        // An enabled entry means its text is the user's own, and only then is it kept. With
        // "admin" typed, choosing credential A and then B keeps "admin", since the entry is
        // already disabled at the second choice; going back to the own account restores it.
        if (username_entry_->isEnabled())
            own_account_ = username_entry_->text();
        username_entry_->setText(credential ? credential->account : QString());
    } else if (!username_entry_->isEnabled()) {
        username_entry_->setText(own_account_);
    }
    // The enabled state is also what the next call reads to know whose account the entry holds, so
    // it is changed last.
    username_entry_->setEnabled(!credential && !group);
    password_entry_->setEnabled(!credential && !group);
}

// Compares with shown_, not base_: the question is whether the widget's text moved since it was
// filled.
bool EditDialog::touched(ServerField field) const
{
    return shown_text(field) != shown_[field];
}

// Starts from base_ and replaces touched fields only, so an untouched field keeps its stored value
// exactly, even where the widget shows it differently. `problem` is written only when nullopt is
// returned.
std::optional<ServerChange> EditDialog::change(bool keep_password, QString *problem) const
{
    ServerFields edited = base_;
    for (ServerField f : kServerFields) {
        if (!touched(f))
            continue;
        QString value = shown_text(f);
        // A remark that is blank after trimming is saved as "无备注", not as an empty text.
        if (f == ServerField::Remark) {
            value = value.trimmed();
            if (value.isEmpty())
                value = QStringLiteral("无备注");
        } else if (f != ServerField::Group && f != ServerField::Settings) {
            // Address, port, account and password lose spaces at both ends: " 3389 " becomes
            // "3389". Group and settings are taken as they are.
            value = value.trimmed();
        }
        edited[f] = value;
    }
    // Without "保存凭据" a save keeps no password, whatever the entry shows.
    if (!keep_password)
        edited[ServerField::Password].clear();

    ServerChange change = ServerChange::between(base_, edited);
    // The options box is asked only when the settings changed, so a setting that was already
    // stored does not stop a save of, say, the remark.
    if (change.changes(ServerField::Settings)) {
        if (const std::optional<QString> box_problem = options_box_->problem()) {
            *problem = QStringLiteral("连接选项：") + *box_problem;
            return std::nullopt;
        }
    }
    // Runs after the settings' own check, so when both find something the options problem is the
    // one reported.
    if (std::optional<QString> found = change_problem(change, uses_group_credential())) {
        *problem = *found;
        return std::nullopt;
    }
    return change;
}

// Takes the record field by field against base_. With base port 3389, 3390 typed by the user and
// 3391 arriving, the entry stays at 3390 and base_ at 3389, so change() still measures the edit
// from the value the user started with.
void EditDialog::show_changed_elsewhere(const ServerFields &now)
{
    bool differs = false;
    for (ServerField f : kServerFields) {
        if (now[f] == base_[f])
            continue;
        differs = true;
        // The user's own value stays, to be weighed against this one at the
        // save.
        if (touched(f))
            continue;
        // base_ goes first because show_field() depends on it: for Settings, shown_text() lays the
        // box's values over base_, and use_credential() looks at the base account.
        base_[f] = now[f];
        show_field(f, now[f]);
    }
    if (!differs)
        return;
    elsewhere_label_->setText(QStringLiteral("此服务器已被其他人修改"));
    elsewhere_label_->show();
}

// Only the notice changes; the fields and what the user typed stay as they are.
void EditDialog::show_deleted_elsewhere()
{
    elsewhere_label_->setText(QStringLiteral("此服务器已被其他人删除"));
    elsewhere_label_->show();
}
