#pragma once

#include "core/model/server_book.h"

#include <QDialog>

class QComboBox;
class QPushButton;

// "选择目标分组": a read-only choice of group for the rows that were
// selected when it opened.
class GroupChooser final : public QDialog
{
    Q_OBJECT

public:
    GroupChooser(const QStringList &groups, QList<ServerBook::RecordId> records, const QFont &font);

    const QList<ServerBook::RecordId> &records() const { return records_; }
    // Where the keyboard starts.
    QWidget *first_focus() const;

signals:
    // "确定", with the group chosen.
    void chosen(const QString &group);

private:
    QComboBox *group_combobox = nullptr;
    QPushButton *ok_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QList<ServerBook::RecordId> records_;
};
