#pragma once

#include <QString>
#include <QStringList>

class QDateTime;
class QDialog;
class QDialogButtonBox;
class QLabel;
class QTreeWidget;
class QVBoxLayout;

// What the dialogs that show a store's records share (history, deleted
// servers, connections): a line saying how the reading went, the entries
// (objects "<name>_note", "<name>_entries") and "关闭", with room for the
// dialog's own buttons beside it.
struct RecordList
{
    RecordList(QDialog *dialog, const QString &name, const QStringList &headers);

    // False, with the reason on the line, where nothing can be shown: the
    // reading failed (`failed` and the error), or the list keeps none.
    bool readable(const QString &failed, const QString &error, bool kept, const QString &not_kept) const;
    // The entries are in: `said` on the line, the columns fit (but the last).
    void shown(const QString &said) const;

    static QString time_text(const QDateTime &at);

    QVBoxLayout *layout;
    QLabel *note;
    QTreeWidget *entries;
    QDialogButtonBox *buttons;
};
