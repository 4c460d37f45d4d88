/*
 * Lists deleted servers in a RecordList table and turns a click on the restore button into
 * restore_requested. The id that signal carries is stored on each row by show_deleted(), so the
 * click handler and forget() work from the table alone, with no second list to keep in step.
 * Nothing is restored here: the receiver acts on the signal, and forget() then takes the row away.
 */
#include "gui/dialogs/deleted_servers_dialog.h"

#include "gui/dialogs/dialog_frame.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Column 0 of each row keeps the server's id under this role; the click handler and forget() read
// it back.
constexpr int kIdRole = Qt::UserRole;

} // namespace

DeletedServersDialog::DeletedServersDialog(QWidget *parent)
    : QDialog(parent), list_(this, QStringLiteral("deleted"),
                             {QStringLiteral("删除时间"), QStringLiteral("删除者"), QStringLiteral("计算机"),
                              QStringLiteral("服务器"), QStringLiteral("用户名"), QStringLiteral("备注"),
                              QStringLiteral("分组")})
{
    frame_dialog(this, QStringLiteral("已删除的服务器"), parent);
    setObjectName(QStringLiteral("deleted_servers_dialog"));
    restore_ = list_.buttons->addButton(QStringLiteral("恢复"), QDialogButtonBox::ActionRole);
    restore_->setObjectName(QStringLiteral("restore_button"));
    restore_->setEnabled(false);
    restore_->setToolTip(QStringLiteral("连同账号、分组、连接选项和凭据放回列表；删除时密码已清除"));
    QTreeWidget *entries = list_.entries;
    connect(entries, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { restore_->setEnabled(current != nullptr); });
    // Text 3 is the "address:port" cell, so the column order here, in the constructor's headings
    // and in show_deleted() has to stay the same.
    connect(restore_, &QPushButton::clicked, this, [this, entries] {
        if (const QTreeWidgetItem *item = entries->currentItem())
            emit restore_requested(item->data(0, kIdRole).toLongLong(), item->text(3));
    });
    resize(820, 420);
}

void DeletedServersDialog::show_deleted(const ServerHistory &deleted)
{
    // When the history cannot be shown, no row is added and the count below is not set.
    if (!list_.readable(QStringLiteral("无法读取已删除的服务器"), deleted.error, deleted.kept,
                        QStringLiteral("这个列表不保存已删除的服务器")))
        return;
    for (const HistoryEntry &entry : deleted.entries) {
        const auto field = [&entry](const char *name) { return entry.fields.value(QLatin1String(name)); };
        auto *item = new QTreeWidgetItem(list_.entries, {RecordList::time_text(entry.at), entry.by, entry.from,
                                                         field("address") + u':' + field("port"), field("account"),
                                                         field("remark"), field("group_name")});
        item->setData(0, kIdRole, entry.server_id);
    }
    list_.shown(deleted.entries.isEmpty() ? QStringLiteral("没有已删除的服务器")
                                          : QStringLiteral("共 %1 台，新删除的在前").arg(deleted.entries.size()));
}

void DeletedServersDialog::forget(qint64 server_id)
{
    QTreeWidget *entries = list_.entries;
    // Runs from the last row to the first, because taking a row out moves the later ones up by
    // one. A server listed twice loses both rows. takeTopLevelItem() hands the row to the caller,
    // hence the delete.
    for (int i = entries->topLevelItemCount() - 1; i >= 0; --i) {
        if (entries->topLevelItem(i)->data(0, kIdRole).toLongLong() == server_id)
            delete entries->takeTopLevelItem(i);
    }
}
