// Finding a server among many and acting on several at once: the search
// field, the keys of the table and the quick-connect form, the table's
// context menu, connecting many and copying addresses.
#include "gui/remote_server_manager.h"
#include "gui/server_list_widget.h"

#include "core/store/list_credentials.h"

#include "gui/dialogs.h"
#include "gui/window_geometry.h"
#include "core/model/address_check.h"
#include "core/model/text_safety.h"
#include "gui/dialogs/bulk_edit_dialog.h"
#include "gui/dialogs/connection_options_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QTableView>
#include <QTimer>

#include <deque>

// Keys, menu entries and buttons share the QActions in actions_, so enabling or renaming one there
// shows wherever it appears. Commands on several servers take the selected ids from server_list_
// and look each record up in the book. connect_many settles every login first and hands a queue to
// launch_in_turn, which works through it by timer. bulk_modify only opens a dialog; its save
// signal leads to save_bulk_changes, which checks everything before it touches the book and
// reports through after_save.
void RemoteServerManager::install_keys()
{
    // The table's keys: Return or Enter connects, as a double-click does.
    const auto on_table = [this](QAction *action, const QList<QKeySequence> &keys) {
        // Widget scope keeps these keys to the table: Delete or Return pressed in a text field
        // must edit or confirm there, not act on servers. Such a shortcut works only on widgets
        // the action has been added to, hence addAction.
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        tree->addAction(action);
    };
    // Qt tells the main Return key from the keypad's Enter, so both are listed.
    on_table(actions_.connect_selected, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    on_table(actions_.delete_server, {QKeySequence(Qt::Key_Delete)});
    on_table(actions_.modify_server, {QKeySequence(Qt::Key_F2)});
    on_table(actions_.test_connection, {QKeySequence(Qt::Key_F5)});
    on_table(actions_.copy_addresses, QKeySequence::keyBindings(QKeySequence::Copy));

    // Return in any field of the quick-connect form connects.
    for (QLineEdit *entry : {ip_entry, port_entry, username_entry, password_entry})
        QObject::connect(entry, &QLineEdit::returnPressed, actions_.connect, &QAction::trigger);

    // Window scope, unlike the table's keys: the search field can be reached from wherever the
    // focus is in this window.
    actions_.find->setShortcuts(QKeySequence::Find);
    actions_.find->setShortcutContext(Qt::WindowShortcut);
    addAction(actions_.find);
    QObject::connect(actions_.find, &QAction::triggered, this, [this] {
        search_entry->setFocus(Qt::ShortcutFocusReason);
        // With the old text selected, typing replaces the last search.
        search_entry->selectAll();
    });
    actions_.clear_search->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape clears the search only while the search field has the focus.
    actions_.clear_search->setShortcutContext(Qt::WidgetShortcut);
    search_entry->addAction(actions_.clear_search);
    QObject::connect(actions_.clear_search, &QAction::triggered, search_entry, &QLineEdit::clear);
}

void RemoteServerManager::update_selection_actions()
{
    // Without a selection the count is 0, which disables the three actions below.
    const qsizetype selected = tree->selectionModel()->hasSelection() ? server_list_->selected_rows().size() : 0;
    actions_.connect_many->setText(QStringLiteral("连接选中的 %1 台服务器").arg(selected));
    for (QAction *action : {actions_.connect_many, actions_.bulk_modify, actions_.copy_addresses})
        action->setEnabled(selected > 0);
}

void RemoteServerManager::search_servers()
{
    table->set_search(search_entry->text());
}

QMenu *RemoteServerManager::build_context_menu()
{
    // Must run before the menu is shown, since connect_many carries the number of selected servers
    // in its text.
    update_selection_actions();
    // The menu belongs to tree, but the actions put into it do not belong to the menu: deleting it
    // leaves them usable for the keys and the next menu.
    auto *menu = new QMenu(tree);
    menu->setObjectName(QStringLiteral("table_menu"));
    const Actions &a = actions_;
    menu->addActions({a.connect_selected, a.modify_server, a.delete_server, a.test_connection, a.add_to_group});
    menu->addSeparator();
    menu->addActions({a.connect_many, a.bulk_modify, a.copy_addresses});
    menu->addSeparator();
    menu->addActions({a.import_servers, a.export_servers});
    return menu;
}

// Runs in two phases: all questions about logins are asked in the loop, and only then does the
// first client start, so no prompt comes up between launches.
void RemoteServerManager::connect_many()
{
    const QList<ServerBook::RecordId> ids = server_list_->selected_records();
    if (ids.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要连接的服务器"));
        return;
    }
    constexpr qsizetype kAskAbove = 10;
    // 10 servers start without a question, 11 ask first.
    if (ids.size() > kAskAbove
        && !dialogs_->ask_yes_no(this, QStringLiteral("确定要连接选中的%1台服务器吗?").arg(ids.size())))
        return;

    // Taken now; launched one at a time with a pause between, so that the
    // client windows do not fight for the focus.
    auto pending = std::make_shared<std::deque<LaunchRequest>>();
    QHash<QString, QString> typed_for; // a credential's password asked once for all of its servers
    for (ServerBook::RecordId id : ids) {
        // A copy: asking for a personal credential lets others' changes in.
        const ServerRecord *listed = book->record(id);
        if (!listed)
            continue;
        const ServerRecord record = *listed;
        LaunchLogin login = launch_login(record, book->password(id), *credentials_, list_store().trust(id));
        // Once per credential: the answer serves the servers after this one.
        if (!fill_personal_login(login))
            continue;
        if (!login.missing_password.isEmpty()) {
            // Three servers on one credential prompt at the first and reuse its answer for the
            // other two.
            if (const auto typed = typed_for.constFind(login.credential_name); typed != typed_for.cend()) {
                login.password = *typed;
                login.missing_password.clear();
            } else if (!fill_credential_password(login)) {
                // Leaves out this server alone. Nothing is stored in typed_for, so the next server
                // with the same credential prompts again.
                continue;
            } else {
                typed_for.insert(login.credential_name, login.password);
            }
        }
        // Account and password come from the settled login, not from the record. Resolution and
        // disk sharing are read now, so changing them in the window during the pauses does not
        // affect servers already queued.
        pending->push_back(LaunchRequest{record.ip, record.port, login.account, login.password, false,
                                         std::nullopt, true, res_var(), local_disk_var(), login.settings});
    }
    // launch_in_turn takes the front element without looking, so it must not get an empty queue.
    if (!pending->empty())
        launch_in_turn(std::move(pending));
}

// Each call launches one request and sets a timer for the next: with three queued, the first
// starts at once, the second after one pause and the third after two. The timers' lambdas share
// the queue, which goes away with the last of them; with this as context, a destroyed window ends
// the chain.
void RemoteServerManager::launch_in_turn(std::shared_ptr<std::deque<LaunchRequest>> pending)
{
    LaunchRequest request = std::move(pending->front());
    pending->pop_front();
    set_status(QStringLiteral("正在准备连接 %1:%2...").arg(request.ip, request.port));
    start_launch(std::move(request));
    if (!pending->empty())
        QTimer::singleShot(options_.connect_many_pause, this, [this, pending] { launch_in_turn(pending); });
}

void RemoteServerManager::copy_addresses()
{
    // Addresses only: a password never goes to the clipboard.
    QStringList lines;
    for (int row : server_list_->selected_rows()) {
        const ServerRecord &record = table->record_of_row(row);
        lines.append(record.ip + u':' + record.port);
    }
    // Nothing selected leaves the clipboard as it was.
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(u'\n'));
}

void RemoteServerManager::bulk_modify()
{
    const QList<ServerBook::RecordId> ids = server_list_->selected_records();
    if (ids.isEmpty()) {
        dialogs_->show_warning(this, QStringLiteral("请先选择要修改的服务器"));
        return;
    }
    // The dialog is given the ids now and saving reads them back from it, so selecting other rows
    // meanwhile does not change which servers are modified.
    auto *dialog = new BulkEditDialog(this, ids, book->edit_dialog_list(), credentials_->as_listed());
    QObject::connect(dialog, &BulkEditDialog::save_requested, this, &RemoteServerManager::save_bulk_changes);
    dialog->adjustSize();
    center_window(dialog);
    show_modal(dialog);
    bulk_dialog = dialog;
}

void RemoteServerManager::save_bulk_changes()
{
    // This and the checks below return with the dialog open and the book unchanged, so the input
    // can be corrected and saved again.
    if (list_read_only(true))
        return;
    BulkEditDialog *dialog = bulk_dialog;
    if (!dialog)
        return;
    if (!dialog->any_ticked()) {
        dialogs_->show_warning(dialog, QStringLiteral("请勾选要修改的项目"));
        return;
    }
    QString problem;
    std::optional<BulkEditDialog::Change> change = dialog->change(save_credentials_var(), &problem);
    if (!change) {
        dialogs_->show_error(dialog, problem);
        return;
    }

    // No two records may end up with one address and port.
    const QList<ServerBook::RecordId> &ids = dialog->records();
    if (change->fields.changes(ServerField::Port)) {
        // Two records with one address on ports 3389 and 3390 would meet if both took 3389, so
        // this is asked before anything is applied.
        const QStringList clashes = book->clashes_with_port(ids, *change->fields[ServerField::Port]);
        if (!clashes.isEmpty()) {
            dialogs_->show_warning(dialog, QStringLiteral("以下服务器将与其他服务器的地址和端口相同：\n") + clashes.join(u'\n'));
            return;
        }
    }

    // Each server as it is now takes the ticked fields: what changed
    // elsewhere in the others stays.
    const bool password_dropped = drop_new_password(change->fields);
    book->apply(ids, change->fields, change->settings);
    // The dialog may be gone when this runs, hence the QPointer. The count is captured by value
    // because ids refers to a list held by the dialog.
    after_save([this, dialog = QPointer<QWidget>(dialog), count = ids.size(), password_dropped](bool saved) {
        if (!saved)
            return;
        if (password_dropped)
            dialogs_->show_warning(box_parent(dialog), QStringLiteral("已修改 %1 台服务器，但新输入的密码没有保存：此列表的密码是用另一个密码密钥保存的，"
                                                                      "本机的密钥不能为它写入密码。")
                                                           .arg(count));
        else
            dialogs_->show_info(box_parent(dialog), QStringLiteral("已修改 %1 台服务器").arg(count));
    });
    // Does not wait for the save's outcome; ids must not be used after this.
    dialog->close();
}
