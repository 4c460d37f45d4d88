#pragma once

#include "core/store/server_history.h"
#include "gui/dialogs/record_list.h"

#include <QDialog>

class QLineEdit;

// "连接记录": who connected to which server, when, from which computer, in a
// tab or the external client's window; filtered by a server or a member.
class ConnectionLogDialog final : public QDialog
{
    Q_OBJECT

public:
    // `place`: the one server shown ("" for all).
    ConnectionLogDialog(QWidget *parent, const QString &place);

    void show_log(const ConnectionLog &log);

private:
    void filter();

    RecordList list_;
    QLineEdit *filter_ = nullptr;
};
