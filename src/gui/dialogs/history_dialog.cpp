/*
 * Shows a server's history as a table and offers the fields of a chosen entry for restoring. Rows
 * and shown_ are matched by position: both button handlers turn the current row into an index of
 * shown_, so the table must keep the order in which show_history() adds its rows. The fields leave
 * through restore_requested, and the receiver does the saving.
 */
#include "gui/dialogs/history_dialog.h"

#include "gui/dialogs/dialog_frame.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

HistoryDialog::HistoryDialog(QWidget *parent, const QString &place)
    : QDialog(parent), list_(this, QStringLiteral("history"),
                             {QStringLiteral("时间"), QStringLiteral("操作"), QStringLiteral("数据库角色"),
                              QStringLiteral("计算机"), QStringLiteral("改动")})
{
    frame_dialog(this, QStringLiteral("历史 - %1").arg(place), parent);
    setObjectName(QStringLiteral("history_dialog"));
    restore_ = list_.buttons->addButton(QStringLiteral("恢复此版本"), QDialogButtonBox::ActionRole);
    restore_->setObjectName(QStringLiteral("restore_button"));
    restore_->setEnabled(false);
    restore_->setToolTip(QStringLiteral("把服务器改回所选记录之后的样子（不含密码），与其他修改一样保存"));
    QTreeWidget *entries = list_.entries;
    // With no current row the index is -1, which also disables the button. Of three entries, row 0
    // is never restorable, and rows 1 and 2 are unless they record a deletion.
    connect(entries, &QTreeWidget::currentItemChanged, this, [this, entries] {
        const int row = entries->indexOfTopLevelItem(entries->currentItem());
        // The newest is what the server is now; a deletion has nothing to go back to.
        restore_->setEnabled(row > 0 && row < shown_.size() && shown_.at(row).action != HistoryEntry::Action::Delete);
    });
    // Looks the row up again at the click and checks its range, so no entry outside shown_ is
    // read.
    connect(restore_, &QPushButton::clicked, this, [this, entries] {
        const int row = entries->indexOfTopLevelItem(entries->currentItem());
        if (row >= 0 && row < shown_.size())
            emit restore_requested(shown_.at(row).fields);
    });
    resize(760, 420);
}

void HistoryDialog::show_history(const ServerHistory &history)
{
    // Replaced before the table is filled, because the handlers above index it as soon as the
    // current row changes.
    shown_ = history.entries;
    if (!list_.readable(QStringLiteral("无法读取历史"), history.error, history.kept,
                        QStringLiteral("这个列表还没有历史：团队列表的数据表由其所有者用本版本打开一次后开始记录")))
        return;
    for (const HistoryEntry &entry : history.entries) {
        auto *item = new QTreeWidgetItem(list_.entries, {RecordList::time_text(entry.at), action_text(entry.action),
                                                         entry.by, entry.from, changes_text(entry)});
        // Column 4 can be longer than its cell, so the tooltip repeats the full text.
        item->setToolTip(4, changes_text(entry));
    }
    list_.shown(history.entries.isEmpty()
                    ? QStringLiteral("没有记录")
                    : QStringLiteral("共 %1 条记录，新的在前；密码只记“已修改”").arg(history.entries.size()));
}
