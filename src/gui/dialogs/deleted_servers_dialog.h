#pragma once

#include "core/store/server_history.h"
#include "gui/dialogs/record_list.h"

#include <QDialog>

class QPushButton;

// "已删除的服务器": what was deleted from the list, by whom, from where and
// when; "恢复" asks the window to bring the chosen one back as it was.
class DeletedServersDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit DeletedServersDialog(QWidget *parent);

    void show_deleted(const ServerHistory &deleted);
    // The server just brought back leaves the list.
    void forget(qint64 server_id);

signals:
    void restore_requested(qint64 server_id, const QString &place);

private:
    RecordList list_;
    QPushButton *restore_ = nullptr;
};
