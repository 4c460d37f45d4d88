#pragma once

#include "core/model/server_book.h"
#include "core/model/server_change.h"

#include <QObject>
#include <QPointer>

class BulkEditDialog;
class EditDialog;
class WindowContext;

// Adding, removing and changing servers: the quick-connect form's
// "添加服务器", "删除选中", the edit dialog and the bulk edit dialog.
class ServerEditing final : public QObject
{
    Q_OBJECT

public:
    explicit ServerEditing(WindowContext &window);

    void add_server();
    void delete_server();
    void modify_server();
    void bulk_modify();
    // The first selected server in the quick-connect form.
    void show_selection_in_form();
    // "历史…": what happened to the selected server, and a version of it back.
    void show_history();
    // "已删除的服务器…": what was deleted, and one of them back.
    void show_deleted();
    // "连接记录…": who connected where (to the selected server, or to all).
    void show_connections();
    bool history_offered() const;

private:
    void save_changes();
    // The dialog's "打开方式", kept for the server's place after the change.
    void keep_where(const EditDialog &dialog, const ServerFields &before, const ServerFields &after);
    void save_bulk_changes();
    void restore_version(ServerBook::RecordId id, const QMap<QString, QString> &fields);

    WindowContext &w_;
    QPointer<EditDialog> edit_dialog_;
    QPointer<BulkEditDialog> bulk_dialog_;
};
