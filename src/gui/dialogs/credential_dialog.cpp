#include "gui/dialogs/credential_dialog.h"

#include "gui/dialogs/widget_metrics.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int kIdRole = Qt::UserRole + 1;
}

CredentialDialog::CredentialDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("credential_dialog"));
    setWindowTitle(QStringLiteral("凭据管理"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setFont(parent->font());

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("凭据是一个有名字的账号和密码，可供多台服务器使用：修改一次密码，"
                                            "使用它的服务器下次连接都用新密码。"),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    credential_list = new QTreeWidget(this);
    credential_list->setObjectName(QStringLiteral("credential_list"));
    credential_list->setRootIsDecorated(false);
    credential_list->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("登录账号"), QStringLiteral("使用的服务器")});
    credential_list->header()->setStretchLastSection(false);
    credential_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    credential_list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    credential_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    credential_list->setMinimumSize(char_width(credential_list, 44), credential_list->fontMetrics().lineSpacing() * 10);
    layout->addWidget(credential_list, 1);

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
    layout->addLayout(buttons);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(credential_list, &QTreeWidget::itemSelectionChanged, this, &CredentialDialog::update_buttons);
    update_buttons();
}

void CredentialDialog::show_credentials(const CredentialSet &credentials, const QHash<QString, int> &use_counts)
{
    const QString was = chosen();
    credential_list->clear();
    for (const NamedCredential &c : credentials.all()) {
        auto *item = new QTreeWidgetItem(credential_list, {c.name, c.account, QString::number(use_counts.value(c.id))});
        item->setData(0, kIdRole, c.id);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (c.id == was)
            credential_list->setCurrentItem(item);
    }
    update_buttons();
}

QString CredentialDialog::chosen() const
{
    const QTreeWidgetItem *item = credential_list->currentItem();
    return item && item->isSelected() ? item->data(0, kIdRole).toString() : QString();
}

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
