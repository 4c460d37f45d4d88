// Adding, removing and picking servers, and the edit dialog.
#include "gui/remote_server_manager.h"

#include "gui/dialogs.h"
#include "gui/window_geometry.h"
#include "core/model/address_check.h"
#include "core/model/text_safety.h"
#include "gui/dialogs/connection_options_box.h"
#include "gui/dialogs/edit_dialog.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>
#include <QTableView>

namespace {

const QString kInvalidIp = QStringLiteral("请输入有效的IP地址");
const QString kPortNotNumber = QStringLiteral("端口必须是数字");
const QString kServerExists = QStringLiteral("该服务器已存在");

// Splits "address:port" typed or pasted into an address entry. A key release
// splits at once; a paste (Ctrl+V, the context menu, a middle click) splits
// shortly after, once the pasted text has arrived.
class AutoSplit final : public QObject
{
public:
    AutoSplit(QLineEdit *ip_entry, QLineEdit *port_entry, std::chrono::milliseconds paste_delay)
        : QObject(ip_entry), ip_entry_(ip_entry), port_entry_(port_entry), paste_delay_(paste_delay)
    {
        ip_entry->installEventFilter(this);
        QObject::connect(ip_entry, &QLineEdit::textEdited, this, [this] {
            QTimer::singleShot(paste_delay_, this, [this] { split(); });
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease)
            split();
        return QObject::eventFilter(watched, event);
    }

private:
    void split()
    {
        if (!port_entry_)
            return;
        const std::optional<AddressAndPort> parts = split_ip_port(ip_entry_->text());
        if (!parts)
            return;
        ip_entry_->setText(parts->ip);
        port_entry_->setText(parts->port);
    }

    QLineEdit *ip_entry_;
    QPointer<QLineEdit> port_entry_;
    std::chrono::milliseconds paste_delay_;
};

} // namespace

void RemoteServerManager::_bind_ip_port_autosplit(QLineEdit *ip_entry_widget, QLineEdit *port_entry_widget)
{
    new AutoSplit(ip_entry_widget, port_entry_widget, options_.paste_split_delay);
}

void RemoteServerManager::add_server()
{
    if (list_read_only())
        return;
    auto [ip, port, username, password] = quick_form();
    if (!save_credentials_var())
        password.clear();

    // The remark is asked for before the checks.
    const std::optional<QString> answer =
        dialogs_->ask_text(this, QStringLiteral("备注"), QStringLiteral("请输入服务器备注信息:"));
    const QString remark = answer && !answer->isEmpty() ? *answer : QStringLiteral("无备注");
    const QString group = group_for_new_server();

    if (!is_valid_ip(ip)) {
        dialogs_->show_error(this, kInvalidIp);
        return;
    }
    if (!is_all_digits(port)) {
        dialogs_->show_error(this, kPortNotNumber);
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

    book->add(ServerRecord{ip, port, username, password, status_text::unchecked, remark, group, {}});
    if (save_config())
        dialogs_->show_info(this, QStringLiteral("服务器添加成功"));
    password_entry->clear();
    update_group_combobox();
}

void RemoteServerManager::delete_server()
{
    if (list_read_only())
        return;
    const QList<ServerBook::RecordId> ids = selected_records();
    if (ids.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要删除的服务器"));
        return;
    }
    if (!dialogs_->ask_yes_no(this, QStringLiteral("确定要删除选中的%1个服务器吗?").arg(ids.size())))
        return;

    tree->selectionModel()->clear(); // cheaper than updating a large selection row by row
    book->remove(ids);

    if (save_config())
        dialogs_->show_info(this, QStringLiteral("服务器删除成功"));
    update_group_combobox();
}

void RemoteServerManager::fill_form_from_selection()
{
    // The first selected row in table order, without listing every selected
    // row: Ctrl+A over 100,000 rows must stay quick.
    const QItemSelection selection = tree->selectionModel()->selection();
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
    const ServerRecord *record = book->record(*selected);
    if (!record) {
        dialogs_->show_error(this, QStringLiteral("未找到服务器信息"));
        return;
    }

    auto *dialog = new EditDialog(this, *selected, {*record, book->password(*selected), book->edit_dialog_list()});
    _bind_ip_port_autosplit(dialog->ip_entry, dialog->port_entry);
    QObject::connect(dialog->save_button, &QPushButton::clicked, this, &RemoteServerManager::save_changes);
    // With the server's own settings shown, as large as they need.
    if (dialog->options_toggle->isChecked())
        center_window(dialog);
    else
        center_window(dialog, EditDialog::kPlainWidth, EditDialog::kPlainHeight);
    show_modal(dialog, dialog->ip_entry);
    edit_dialog = dialog;
}

void RemoteServerManager::save_changes()
{
    if (list_read_only())
        return;
    EditDialog *dialog = edit_dialog;
    if (!dialog)
        return;

    const QString ip = dialog->ip_entry->text().trimmed();
    const QString port = dialog->port_entry->text().trimmed();
    const QString username = dialog->username_entry->text().trimmed();
    const QString password = save_credentials_var() ? dialog->password_entry->text().trimmed() : QString();
    QString remark = dialog->remark_text->toPlainText().trimmed();
    if (remark.isEmpty())
        remark = QStringLiteral("无备注");
    const QString group = dialog->group_combobox->currentText();

    if (!is_valid_ip(ip)) {
        dialogs_->show_error(dialog, kInvalidIp);
        return;
    }
    if (!is_all_digits(port)) {
        dialogs_->show_error(dialog, kPortNotNumber);
        return;
    }
    if (username.isEmpty()) {
        dialogs_->show_error(dialog, QStringLiteral("请输入登录账号"));
        return;
    }
    if (has_unsafe_character(username) || has_unsafe_character(password) || has_unsafe_character(remark, true)
        || has_unsafe_character(group)) {
        dialogs_->show_error(dialog, kUnsafeInputText);
        return;
    }
    if (const std::optional<QString> problem = dialog->options_box->problem()) {
        dialogs_->show_error(dialog, QStringLiteral("连接选项：") + *problem);
        return;
    }
    const bool key_changed = ip != dialog->old_ip() || port != dialog->old_port();
    if (key_changed && book->contains(ip, port)) {
        dialogs_->show_warning(dialog, kServerExists);
        return;
    }

    // Keys of settings this version does not know stay as they were.
    const ServerRecord *current = book->record(dialog->record_id());
    const ConnectionSettings settings =
        dialog->options_box->applied_to(read_connection_settings(current ? current->settings : QString()));
    ServerRecord edited{ip, port, username, password, status_text::unchecked, remark, group, {},
                        connection_settings_text(settings)};
    // An untouched password stays as stored: one this copy cannot read
    // (another key wrote it) is not lost for being shown empty.
    if (current && save_credentials_var() && dialog->password_entry->text() == dialog->old_password()) {
        edited.password = current->password;
        edited.encoded_password = current->encoded_password;
    }
    // Another copy of the list may have deleted it meanwhile: the edit wins.
    if (current)
        book->replace(dialog->record_id(), std::move(edited));
    else
        book->add(std::move(edited));

    // After a failed save the change stays in the window; the dialog has
    // nothing left to save.
    if (save_config())
        dialogs_->show_info(dialog, QStringLiteral("服务器信息修改成功"));
    dialog->close();
    update_group_combobox();
}
