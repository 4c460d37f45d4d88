#pragma once

#include "core/store/server_history.h"
#include "gui/dialogs/record_list.h"

#include <QDialog>

class QPushButton;

// "历史": what happened to one server, newest first, as its list recorded it
// (who, from which computer, when, what changed; never a password).
// "恢复此版本" asks the window to make the server again as it was after the
// chosen entry: a change like any other.
class HistoryDialog final : public QDialog
{
    Q_OBJECT

public:
    HistoryDialog(QWidget *parent, const QString &place);

    // The history as read, or why it could not be.
    void show_history(const ServerHistory &history);

signals:
    // The fields of the chosen version ("address", "port", …).
    void restore_requested(const QMap<QString, QString> &fields);

private:
    RecordList list_;
    QPushButton *restore_ = nullptr;
    QList<HistoryEntry> shown_;
};
