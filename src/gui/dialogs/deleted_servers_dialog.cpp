#include "gui/dialogs/deleted_servers_dialog.h"

#include "gui/dialogs/dialog_frame.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kIdRole = Qt::UserRole;

} // namespace

DeletedServersDialog::DeletedServersDialog(QWidget *parent) : QDialog(parent)
{
    frame_dialog(this, QStringLiteral("已删除的服务器"), parent);
    setObjectName(QStringLiteral("deleted_servers_dialog"));
    auto *layout = new QVBoxLayout(this);
    note_ = new QLabel(QStringLiteral("正在读取…"), this);
    note_->setObjectName(QStringLiteral("deleted_note"));
    note_->setWordWrap(true);
    layout->addWidget(note_);
    entries_ = new QTreeWidget(this);
    entries_->setObjectName(QStringLiteral("deleted_entries"));
    entries_->setRootIsDecorated(false);
    entries_->setHeaderLabels({QStringLiteral("删除时间"), QStringLiteral("删除者"), QStringLiteral("计算机"),
                               QStringLiteral("服务器"), QStringLiteral("用户名"), QStringLiteral("备注"), QStringLiteral("分组")});
    entries_->header()->setStretchLastSection(true);
    layout->addWidget(entries_, 1);
    auto *buttons = new QDialogButtonBox(this);
    restore_ = buttons->addButton(QStringLiteral("恢复"), QDialogButtonBox::ActionRole);
    restore_->setObjectName(QStringLiteral("restore_button"));
    restore_->setEnabled(false);
    restore_->setToolTip(QStringLiteral("连同账号、分组、连接选项和凭据放回列表；删除时密码已清除"));
    QPushButton *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close_button"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(entries_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { restore_->setEnabled(current != nullptr); });
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (const QTreeWidgetItem *item = entries_->currentItem())
            emit restore_requested(item->data(0, kIdRole).toLongLong(), item->text(3));
    });
    resize(820, 420);
}

void DeletedServersDialog::show_deleted(const ServerHistory &deleted)
{
    entries_->clear();
    if (!deleted.error.isEmpty()) {
        note_->setText(QStringLiteral("无法读取已删除的服务器：%1").arg(deleted.error));
        return;
    }
    if (!deleted.kept) {
        note_->setText(QStringLiteral("这个列表不保存已删除的服务器"));
        return;
    }
    note_->setText(deleted.entries.isEmpty() ? QStringLiteral("没有已删除的服务器")
                                             : QStringLiteral("共 %1 台，新删除的在前").arg(deleted.entries.size()));
    for (const HistoryEntry &entry : deleted.entries) {
        const auto field = [&entry](const char *name) { return entry.fields.value(QLatin1String(name)); };
        auto *item = new QTreeWidgetItem(entries_, {entry.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                    entry.by, entry.from, field("address") + u':' + field("port"),
                                                    field("account"), field("remark"), field("group_name")});
        item->setData(0, kIdRole, entry.server_id);
    }
    for (int column = 0; column < 6; ++column)
        entries_->resizeColumnToContents(column);
}

void DeletedServersDialog::forget(qint64 server_id)
{
    for (int i = 0; i < entries_->topLevelItemCount(); ++i) {
        if (entries_->topLevelItem(i)->data(0, kIdRole).toLongLong() == server_id)
            delete entries_->takeTopLevelItem(i);
    }
}
