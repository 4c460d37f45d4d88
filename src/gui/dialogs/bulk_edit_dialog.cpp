#include "gui/dialogs/bulk_edit_dialog.h"

#include "gui/dialogs/connection_options_box.h"
#include "gui/dialogs/widget_metrics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

BulkEditDialog::BulkEditDialog(QWidget *parent, QList<ServerBook::RecordId> records, const QStringList &groups)
    : QDialog(parent), records_(std::move(records))
{
    setObjectName(QStringLiteral("bulk_edit_dialog"));
    setWindowTitle(QStringLiteral("批量修改 %1 台服务器").arg(records_.size()));
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setFont(parent->font());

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
    port_entry = entry("port_entry");
    port_check = add_field(QStringLiteral("端口:"), port_entry, "port_check");
    username_entry = entry("username_entry");
    username_check = add_field(QStringLiteral("登录账号:"), username_entry, "username_check");
    password_entry = entry("password_entry");
    password_entry->setEchoMode(QLineEdit::Password);
    password_check = add_field(QStringLiteral("密码:"), password_entry, "password_check");
    remark_entry = entry("remark_entry");
    remark_check = add_field(QStringLiteral("备注:"), remark_entry, "remark_check");
    group_combobox = new QComboBox(this);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setEditable(true);
    group_combobox->setInsertPolicy(QComboBox::NoInsert);
    group_combobox->addItems(groups);
    group_check = add_field(QStringLiteral("分组:"), group_combobox, "group_check");
    for (auto [check, line] : {std::pair{port_check, port_entry}, std::pair{username_check, username_entry},
                               std::pair{password_check, password_entry}, std::pair{remark_check, remark_entry}}) {
        QObject::connect(line, &QLineEdit::textEdited, check, [check] { check->setChecked(true); });
    }
    QObject::connect(group_combobox, &QComboBox::currentTextChanged, group_check,
                     [this] { group_check->setChecked(true); });

    options_box = new ConnectionOptionsBox(this, ConnectionOptionsBox::Mode::ManyServers);
    grid->addWidget(options_box, row++, 0, 1, 2);

    save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setObjectName(QStringLiteral("save_button"));
    save_button->setAccessibleName(save_button->text());
    save_button->setAutoDefault(false);
    save_button->setDefault(true); // Return saves, from any field
    grid->addWidget(save_button, row, 0, 1, 2, Qt::AlignHCenter);
}
