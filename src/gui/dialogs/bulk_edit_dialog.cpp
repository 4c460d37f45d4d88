#include "gui/dialogs/bulk_edit_dialog.h"
#include "gui/dialogs/dialog_frame.h"

#include "core/model/server_rules.h"
#include "gui/dialogs/connection_options_box.h"
#include "gui/dialogs/widget_metrics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

BulkEditDialog::BulkEditDialog(QWidget *parent, QList<ServerBook::RecordId> records, const QStringList &groups,
                               const CredentialSet &credentials)
    : QDialog(parent), records_(std::move(records)), credentials_(credentials)
{
    setObjectName(QStringLiteral("bulk_edit_dialog"));
    frame_dialog(this, QStringLiteral("批量修改 %1 台服务器").arg(records_.size()), parent);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    int row = 0;
    // A field is taken only with its box checked; typing into it checks it.
    const auto add_field = [&](const QString &label, QWidget *field, const char *name) {
        auto *check = new QCheckBox(label, this);
        check->setObjectName(QLatin1String(name));
        check->setAccessibleName(label);
        field->setAccessibleName(label);
        field->setMinimumWidth(char_width(field, 25));
        grid->addWidget(check, row, 0);
        grid->addWidget(field, row++, 1);
        return check;
    };
    const auto entry = [&](const char *name) {
        auto *line = new QLineEdit(this);
        line->setObjectName(QLatin1String(name));
        return line;
    };
    port_entry_ = entry("port_entry");
    port_check_ = add_field(QStringLiteral("端口:"), port_entry_, "port_check");
    username_entry_ = entry("username_entry");
    username_check_ = add_field(QStringLiteral("登录账号:"), username_entry_, "username_check");
    password_entry_ = entry("password_entry");
    password_entry_->setEchoMode(QLineEdit::Password);
    password_check_ = add_field(QStringLiteral("密码:"), password_entry_, "password_check");
    remark_entry_ = entry("remark_entry");
    remark_check_ = add_field(QStringLiteral("备注:"), remark_entry_, "remark_check");
    group_combobox_ = new QComboBox(this);
    group_combobox_->setObjectName(QStringLiteral("group_combobox"));
    group_combobox_->setEditable(true);
    group_combobox_->setInsertPolicy(QComboBox::NoInsert);
    group_combobox_->addItems(groups);
    group_check_ = add_field(QStringLiteral("分组:"), group_combobox_, "group_check");
    for (auto [check, line] : {std::pair{port_check_, port_entry_}, std::pair{username_check_, username_entry_},
                               std::pair{password_check_, password_entry_}, std::pair{remark_check_, remark_entry_}}) {
        QObject::connect(line, &QLineEdit::textEdited, check, [check] { check->setChecked(true); });
    }
    QObject::connect(group_combobox_, &QComboBox::currentTextChanged, group_check_,
                     [this] { group_check_->setChecked(true); });
    if (!credentials_.isEmpty()) {
        credential_combobox_ = new QComboBox(this);
        credential_combobox_->setObjectName(QStringLiteral("credential_combobox"));
        credential_combobox_->addItem(QStringLiteral("自己的账号"), QString());
        credential_combobox_->addItem(kGroupCredentialText, kGroupCredentialChoice);
        for (const NamedCredential &c : credentials_.all())
            credential_combobox_->addItem(QStringLiteral("凭据：%1（%2）").arg(c.name, c.account), c.id);
        credential_check_ = add_field(QStringLiteral("凭据:"), credential_combobox_, "credential_check");
        QObject::connect(credential_combobox_, &QComboBox::currentIndexChanged, credential_check_,
                         [this] { credential_check_->setChecked(true); });
    }

    options_box_ = new ConnectionOptionsBox(this, ConnectionOptionsBox::Mode::ManyServers);
    grid->addWidget(options_box_, row++, 0, 1, 2);

    save_button_ = new QPushButton(QStringLiteral("保存"), this);
    save_button_->setObjectName(QStringLiteral("save_button"));
    save_button_->setAccessibleName(save_button_->text());
    save_button_->setAutoDefault(false);
    save_button_->setDefault(true); // Return saves, from any field
    auto *cancel_button = new QPushButton(QStringLiteral("取消"), this);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    cancel_button->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_button_);
    buttons->addWidget(cancel_button);
    buttons->addStretch(1);
    grid->addLayout(buttons, row, 0, 1, 2);
    connect(save_button_, &QPushButton::clicked, this, &BulkEditDialog::save_requested);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

bool BulkEditDialog::any_ticked() const
{
    return port_check_->isChecked() || username_check_->isChecked() || password_check_->isChecked()
        || remark_check_->isChecked() || group_check_->isChecked() || options_box_->any_checked()
        || (credential_check_ && credential_check_->isChecked());
}

std::optional<BulkEditDialog::Change> BulkEditDialog::change(bool keep_password, QString *problem) const
{
    Change change;
    if (port_check_->isChecked())
        change.fields[ServerField::Port] = port_entry_->text().trimmed();
    if (username_check_->isChecked())
        change.fields[ServerField::Username] = username_entry_->text().trimmed();
    if (password_check_->isChecked())
        change.fields[ServerField::Password] = keep_password ? password_entry_->text().trimmed() : QString();
    if (remark_check_->isChecked()) {
        const QString remark = remark_entry_->text().trimmed();
        change.fields[ServerField::Remark] = remark.isEmpty() ? QStringLiteral("无备注") : remark;
    }
    if (group_check_->isChecked())
        change.fields[ServerField::Group] = group_combobox_->currentText();
    change.settings = options_box_->edit();
    if (!options_box_->any_checked())
        change.settings.sets = {};
    const bool group_login = credential_check_ && credential_check_->isChecked()
                             && credential_combobox_->currentData().toString() == kGroupCredentialChoice;
    if (credential_check_ && credential_check_->isChecked()) {
        const QString id = credential_combobox_->currentData().toString();
        change.settings.credential = group_login ? QString() : id;
        // The account field keeps a copy of the credential's, for older
        // versions; none where the group's is used.
        if (const NamedCredential *c = credentials_.find(id))
            change.fields[ServerField::Username] = c->account;
        else if (group_login)
            change.fields[ServerField::Username] = QString();
    }

    if (std::optional<QString> found = change_problem(change.fields, group_login)) {
        *problem = *found;
        return std::nullopt;
    }
    if (std::optional<QString> box_problem = options_box_->problem()) {
        *problem = QStringLiteral("连接选项：") + *box_problem;
        return std::nullopt;
    }
    return change;
}
