#include "gui/dialogs/connection_log_dialog.h"

#include "gui/dialogs/dialog_frame.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

ConnectionLogDialog::ConnectionLogDialog(QWidget *parent, const QString &place) : QDialog(parent)
{
    frame_dialog(this, place.isEmpty() ? QStringLiteral("连接记录") : QStringLiteral("连接记录 - %1").arg(place), parent);
    setObjectName(QStringLiteral("connection_log_dialog"));
    auto *layout = new QVBoxLayout(this);
    note_ = new QLabel(QStringLiteral("正在读取…"), this);
    note_->setObjectName(QStringLiteral("connection_note"));
    layout->addWidget(note_);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("connection_filter"));
    filter_->setPlaceholderText(QStringLiteral("按服务器或成员筛选"));
    filter_->setClearButtonEnabled(true);
    layout->addWidget(filter_);
    entries_ = new QTreeWidget(this);
    entries_->setObjectName(QStringLiteral("connection_entries"));
    entries_->setRootIsDecorated(false);
    entries_->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("成员"), QStringLiteral("计算机"),
                               QStringLiteral("服务器"), QStringLiteral("方式")});
    entries_->header()->setStretchLastSection(true);
    layout->addWidget(entries_, 1);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("close_button"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(filter_, &QLineEdit::textChanged, this, &ConnectionLogDialog::filter);
    resize(720, 420);
}

void ConnectionLogDialog::show_log(const ConnectionLog &log)
{
    entries_->clear();
    if (!log.error.isEmpty()) {
        note_->setText(QStringLiteral("无法读取连接记录：%1").arg(log.error));
        return;
    }
    if (!log.kept) {
        note_->setText(QStringLiteral("这个列表还没有连接记录"));
        return;
    }
    note_->setText(log.entries.isEmpty() ? QStringLiteral("没有记录")
                                         : QStringLiteral("共 %1 条，新的在前").arg(log.entries.size()));
    for (const ConnectionEntry &entry : log.entries)
        new QTreeWidgetItem(entries_, {entry.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), entry.member,
                                       entry.computer, entry.address + u':' + entry.port,
                                       entry.in_tab ? QStringLiteral("标签页") : QStringLiteral("独立窗口")});
    for (int column = 0; column < 4; ++column)
        entries_->resizeColumnToContents(column);
    filter();
}

void ConnectionLogDialog::filter()
{
    const QString text = filter_->text().trimmed();
    for (int i = 0; i < entries_->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = entries_->topLevelItem(i);
        item->setHidden(!text.isEmpty() && !item->text(1).contains(text, Qt::CaseInsensitive)
                        && !item->text(3).contains(text, Qt::CaseInsensitive));
    }
}
