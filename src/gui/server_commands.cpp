// Adding, removing and picking servers, and the edit dialog.
#include "gui/remote_server_manager.h"
#include "gui/server_list_widget.h"

#include "core/store/list_credentials.h"

#include "gui/address_split.h"
#include "gui/dialogs.h"
#include "gui/window_geometry.h"
#include "core/model/server_rules.h"
#include "core/model/text_safety.h"
#include "gui/dialogs/edit_dialog.h"

#include <QLineEdit>
#include <QTableView>

namespace {

const QString kServerExists = QStringLiteral("该服务器已存在");

} // namespace

void RemoteServerManager::_bind_ip_port_autosplit(QLineEdit *ip_entry_widget, QLineEdit *port_entry_widget)
{
    new AddressSplit(ip_entry_widget, port_entry_widget, options_.paste_split_delay);
}

namespace {

const QString kPasswordNotSaved =
    QStringLiteral("新输入的密码没有保存：此列表的密码是用另一个密码密钥保存的，本机的密钥不能为它写入密码。");

} // namespace

// `password` refers into `change`, so the reset acts on the caller's change: the password then
// counts as not touched, while the other edits remain. The result lets the caller mention it once
// the save is through. An absent password, or an empty one that clears what is stored, passes
// unaltered.
bool RemoteServerManager::drop_new_password(ServerChange &change) const
{
    std::optional<QString> &password = change[ServerField::Password];
    if (!other_key_ || !password || password->isEmpty())
        return false; // clearing one needs no key
    password.reset();
    return true;
}

void RemoteServerManager::add_server()
{
    auto [ip, port, username, password] = quick_form();
    if (!save_credentials_var())
        password.clear();
    const bool password_dropped = other_key_ && !password.isEmpty();
    if (password_dropped)
        password.clear();

    // The remark is asked for before the checks, that of a read-only list
    // too; the quick-connect form keeps what was typed.
    const std::optional<QString> answer =
        dialogs_->ask_text(this, QStringLiteral("备注"), QStringLiteral("请输入服务器备注信息:"));
    // What stays is the quick-connect form, where something was typed; the
    // remark typed in the box goes.
    QStringList said;
    if (!ip.isEmpty())
        said.append(QStringLiteral("快速连接中输入的内容仍在"));
    if (answer && !answer->trimmed().isEmpty())
        said.append(QStringLiteral("输入的备注没有保存"));
    if (list_read_only_saying(said.isEmpty() ? QString() : said.join(QStringLiteral("，")) + QStringLiteral("。")))
        return;
    const QString remark = answer && !answer->isEmpty() ? *answer : QStringLiteral("无备注");
    const QString group = group_for_new_server();

    if (const std::optional<QString> problem = place_problem(ip, port)) {
        dialogs_->show_error(this, *problem);
        return;
    }
    if (has_unsafe_character(username) || has_unsafe_character(password) || has_unsafe_character(remark)) {
        dialogs_->show_error(this, kUnsafeInputText);
        return;
    }
    if (book->contains(ip, port)) {
        dialogs_->show_warning(this, kServerExists);
        return;
    }

    book->add(ServerRecord{ip, port, username, password, ServerStatus::Unchecked, remark, group, {}});
    after_save([this, password_dropped](bool saved) {
        if (!saved)
            return;
        if (password_dropped)
            dialogs_->show_warning(this, QStringLiteral("服务器已添加。") + kPasswordNotSaved);
        else
            dialogs_->show_info(this, QStringLiteral("服务器添加成功"));
    });
    password_entry->clear();
}

void RemoteServerManager::delete_server()
{
    if (list_read_only())
        return;
    const QList<ServerBook::RecordId> ids = server_list_->selected_records();
    if (ids.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要删除的服务器"));
        return;
    }
    if (!dialogs_->ask_yes_no(this, QStringLiteral("确定要删除选中的%1个服务器吗?").arg(ids.size())))
        return;

    tree->selectionModel()->clear(); // cheaper than updating a large selection row by row
    book->remove(ids);
    after_save([this](bool saved) {
        if (saved)
            dialogs_->show_info(this, QStringLiteral("服务器删除成功"));
    });
}

void RemoteServerManager::fill_form_from_selection()
{
    // The first selected row in table order, without listing every selected
    // row: Ctrl+A over 100,000 rows must stay quick.
    const QItemSelection selection = tree->selectionModel()->selection();
    // -1 means no range seen yet. The ranges need not come in row order, so every top is compared:
    // 7..9 followed by 2..4 gives 2.
    int first = -1;
    for (const QItemSelectionRange &range : selection) {
        if (first < 0 || range.top() < first)
            first = range.top();
    }
    if (first < 0 || first >= table->rowCount())
        return;

    const ServerRecord &record = table->record_of_row(first);
    ip_entry->setText(record.ip);
    port_entry->setText(record.port);
    username_entry->setText(record.username);
    password_entry->setText(book->password(table->record_id(first))); // stays masked
}

void RemoteServerManager::modify_server()
{
    const std::optional<ServerBook::RecordId> selected = single_selected_record(
        QStringLiteral("请先选择要修改的服务器"), QStringLiteral("请只选择一个服务器进行修改"));
    if (!selected)
        return;
    const std::optional<ServerFields> fields = book->fields(*selected);
    if (!fields) {
        dialogs_->show_error(this, QStringLiteral("未找到服务器信息"));
        return;
    }

    auto *dialog =
        new EditDialog(this, *selected,
                       {*fields, book->edit_dialog_list(), options_.paste_split_delay, credentials_->as_listed()});
    QObject::connect(dialog, &EditDialog::save_requested, this, &RemoteServerManager::save_changes);
    // With the server's own settings shown, as large as they need.
    if (dialog->settings_shown())
        center_window(dialog);
    else
        center_window(dialog, EditDialog::kPlainWidth, EditDialog::kPlainHeight);
    show_modal(dialog, dialog);
    edit_dialog = dialog;
}

namespace {

// A field's value as a box may show it: never a password.
QString shown_value(ServerField field, const QString &value)
{
    // The two texts still tell a cleared password from a set one.
    if (field == ServerField::Password)
        return value.isEmpty() ? QStringLiteral("（空）") : QStringLiteral("（已隐藏）");
    if (field == ServerField::Settings) {
        const QString summary = connection_settings_summary(read_connection_settings(value));
        return summary.isEmpty() ? QStringLiteral("随主窗口") : summary;
    }
    if (value.isEmpty())
        return QStringLiteral("（空）");
    // A value of 250 characters is shown as its first 200 and an ellipsis, so a long remark cannot
    // blow up the box.
    return value.size() > 200 ? value.left(200) + QStringLiteral("…") : value;
}

} // namespace

QString RemoteServerManager::conflict_question(const FieldConflict &conflict)
{
    // All three values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a remark that itself contains "%3" would be taken for a marker.
    return QStringLiteral("“%1”在本窗口打开后已被其他人修改。\n\n其他人的修改：%2\n本窗口的修改：%3\n\n"
                          "是否保留本窗口的修改？选“否”则采用其他人的修改。")
        .arg(server_field_name(conflict.field), shown_value(conflict.field, conflict.theirs),
             shown_value(conflict.field, conflict.mine));
}

// A three-way merge: the fields the dialog opened with, those the book holds now, and the change
// typed here. Every question and check comes before the book is touched, so returning early leaves
// both the book and the open dialog as they were, except where the user declines to add a deleted
// server again, which closes the dialog.
void RemoteServerManager::save_changes()
{
    if (list_read_only(true))
        return;
    EditDialog *dialog = edit_dialog;
    if (!dialog)
        return;

    QString problem;
    std::optional<ServerChange> change = dialog->change(save_credentials_var(), &problem);
    if (!change) {
        dialogs_->show_error(dialog, problem);
        return;
    }

    const ServerBook::RecordId id = dialog->record_id();
    const std::optional<ServerFields> now = book->fields(id);
    if (!now) {
        // Deleted elsewhere while the dialog was open: never brought back
        // without asking, never dropped without saying so.
        if (!dialogs_->ask_yes_no(dialog, QStringLiteral("此服务器已被其他人删除。\n是否按本窗口中的内容重新添加？"))) {
            set_status(QStringLiteral("未保存：此服务器已被其他人删除"));
            dialog->close();
            return;
        }
        // With no current record to apply the change to, the fields the dialog opened with are its
        // base.
        const ServerFields fields = applied(dialog->base(), *change);
        if (book->contains(fields[ServerField::Ip], fields[ServerField::Port])) {
            dialogs_->show_warning(dialog, kServerExists);
            return;
        }
        edit_dialog = nullptr; // what the save takes in is no longer the dialog's
        ServerRecord record{fields[ServerField::Ip],     fields[ServerField::Port],  fields[ServerField::Username],
                            fields[ServerField::Password], ServerStatus::Unchecked,  fields[ServerField::Remark],
                            fields[ServerField::Group],  {},                         fields[ServerField::Settings]};
        book->add(std::move(record));
        // The dialog is closed below, possibly before a team list's answer arrives. The QPointer
        // turns null if the dialog is destroyed by then, and box_parent picks where the box goes.
        after_save([this, dialog = QPointer<QWidget>(dialog)](bool saved) {
            if (saved)
                dialogs_->show_info(box_parent(dialog), QStringLiteral("服务器已重新添加"));
        });
        dialog->close();
        return;
    }

    // Changed here and elsewhere since the dialog opened: the user decides.
    for (const FieldConflict &conflict : conflicts_of(dialog->base(), *now, *change)) {
        // "No" takes the field out of the change, so the other side's value stays. With the port
        // now 3390 in the book and 3391 typed here, "No" leaves 3390 and "Yes" writes 3391.
        if (!dialogs_->ask_yes_no(dialog, conflict_question(conflict)))
            (*change)[conflict.field].reset();
    }
    const ServerFields after = applied(*now, *change);
    // Checked only when the address or port changes, and after the conflicts are settled, as an
    // answer may have withdrawn the move. The record's own id is passed so that it does not count
    // as its own duplicate.
    if (change->moves(*now)
        && book->taken_by_other(ServerKey{after[ServerField::Ip], after[ServerField::Port]}, id)) {
        dialogs_->show_warning(dialog, kServerExists);
        return;
    }

    // Comes after the conflict questions: a password already given up there is absent from the
    // change and causes no warning.
    const bool password_dropped = drop_new_password(*change);
    edit_dialog = nullptr; // what the save takes in is no longer the dialog's
    // Only the fields in the change are passed on, not the dialog's whole content, so others'
    // edits to the remaining fields survive.
    book->apply({id}, *change);
    // After a failed save the change stays in the window; the dialog has
    // nothing left to save.
    after_save([this, dialog = QPointer<QWidget>(dialog), password_dropped](bool saved) {
        if (!saved)
            return;
        if (password_dropped)
            dialogs_->show_warning(box_parent(dialog), QStringLiteral("其他修改已保存。") + kPasswordNotSaved);
        else
            dialogs_->show_info(box_parent(dialog), QStringLiteral("服务器信息修改成功"));
    });
    dialog->close();
}
