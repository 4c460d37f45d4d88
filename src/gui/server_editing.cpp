// Adding, removing and changing servers, one at a time or many at once.
#include "gui/server_editing.h"

#include "core/model/server_rules.h"
#include "core/model/text_safety.h"
#include "core/store/list_credentials.h"
#include "gui/dialogs.h"
#include "gui/dialogs/bulk_edit_dialog.h"
#include "gui/dialogs/edit_dialog.h"
#include "gui/dialogs/history_dialog.h"
#include "gui/dialogs/connection_log_dialog.h"
#include "gui/dialogs/deleted_servers_dialog.h"
#include "core/store/list_store.h"
#include "core/session/session_choice.h"
#include "gui/quick_connect_form.h"
#include "gui/server_list_widget.h"
#include "gui/server_table_model.h"
#include "gui/window_context.h"
#include "gui/window_geometry.h"

#include <QItemSelectionModel>
#include <QTableView>

namespace {

const QString kServerExists = QStringLiteral("该服务器已存在");
const QString kPasswordNotSaved =
    QStringLiteral("新输入的密码没有保存：此列表的密码是用另一个密码密钥保存的，本机的密钥不能为它写入密码。");

// A field's value as a box may show it: never a password.
QString shown_value(ServerField field, const QString &value)
{
    if (field == ServerField::Password)
        return value.isEmpty() ? QStringLiteral("（空）") : QStringLiteral("（已隐藏）");
    if (field == ServerField::Settings) {
        const QString summary = connection_settings_summary(read_connection_settings(value));
        return summary.isEmpty() ? QStringLiteral("随主窗口") : summary;
    }
    if (value.isEmpty())
        return QStringLiteral("（空）");
    return value.size() > 200 ? value.left(200) + QStringLiteral("…") : value;
}

// "Keep mine or take theirs" for a field changed on both sides.
QString conflict_question(const FieldConflict &conflict)
{
    return QStringLiteral("“%1”在本窗口打开后已被其他人修改。\n\n其他人的修改：%2\n本窗口的修改：%3\n\n"
                          "是否保留本窗口的修改？选“否”则采用其他人的修改。")
        .arg(server_field_name(conflict.field), shown_value(conflict.field, conflict.theirs),
             shown_value(conflict.field, conflict.mine));
}

} // namespace

ServerEditing::ServerEditing(WindowContext &window) : QObject(&window), w_(window)
{
    ServerBook *book = w_.book;
    // An open edit dialog shows what changes elsewhere of its server.
    QObject::connect(book, &ServerBook::records_changed, this, [this, book](const QList<ServerBook::RecordId> &ids) {
        if (edit_dialog_ && std::binary_search(ids.cbegin(), ids.cend(), edit_dialog_->record_id())) {
            if (const std::optional<ServerFields> now = w_.book->fields(edit_dialog_->record_id()))
                edit_dialog_->show_changed_elsewhere(*now);
        }
    });
    QObject::connect(book, &ServerBook::all_records_changed, this, [this, book] {
        if (!edit_dialog_)
            return;
        if (const std::optional<ServerFields> now = w_.book->fields(edit_dialog_->record_id()))
            edit_dialog_->show_changed_elsewhere(*now);
    });
    QObject::connect(book, &ServerBook::records_about_to_be_removed, this, [this](const QList<ServerBook::RecordId> &ids) {
        if (edit_dialog_ && std::binary_search(ids.cbegin(), ids.cend(), edit_dialog_->record_id()))
            edit_dialog_->show_deleted_elsewhere();
    });
}

void ServerEditing::add_server()
{
    auto [ip, port, username, password] = w_.form->values();
    if (!w_.form->save_credentials())
        password.clear();
    const bool password_dropped = w_.other_key && !password.isEmpty();
    if (password_dropped)
        password.clear();

    // The remark is asked for before the checks, that of a read-only list
    // too; the quick-connect form keeps what was typed.
    const std::optional<QString> answer =
        w_.dialogs.ask_text(w_.window, QStringLiteral("备注"), QStringLiteral("请输入服务器备注信息:"));
    // What stays is the quick-connect form, where something was typed; the
    // remark typed in the box goes.
    QStringList said;
    if (!ip.isEmpty())
        said.append(QStringLiteral("快速连接中输入的内容仍在"));
    if (answer && !answer->trimmed().isEmpty())
        said.append(QStringLiteral("输入的备注没有保存"));
    if (w_.read_only_saying(said.isEmpty() ? QString() : said.join(QStringLiteral("，")) + QStringLiteral("。")))
        return;
    const QString remark = answer && !answer->isEmpty() ? *answer : QStringLiteral("无备注");
    const QString group = w_.group_for_new_server();

    if (const std::optional<QString> problem = place_problem(ip, port)) {
        w_.dialogs.show_error(w_.window, *problem);
        return;
    }
    if (has_unsafe_character(username) || has_unsafe_character(password) || has_unsafe_character(remark)) {
        w_.dialogs.show_error(w_.window, kUnsafeInputText);
        return;
    }
    if (w_.book->contains(ip, port)) {
        w_.dialogs.show_warning(w_.window, kServerExists);
        return;
    }

    w_.book->add(ServerRecord{ip, port, username, password, ServerStatus::Unchecked, remark, group, {}});
    w_.after_save([this, password_dropped](bool saved) {
        if (!saved)
            return;
        if (password_dropped)
            w_.dialogs.show_warning(w_.window, QStringLiteral("服务器已添加。") + kPasswordNotSaved);
        else
            w_.dialogs.show_info(w_.window, QStringLiteral("服务器添加成功"));
    });
    w_.form->clear_password();
}

void ServerEditing::delete_server()
{
    if (w_.read_only())
        return;
    const QList<ServerBook::RecordId> ids = w_.list->selected_records();
    if (ids.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先选择要删除的服务器"));
        return;
    }
    if (!w_.dialogs.ask_yes_no(w_.window, QStringLiteral("确定要删除选中的%1个服务器吗?").arg(ids.size())))
        return;

    w_.list->view()->selectionModel()->clear(); // cheaper than updating a large selection row by row
    w_.book->remove(ids);
    w_.after_save([this](bool saved) {
        if (saved)
            w_.dialogs.show_info(w_.window, QStringLiteral("服务器删除成功"));
    });
}

void ServerEditing::show_selection_in_form()
{
    // The first selected row in table order, without listing every selected
    // row: Ctrl+A over 100,000 rows must stay quick.
    const QItemSelection selection = w_.list->view()->selectionModel()->selection();
    int first = -1;
    for (const QItemSelectionRange &range : selection) {
        if (first < 0 || range.top() < first)
            first = range.top();
    }
    if (first < 0 || first >= w_.list->model()->rowCount())
        return;

    const ServerRecord &record = w_.list->model()->record_of_row(first);
    w_.form->show_server(record.ip, record.port, record.username, w_.book->password(w_.list->model()->record_id(first)));
}

void ServerEditing::modify_server()
{
    const std::optional<ServerBook::RecordId> selected = w_.single_selected(
        QStringLiteral("请先选择要修改的服务器"), QStringLiteral("请只选择一个服务器进行修改"));
    if (!selected)
        return;
    const std::optional<ServerFields> fields = w_.book->fields(*selected);
    if (!fields) {
        w_.dialogs.show_error(w_.window, QStringLiteral("未找到服务器信息"));
        return;
    }

    std::optional<EditDialog::Initial::Where> where;
    if (w_.tabs_offered())
        where = EditDialog::Initial::Where{
            session_choice::for_server((*fields)[ServerField::Ip] + u':' + (*fields)[ServerField::Port]),
            session_choice::default_where()};
    auto *dialog = new EditDialog(
        w_.window, *selected,
        {*fields, w_.book->edit_dialog_list(), w_.options.paste_split_delay, w_.credentials->as_listed(), where});
    QObject::connect(dialog, &EditDialog::save_requested, this, &ServerEditing::save_changes);
    // With the server's own settings shown, as large as they need.
    if (dialog->settings_shown())
        center_window(dialog);
    else
        center_window(dialog, EditDialog::kPlainWidth, EditDialog::kPlainHeight);
    show_modal(dialog, dialog);
    edit_dialog_ = dialog;
}

void ServerEditing::keep_where(const EditDialog &dialog, const ServerFields &before, const ServerFields &after)
{
    // This user's own, kept on this computer: it goes with the server to its
    // new address or port.
    if (!dialog.where_offered())
        return;
    const QString old_place = before[ServerField::Ip] + u':' + before[ServerField::Port];
    const QString place = after[ServerField::Ip] + u':' + after[ServerField::Port];
    if (place != old_place)
        session_choice::set_for_server(old_place, std::nullopt);
    session_choice::set_for_server(place, dialog.where());
}

void ServerEditing::save_changes()
{
    if (w_.read_only(true))
        return;
    EditDialog *dialog = edit_dialog_;
    if (!dialog)
        return;

    QString problem;
    std::optional<ServerChange> change = dialog->change(w_.form->save_credentials(), &problem);
    if (!change) {
        w_.dialogs.show_error(dialog, problem);
        return;
    }

    const ServerBook::RecordId id = dialog->record_id();
    const std::optional<ServerFields> now = w_.book->fields(id);
    if (!now) {
        // Deleted elsewhere while the dialog was open: never brought back
        // without asking, never dropped without saying so.
        if (!w_.dialogs.ask_yes_no(dialog, QStringLiteral("此服务器已被其他人删除。\n是否按本窗口中的内容重新添加？"))) {
            w_.say(QStringLiteral("未保存：此服务器已被其他人删除"));
            dialog->close();
            return;
        }
        const ServerFields fields = applied(dialog->base(), *change);
        if (w_.book->contains(fields[ServerField::Ip], fields[ServerField::Port])) {
            w_.dialogs.show_warning(dialog, kServerExists);
            return;
        }
        edit_dialog_ = nullptr; // what the save takes in is no longer the dialog's
        ServerRecord record{fields[ServerField::Ip],     fields[ServerField::Port],  fields[ServerField::Username],
                            fields[ServerField::Password], ServerStatus::Unchecked,  fields[ServerField::Remark],
                            fields[ServerField::Group],  {},                         fields[ServerField::Settings]};
        keep_where(*dialog, dialog->base(), fields);
        w_.book->add(std::move(record));
        w_.after_save([this, dialog = QPointer<QWidget>(dialog)](bool saved) {
            if (saved)
                w_.dialogs.show_info(w_.box_parent(dialog), QStringLiteral("服务器已重新添加"));
        });
        dialog->close();
        return;
    }

    // Changed here and elsewhere since the dialog opened: the user decides.
    for (const FieldConflict &conflict : conflicts_of(dialog->base(), *now, *change)) {
        if (!w_.dialogs.ask_yes_no(dialog, conflict_question(conflict)))
            (*change)[conflict.field].reset();
    }
    const ServerFields after = applied(*now, *change);
    if (change->moves(*now)
        && w_.book->taken_by_other(ServerKey{after[ServerField::Ip], after[ServerField::Port]}, id)) {
        w_.dialogs.show_warning(dialog, kServerExists);
        return;
    }

    const bool password_dropped = w_.drop_new_password(*change);
    keep_where(*dialog, *now, after);
    edit_dialog_ = nullptr; // what the save takes in is no longer the dialog's
    w_.book->apply({id}, *change);
    // After a failed save the change stays in the window; the dialog has
    // nothing left to save.
    w_.after_save([this, dialog = QPointer<QWidget>(dialog), password_dropped](bool saved) {
        if (!saved)
            return;
        if (password_dropped)
            w_.dialogs.show_warning(w_.box_parent(dialog), QStringLiteral("其他修改已保存。") + kPasswordNotSaved);
        else
            w_.dialogs.show_info(w_.box_parent(dialog), QStringLiteral("服务器信息修改成功"));
    });
    dialog->close();
}

void ServerEditing::bulk_modify()
{
    const QList<ServerBook::RecordId> ids = w_.list->selected_records();
    if (ids.isEmpty()) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("请先选择要修改的服务器"));
        return;
    }
    auto *dialog = new BulkEditDialog(w_.window, ids, w_.book->edit_dialog_list(), w_.credentials->as_listed());
    QObject::connect(dialog, &BulkEditDialog::save_requested, this, &ServerEditing::save_bulk_changes);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog);
    bulk_dialog_ = dialog;
}

void ServerEditing::save_bulk_changes()
{
    if (w_.read_only(true))
        return;
    BulkEditDialog *dialog = bulk_dialog_;
    if (!dialog)
        return;
    if (!dialog->any_ticked()) {
        w_.dialogs.show_warning(dialog, QStringLiteral("请勾选要修改的项目"));
        return;
    }
    QString problem;
    std::optional<BulkEditDialog::Change> change = dialog->change(w_.form->save_credentials(), &problem);
    if (!change) {
        w_.dialogs.show_error(dialog, problem);
        return;
    }

    // No two records may end up with one address and port.
    const QList<ServerBook::RecordId> &ids = dialog->records();
    if (change->fields.changes(ServerField::Port)) {
        const QStringList clashes = w_.book->clashes_with_port(ids, *change->fields[ServerField::Port]);
        if (!clashes.isEmpty()) {
            w_.dialogs.show_warning(dialog, QStringLiteral("以下服务器将与其他服务器的地址和端口相同：\n") + clashes.join(u'\n'));
            return;
        }
    }

    // Each server as it is now takes the ticked fields: what changed
    // elsewhere in the others stays.
    const bool password_dropped = w_.drop_new_password(change->fields);
    w_.book->apply(ids, change->fields, change->settings);
    w_.after_save([this, dialog = QPointer<QWidget>(dialog), count = ids.size(), password_dropped](bool saved) {
        if (!saved)
            return;
        if (password_dropped)
            w_.dialogs.show_warning(w_.box_parent(dialog), QStringLiteral("已修改 %1 台服务器，但新输入的密码没有保存：此列表的密码是用另一个密码密钥保存的，"
                                                                      "本机的密钥不能为它写入密码。")
                                                           .arg(count));
        else
            w_.dialogs.show_info(w_.box_parent(dialog), QStringLiteral("已修改 %1 台服务器").arg(count));
    });
    dialog->close();
}

bool ServerEditing::history_offered() const
{
    return w_.store().keeps_history();
}

void ServerEditing::show_history()
{
    const std::optional<ServerBook::RecordId> selected = w_.single_selected(
        QStringLiteral("请先选择要查看历史的服务器"), QStringLiteral("请只选择一个服务器查看历史"));
    if (!selected)
        return;
    const ServerRecord record = *w_.book->record(*selected);
    auto *dialog = new HistoryDialog(w_.window, record.ip + u':' + record.port);
    QObject::connect(dialog, &HistoryDialog::restore_requested, this,
                     [this, id = *selected](const QMap<QString, QString> &fields) { restore_version(id, fields); });
    w_.store().read_history(record.ip, record.port, 1000, [dialog = QPointer<HistoryDialog>(dialog)](ServerHistory history) {
        if (dialog)
            dialog->show_history(history);
    });
    dialog->show();
}

void ServerEditing::restore_version(ServerBook::RecordId id, const QMap<QString, QString> &fields)
{
    if (w_.read_only(true))
        return;
    const std::optional<ServerFields> now = w_.book->fields(id);
    if (!now) {
        w_.dialogs.show_warning(w_.window, QStringLiteral("此服务器已不在列表中"));
        return;
    }
    // The fields as the version had them, where they differ now; the
    // password stays as it is (the history never holds one).
    static const std::pair<const char *, ServerField> kFields[] = {
        {"address", ServerField::Ip},     {"port", ServerField::Port},       {"account", ServerField::Username},
        {"remark", ServerField::Remark},  {"group_name", ServerField::Group}, {"settings", ServerField::Settings}};
    ServerChange change;
    for (const auto &[name, field] : kFields) {
        const auto it = fields.constFind(QLatin1String(name));
        if (it != fields.cend() && *it != (*now)[field])
            change[field] = *it;
    }
    if (change.isEmpty()) {
        w_.dialogs.show_info(w_.window, QStringLiteral("服务器现在就是这个版本"));
        return;
    }
    const ServerFields after = applied(*now, change);
    if (change.moves(*now) && w_.book->taken_by_other(ServerKey{after[ServerField::Ip], after[ServerField::Port]}, id)) {
        w_.dialogs.show_warning(w_.window, kServerExists);
        return;
    }
    w_.book->apply({id}, change);
    w_.after_save([this](bool saved) {
        if (saved)
            w_.dialogs.show_info(w_.window, QStringLiteral("已恢复所选版本"));
    });
}

void ServerEditing::show_deleted()
{
    auto *dialog = new DeletedServersDialog(w_.window);
    const QPointer<DeletedServersDialog> kept(dialog);
    QObject::connect(dialog, &DeletedServersDialog::restore_requested, this, [this, kept](qint64 id, const QString &place) {
        if (w_.read_only(true))
            return;
        w_.store().restore_deleted(id, [this, kept, id, place](const QString &error) {
            if (!error.isEmpty()) {
                w_.dialogs.show_warning(w_.box_parent(kept), QStringLiteral("无法恢复 %1：%2").arg(place, error));
                return;
            }
            if (kept)
                kept->forget(id);
            w_.say(QStringLiteral("已恢复 %1").arg(place));
            w_.dialogs.show_info(w_.box_parent(kept), QStringLiteral("已恢复 %1（删除时密码已清除）").arg(place));
        });
    });
    w_.store().read_deleted(1000, [kept](ServerHistory deleted) {
        if (kept)
            kept->show_deleted(deleted);
    });
    dialog->show();
}

void ServerEditing::show_connections()
{
    const QList<ServerBook::RecordId> ids = w_.list->selected_records();
    const ServerRecord *one = ids.size() == 1 ? w_.book->record(ids.first()) : nullptr;
    const QString address = one ? one->ip : QString();
    const QString port = one ? one->port : QString();
    auto *dialog = new ConnectionLogDialog(w_.window, one ? address + u':' + port : QString());
    w_.store().read_connections(address, port, 5000, [dialog = QPointer<ConnectionLogDialog>(dialog)](ConnectionLog log) {
        if (dialog)
            dialog->show_log(log);
    });
    dialog->show();
}
