/*
 * Builds the widgets that the record dialogs share and reports on their status line how the
 * reading went. The widgets are children of the dialog, which deletes them; the struct only points
 * to them. A caller asks readable() first, adds its entries if that is true, and ends with
 * shown().
 */
#include "gui/dialogs/record_list.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

RecordList::RecordList(QDialog *dialog, const QString &name, const QStringList &headers)
    : layout(new QVBoxLayout(dialog)), note(new QLabel(QStringLiteral("正在读取…"), dialog)),
      entries(new QTreeWidget(dialog)), buttons(new QDialogButtonBox(dialog))
{
    note->setObjectName(name + QStringLiteral("_note"));
    note->setWordWrap(true);
    layout->addWidget(note);
    entries->setObjectName(name + QStringLiteral("_entries"));
    entries->setRootIsDecorated(false);
    entries->setHeaderLabels(headers);
    entries->header()->setStretchLastSection(true);
    layout->addWidget(entries, 1);
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("close_button"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

bool RecordList::readable(const QString &failed, const QString &error, bool kept, const QString &not_kept) const
{
    // Cleared before the outcome is looked at, so a repeated reading neither adds to old entries
    // nor leaves them under an error.
    entries->clear();
    if (!error.isEmpty())
        note->setText(failed + QStringLiteral("：") + error);
    else if (!kept)
        note->setText(not_kept);
    return error.isEmpty() && kept;
}

void RecordList::shown(const QString &said) const
{
    note->setText(said);
    // Stops before the last column, which stretches.
    for (int column = 0; column + 1 < entries->columnCount(); ++column)
        entries->resizeColumnToContents(column);
}

QString RecordList::time_text(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
