/*
 * Lists named credentials with their use and lets the user pick a default credential for each
 * group. show_credentials takes the whole state at once and rebuilds the list and both combo
 * boxes, keeping the selected credential and group where they still exist. The buttons hand their
 * clicks on to the dialog's *_requested members, and a new group default goes out through
 * group_default_chosen; chosen gives the id of the selected row. The flag filling_ separates
 * changes made by the code from choices made by the user, and update_buttons follows both the
 * selection and any problem shown.
 */
#include "gui/dialogs/credential_dialog.h"
#include "gui/dialogs/dialog_frame.h"

#include "gui/dialogs/widget_metrics.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The credential's id is stored under this role in column 0, apart from the visible text, so
// chosen does not depend on a name that may carry a suffix.
constexpr int kIdRole = Qt::UserRole + 1;
}

CredentialDialog::CredentialDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("credential_dialog"));
    frame_dialog(this, QStringLiteral("凭据管理"), parent);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("凭据是一个有名字的账号和密码，可供多台服务器使用：修改一次密码，"
                                            "使用它的服务器下次连接都用新密码。"),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    credential_list = new QTreeWidget(this);
    credential_list->setObjectName(QStringLiteral("credential_list"));
    credential_list->setRootIsDecorated(false);
    credential_list->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("登录账号"), QStringLiteral("使用的服务器"),
                                      QStringLiteral("分组默认"), QStringLiteral("类型"), QStringLiteral("密码")});
    credential_list->header()->setStretchLastSection(false);
    credential_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    credential_list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    credential_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    credential_list->header()->setSectionResizeMode(3, QHeaderView::Stretch);
    credential_list->header()->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    credential_list->header()->setSectionResizeMode(5, QHeaderView::ResizeToContents);
    credential_list->setMinimumSize(char_width(credential_list, 64), credential_list->fontMetrics().lineSpacing() * 10);
    layout->addWidget(credential_list, 1);

    // A group's servers without an account of their own use its default.
    auto *group_row = new QHBoxLayout;
    auto *group_label = new QLabel(QStringLiteral("分组默认凭据:"), this);
    group_combobox = new QComboBox(this);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setAccessibleName(QStringLiteral("分组"));
    group_combobox->setMinimumWidth(char_width(group_combobox, 14));
    group_credential_combobox = new QComboBox(this);
    group_credential_combobox->setObjectName(QStringLiteral("group_credential_combobox"));
    group_credential_combobox->setAccessibleName(QStringLiteral("分组默认凭据"));
    group_credential_combobox->setToolTip(QStringLiteral("这个分组中没有填写登录账号的服务器使用它"));
    group_credential_combobox->setMinimumWidth(char_width(group_credential_combobox, 14));
    group_label->setBuddy(group_combobox);
    group_row->addWidget(group_label);
    group_row->addWidget(group_combobox);
    group_row->addWidget(group_credential_combobox);
    group_row->addStretch(1);
    layout->addLayout(group_row);
    connect(group_combobox, &QComboBox::currentIndexChanged, this, &CredentialDialog::show_group_default);
    connect(group_credential_combobox, &QComboBox::currentIndexChanged, this, [this] {
        // Refilling the box also changes its index. Without this test, merely switching to another
        // group would be reported as a new default for it.
        if (!filling_)
            emit group_default_chosen(group_combobox->currentText(), group_credential_combobox->currentData().toString());
    });

    problem_label_ = new QLabel(this);
    problem_label_->setObjectName(QStringLiteral("problem_label"));
    problem_label_->setWordWrap(true);
    problem_label_->setStyleSheet(QStringLiteral("color: #b00000;"));
    problem_label_->hide();
    layout->addWidget(problem_label_);

    auto *buttons = new QHBoxLayout;
    const auto add = [&](const char *name, const QString &text) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        // In a dialog, push buttons are auto-default unless told otherwise, and Return would then
        // press one of them.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    add_button = add("add_button", QStringLiteral("添加…"));
    rename_button = add("rename_button", QStringLiteral("重命名…"));
    password_button = add("password_button", QStringLiteral("修改密码…"));
    delete_button = add("delete_button", QStringLiteral("删除"));
    buttons->addStretch(1);
    close_button = add("close_button", QStringLiteral("关闭"));
    QObject::connect(add_button, &QPushButton::clicked, this, &CredentialDialog::add_requested);
    QObject::connect(rename_button, &QPushButton::clicked, this, &CredentialDialog::rename_requested);
    QObject::connect(password_button, &QPushButton::clicked, this, &CredentialDialog::password_requested);
    QObject::connect(delete_button, &QPushButton::clicked, this, &CredentialDialog::delete_requested);
    layout->addLayout(buttons);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(credential_list, &QTreeWidget::itemSelectionChanged, this, &CredentialDialog::update_buttons);
    // Nothing is selected yet, so this starts with the rename, password and delete buttons
    // disabled.
    update_buttons();
}

void CredentialDialog::show_credentials(const CredentialSet &credentials, const QHash<QString, int> &use_counts,
                                        const QStringList &groups, const QHash<QString, QString> &passwords, bool team)
{
    credential_list->setColumnHidden(4, !team);
    // Must be set before the group box is refilled: its index changes run show_group_default,
    // which reads credentials_.
    credentials_ = credentials;
    // Read before clear, which removes the selected item and its id with it.
    const QString was = chosen();
    credential_list->clear();
    for (const NamedCredential &c : credentials.all()) {
        QStringList defaults;
        // The defaults map groups to ids, so each credential searches them for the groups that
        // point at it. If groups A and B both have this id, the cell names both; sorting keeps the
        // text the same from one refresh to the next.
        for (const auto &[group, id] : credentials.group_defaults().asKeyValueRange()) {
            if (id == c.id)
                defaults.append(group);
        }
        defaults.sort();
        // A personal one's account is this member's own, where set here.
        const QString name = c.personal ? c.name + QStringLiteral("（个人）") : c.name;
        const QString account = c.personal && c.account.isEmpty() ? QStringLiteral("（本机未设置）") : c.account;
        // An id missing from use_counts shows as 0, and one missing from passwords leaves its cell
        // empty.
        auto *item = new QTreeWidgetItem(credential_list, {name, account, QString::number(use_counts.value(c.id)),
                                                           defaults.join(QStringLiteral("、")),
                                                           c.personal ? QStringLiteral("个人") : QStringLiteral("共享"),
                                                           passwords.value(c.id)});
        item->setData(0, kIdRole, c.id);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // Selects the same credential again by id, so a rename does not lose the selection. If it
        // was deleted, no row is selected here.
        if (c.id == was)
            credential_list->setCurrentItem(item);
    }
    filling_ = true;
    const QString group_was = group_combobox->currentText();
    group_combobox->clear();
    group_combobox->addItems(groups);
    // If the group is gone, the box stays on the first one, which it took when the items were
    // added.
    if (groups.contains(group_was))
        group_combobox->setCurrentText(group_was);
    filling_ = false;
    // Called directly because the group box sends no change when it was empty and stays empty, yet
    // the credentials may be new.
    show_group_default();
    update_buttons();
}

// Rebuilds the credential box for the group now selected. It raises filling_ itself, since it also
// runs straight from the group box's signal, outside show_credentials.
void CredentialDialog::show_group_default()
{
    filling_ = true;
    group_credential_combobox->clear();
    // This entry carries an empty id, so choosing it sends an empty id to group_default_chosen,
    // meaning no default.
    group_credential_combobox->addItem(QStringLiteral("（无）"), QString());
    for (const NamedCredential &c : credentials_.all())
        group_credential_combobox->addItem(c.name, c.id);
    const int at = group_credential_combobox->findData(credentials_.group_default(group_combobox->currentText()));
    // findData gives -1 for an id that is not in the box, and max turns that into 0, the entry for
    // none.
    group_credential_combobox->setCurrentIndex(std::max(at, 0));
    group_credential_combobox->setEnabled(group_combobox->count() > 0 && !credentials_.isEmpty());
    filling_ = false;
}

QString CredentialDialog::chosen() const
{
    const QTreeWidgetItem *item = credential_list->currentItem();
    // An item can stay current after it has been deselected, so being current is not enough to
    // count as chosen.
    return item && item->isSelected() ? item->data(0, kIdRole).toString() : QString();
}

// Empty text clears the problem. The add button is switched first because update_buttons reads its
// state: while a problem is shown, the rename, password and delete buttons stay disabled even with
// a row selected.
void CredentialDialog::show_problem(const QString &text)
{
    problem_label_->setText(text);
    problem_label_->setVisible(!text.isEmpty());
    add_button->setEnabled(text.isEmpty());
    update_buttons();
}

void CredentialDialog::update_buttons()
{
    const bool one = !chosen().isEmpty() && add_button->isEnabled();
    rename_button->setEnabled(one);
    password_button->setEnabled(one);
    delete_button->setEnabled(one);
}

QWidget *CredentialDialog::first_focus() const
{
    return credential_list;
}
