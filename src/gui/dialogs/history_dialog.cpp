#include "gui/dialogs/history_dialog.h"

#include "gui/dialogs/dialog_frame.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

HistoryDialog::HistoryDialog(QWidget *parent, const QString &place) : QDialog(parent)
{
    frame_dialog(this, QStringLiteral("历史 - %1").arg(place), parent);
    setObjectName(QStringLiteral("history_dialog"));
    auto *layout = new QVBoxLayout(this);
    note_ = new QLabel(QStringLiteral("正在读取…"), this);
    note_->setObjectName(QStringLiteral("history_note"));
    note_->setWordWrap(true);
    layout->addWidget(note_);
    entries_ = new QTreeWidget(this);
    entries_->setObjectName(QStringLiteral("history_entries"));
    entries_->setRootIsDecorated(false);
    entries_->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("操作"), QStringLiteral("数据库角色"),
                               QStringLiteral("计算机"), QStringLiteral("改动")});
    entries_->header()->setStretchLastSection(true);
    layout->addWidget(entries_, 1);
    auto *buttons = new QDialogButtonBox(this);
    restore_ = buttons->addButton(QStringLiteral("恢复此版本"), QDialogButtonBox::ActionRole);
    restore_->setObjectName(QStringLiteral("restore_button"));
    restore_->setEnabled(false);
    restore_->setToolTip(QStringLiteral("把服务器改回所选记录之后的样子（不含密码），与其他修改一样保存"));
    QPushButton *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close_button"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(entries_, &QTreeWidget::currentItemChanged, this, [this] {
        const int row = entries_->indexOfTopLevelItem(entries_->currentItem());
        // The newest is what the server is now; a deletion has nothing to go back to.
        restore_->setEnabled(row > 0 && row < shown_.size() && shown_.at(row).action != HistoryEntry::Action::Delete);
    });
    connect(restore_, &QPushButton::clicked, this, [this] {
        const int row = entries_->indexOfTopLevelItem(entries_->currentItem());
        if (row >= 0 && row < shown_.size())
            emit restore_requested(shown_.at(row).fields);
    });
    resize(760, 420);
}

void HistoryDialog::show_history(const ServerHistory &history)
{
    shown_ = history.entries;
    entries_->clear();
    if (!history.error.isEmpty()) {
        note_->setText(QStringLiteral("无法读取历史：%1").arg(history.error));
        return;
    }
    if (!history.kept) {
        note_->setText(QStringLiteral("这个列表还没有历史：团队列表的数据表由其所有者用本版本打开一次后开始记录"));
        return;
    }
    note_->setText(history.entries.isEmpty() ? QStringLiteral("没有记录")
                                             : QStringLiteral("共 %1 条记录，新的在前；密码只记“已修改”").arg(history.entries.size()));
    for (const HistoryEntry &entry : history.entries) {
        auto *item = new QTreeWidgetItem(entries_, {entry.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                    action_text(entry.action), entry.by, entry.from, changes_text(entry)});
        item->setToolTip(4, changes_text(entry));
    }
    for (int column = 0; column < 4; ++column)
        entries_->resizeColumnToContents(column);
}
