/*
 * Lists connection entries as rows of a RecordList and narrows them with a text box. The
 * constructor builds the empty list and the filter box, show_log adds one row per entry, and
 * filter then hides the rows that do not match. Typing runs filter again over the rows already
 * there, so the log is not read again.
 */
#include "gui/dialogs/connection_log_dialog.h"

#include "gui/dialogs/dialog_frame.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

ConnectionLogDialog::ConnectionLogDialog(QWidget *parent, const QString &place)
    : QDialog(parent), list_(this, QStringLiteral("connection"),
                             {QStringLiteral("时间"), QStringLiteral("成员"), QStringLiteral("计算机"),
                              QStringLiteral("服务器"), QStringLiteral("方式")})
{
    frame_dialog(this, place.isEmpty() ? QStringLiteral("连接记录") : QStringLiteral("连接记录 - %1").arg(place), parent);
    setObjectName(QStringLiteral("connection_log_dialog"));
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("connection_filter"));
    filter_->setPlaceholderText(QStringLiteral("按服务器或成员筛选"));
    filter_->setClearButtonEnabled(true);
    list_.layout->insertWidget(1, filter_); // under the line, above the entries
    connect(filter_, &QLineEdit::textChanged, this, &ConnectionLogDialog::filter);
    resize(720, 420);
}

void ConnectionLogDialog::show_log(const ConnectionLog &log)
{
    if (!list_.readable(QStringLiteral("无法读取连接记录"), log.error, log.kept, QStringLiteral("这个列表还没有连接记录")))
        return;
    // Rows keep the order of log.entries, since nothing here sorts them; the caption below says
    // newest first, so the log must come in that order.
    for (const ConnectionEntry &entry : log.entries)
        new QTreeWidgetItem(list_.entries, {RecordList::time_text(entry.at), entry.member, entry.computer,
                                            entry.address + u':' + entry.port,
                                            entry.in_tab ? QStringLiteral("标签页") : QStringLiteral("独立窗口")});
    list_.shown(log.entries.isEmpty() ? QStringLiteral("没有记录") : QStringLiteral("共 %1 条，新的在前").arg(log.entries.size()));
    // Text already in the box must also apply to the rows just added.
    filter();
}

void ConnectionLogDialog::filter()
{
    const QString text = filter_->text().trimmed();
    for (int i = 0; i < list_.entries->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list_.entries->topLevelItem(i);
        // Column 3 holds address and port together, so typing 3389 finds servers by port too.
        // Empty text hides nothing.
        item->setHidden(!text.isEmpty() && !item->text(1).contains(text, Qt::CaseInsensitive)
                        && !item->text(3).contains(text, Qt::CaseInsensitive));
    }
}
