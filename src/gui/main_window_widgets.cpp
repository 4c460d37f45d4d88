// The main window's actions and controls, wired to the rooms that carry them out.
#include "gui/remote_server_manager.h"

#include "gui/connecting.h"
#include "core/session/session_choice.h"
#include "gui/credential_room.h"
#include "gui/dialogs.h"
#include "gui/group_editing.h"
#include "gui/quick_connect_form.h"
#include "gui/status_checks.h"
#include "gui/server_editing.h"
#include "gui/server_export.h"
#include "gui/server_table_model.h"
#include "gui/team_list_commands.h"
#include "gui/window_context.h"

#include "build_config.h"
#include "core/launch/credential.h"
#include "core/launch/signing_certificate.h"
#include "gui/group_filter_box.h"
#include "gui/server_list_widget.h"
#include "gui/window_buttons.h"
#include "gui/dialogs/widget_metrics.h"
#include "gui/status_line.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

constexpr int kDefaultFontPoints = 9;


// Files dropped anywhere on the window that no control takes go to the import.
class FileDropRelay final : public QObject
{
public:
    // The window is the QObject parent, so it deletes the relay with itself and the creator need
    // not keep a pointer.
    FileDropRelay(QWidget *window, std::function<void(const QStringList &)> import)
        : QObject(window), import_(std::move(import))
    {
        // Without this Qt sends the window no drag events, and the filter below would have nothing
        // to see.
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }

    // All or nothing: one URL that is not a local file empties the result. Two files dragged along
    // with a web link give an empty list, not two paths, and callers read an empty list as "not
    // for the import".
    static QStringList local_files(const QMimeData *data)
    {
        QStringList paths;
        if (!data || !data->hasUrls())
            return paths;
        for (const QUrl &url : data->urls()) {
            if (!url.isLocalFile())
                return {};
            paths.append(url.toLocalFile());
        }
        return paths;
    }

protected:
    // Returning true ends the event's handling here. Events the relay does not want go on to the
    // window through the base class, which returns false.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types. The
            // enter event must be accepted, or Qt delivers neither the moves nor the drop that
            // follow.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!local_files(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            // The paths are taken out now because the mime data is not to be used once the event
            // is over; the delayed import below works on its own copy. The timer has the relay as
            // its context, so the import does not run if the window, and the relay with it, is
            // gone by then.
            const QStringList paths = local_files(drop->mimeData());
            if (!paths.isEmpty()) {
                drop->acceptProposedAction();
                // After the drop has ended: the file manager waits for it.
                QTimer::singleShot(0, this, [this, paths] { import_(paths); });
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const QStringList &)> import_;
};

} // namespace

// Makes an action owned by the window, with `name` as its object name and `command` run whenever
// it is triggered, be it from a button, a key or a menu. The name is read as Latin-1, so keep it
// to plain ASCII.
QAction *RemoteServerManager::add_action(const char *name, const QString &text, std::function<void()> command)
{
    auto *action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    QObject::connect(action, &QAction::triggered, this, std::move(command));
    return action;
}

// Must run before create_widgets(), which hands these pointers to buttons, the form and the key
// bindings. The commands capture only `this` and look up connecting_, editing_ and the others when
// triggered, so those objects may be made later, but must exist before the first trigger.
void RemoteServerManager::create_actions()
{
    Actions &a = actions_;
    a.connect = add_action("connect", QStringLiteral("连接"), [this] { connecting_->connect_quick(); });
    a.connect_selected = add_action("connect_selected", QStringLiteral("连接"), [this] { connecting_->connect_selected(); });
    a.connect_in_tab = add_action("connect_in_tab", QStringLiteral("在会话窗口的标签页中打开"),
                                  [this] { connecting_->connect_in_tab(); });
    a.connect_in_window = add_action("connect_in_window", QStringLiteral("在独立窗口中打开"),
                                     [this] { connecting_->connect_in_window(); });
    // A checkable action is toggled before triggered is emitted, so isChecked() already gives the
    // new choice: ticking stores Tab, unticking stores Window. With no selected place nothing is
    // stored.
    a.server_in_tabs = add_action("server_in_tabs", QStringLiteral("此服务器在会话窗口的标签页中打开"), [this] {
        if (const std::optional<QString> place = connecting_->selected_place())
            session_choice::set_for_server(*place, actions_.server_in_tabs->isChecked() ? session_choice::Where::Tab
                                                                                        : session_choice::Where::Window);
    });
    a.server_in_tabs->setCheckable(true);
    // Read after the toggle in the same way, but stored as the default and so independent of the
    // selection.
    a.default_in_tabs = add_action("default_in_tabs", QStringLiteral("默认在会话窗口的标签页中打开"), [this] {
        session_choice::set_default_where(actions_.default_in_tabs->isChecked() ? session_choice::Where::Tab
                                                                                : session_choice::Where::Window);
    });
    a.default_in_tabs->setCheckable(true);
    a.add_server = add_action("add_server", QStringLiteral("添加服务器"), [this] { editing_->add_server(); });
    a.delete_server = add_action("delete_server", QStringLiteral("删除选中"), [this] { editing_->delete_server(); });
    a.modify_server = add_action("modify_server", QStringLiteral("修改信息"), [this] { editing_->modify_server(); });
    a.test_connection = add_action("test_connection", QStringLiteral("测试连接"), [this] { status_checks_->test_connection(); });
    a.add_to_group = add_action("add_to_group", QStringLiteral("加入分组"), [this] { groups_->add_to_group(); });
    a.create_group = add_action("create_group", QStringLiteral("新建分组"), [this] { groups_->create_group(); });
    a.delete_group = add_action("delete_group", QStringLiteral("删除分组"), [this] { groups_->delete_group(); });
    // The 0 holds only until update_selection_actions() writes the real count.
    a.connect_many = add_action("connect_many", QStringLiteral("连接选中的 %1 台服务器").arg(0),
                                [this] { connecting_->connect_many(); });
    a.bulk_modify = add_action("bulk_modify", QStringLiteral("批量修改…"), [this] { editing_->bulk_modify(); });
    a.copy_addresses = add_action("copy_addresses", QStringLiteral("复制地址"), [this] { context_->list->copy_addresses(); });
    a.server_history = add_action("server_history", QStringLiteral("历史…"), [this] { editing_->show_history(); });
    a.deleted_servers = add_action("deleted_servers", QStringLiteral("已删除的服务器…"), [this] { editing_->show_deleted(); });
    a.connection_log = add_action("connection_log", QStringLiteral("连接记录…"), [this] { editing_->show_connections(); });
    // The chosen files take the same path as dropped ones, through import_files().
    a.import_servers = add_action("import_servers", QStringLiteral("导入…"), [this] {
        import_files(dialogs_->choose_files_to_open(
            this, QStringLiteral("导入服务器"),
            QStringLiteral("服务器列表 (*.csv *.txt *.rdp *.rdg *.xml *.remmina);;RDCMan (*.rdg);;mRemoteNG (*.xml);;"
                           "Remmina (*.remmina);;所有文件 (*)")));
    });
    a.export_servers = add_action("export_servers", QStringLiteral("导出…"), [this] { export_->export_servers(); });
    a.team_list = add_action("team_list", QStringLiteral("团队列表…"), [this] { team_commands_->choose_team_list(); });
    a.credentials = add_action("credentials", QStringLiteral("凭据管理…"), [this] { credential_room_->manage_credentials(); });
    a.clear_credentials = add_action("clear_credentials", QStringLiteral("清除已保存的凭据"),
                                     [this] { connecting_->clear_credentials(); });
    // Set before the status bar is built, because create_status_bar() copies this visibility to
    // the action's button.
    a.clear_credentials->setVisible(credential_store_available()); // Windows' credential store
    a.choose_signing = add_action("choose_signing", QStringLiteral("连接文件签名…"),
                                  [this] { connecting_->choose_signing_certificate(); });
    a.choose_signing->setVisible(certificate_store_available()); // Windows' certificate store
    // These two are made without a command, since they act on the search box, which does not exist
    // yet; install_keys() connects them once it does.
    a.find = new QAction(QStringLiteral("搜索"), this);
    a.find->setObjectName(QStringLiteral("find"));
    a.clear_search = new QAction(QStringLiteral("清空搜索"), this);
    a.clear_search->setObjectName(QStringLiteral("clear_search"));
    for (QAction *many : {a.connect_many, a.bulk_modify, a.copy_addresses})
        many->setEnabled(false); // until something is selected
}

// The order of the steps counts: install_keys() needs the table and the search box that
// create_server_list() makes, and all of them need the actions from create_actions().
void RemoteServerManager::create_widgets()
{
    // Set before any child exists, so that the children inherit it and sizes measured while they
    // are built, such as the status line's height, are taken with the right font.
    setFont(QFont(kDefaultFontFamily, kDefaultFontPoints));

    // A main window, so that screen readers announce a window, not a pane.
    auto *central = new QWidget(this);
    setCentralWidget(central);
    // No margins here, so the status row reaches the window's edges; the 10 pixel border belongs
    // to main_frame alone.
    auto *root_layout = new QVBoxLayout(central);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);

    auto *main_frame = new QWidget(central);
    auto *main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(10);
    // The stretch of 1 gives spare height to the main area, while the status row, added later
    // without one, keeps its own height.
    root_layout->addWidget(main_frame, 1);

    create_top_strip(main_frame, main_layout);
    create_server_list(main_frame, main_layout);
    install_keys();
    create_status_bar(central, root_layout);

    // Not stored anywhere: the window owns it as its parent.
    new FileDropRelay(this, [this](const QStringList &paths) { import_files(paths); });
}

// The top strip: the quick-connect form and the column of list buttons.
void RemoteServerManager::create_top_strip(QWidget *main_frame, QVBoxLayout *main_layout)
{
    auto *top_strip = new QHBoxLayout;
    top_strip->setSpacing(10);
    main_layout->addLayout(top_strip);
    // The form gets the action itself rather than a callback, so its button and the Return key in
    // its fields run the same command.
    context_->form = new QuickConnectForm(actions_.connect, options_.paste_split_delay, main_frame);
    top_strip->addWidget(context_->form, 1);

    auto *list_buttons = new QVBoxLayout;
    list_buttons->setSpacing(4);
    list_buttons->setContentsMargins(0, 2, 0, 2);
    top_strip->addLayout(list_buttons);
    // Pairs each button's object name with its action; the order here is the order on screen, top
    // to bottom.
    const ListButton list_buttons_def[] = {
        {"add_button", actions_.add_server},
        {"delete_button", actions_.delete_server},
        {"modify_button", actions_.modify_server},
        {"test_button", actions_.test_connection},
    };
    for (const ListButton &entry : list_buttons_def) {
        // The caption comes from the action, so button and menu entry read alike without a second
        // copy of the text.
        QPushButton *button = make_button(entry.action->text(), 12, main_frame);
        button->setObjectName(QLatin1String(entry.name));
        // As wide as the widest of them, as tall as the strip: the quick-connect
        // frame takes the room a wider window gives.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        bind_button(button, entry.action);
        list_buttons->addWidget(button);
    }
}

// The server table, then the group bar with the search and the promotional line.
void RemoteServerManager::create_server_list(QWidget *main_frame, QVBoxLayout *main_layout)
{
    // Kept in the context as well, because install_keys(), update_selection_actions() and the copy
    // command reach the list through it. The group buttons get their actions here, and width() is
    // the window's width at this moment.
    auto *list = context_->list = new ServerListWidget(*book_,
                                                       {{"add_to_group_button", actions_.add_to_group},
                                                        {"create_group_button", actions_.create_group},
                                                        {"delete_group_button", actions_.delete_group}},
                                                       width(), main_frame);
    main_layout->addWidget(list, 1);
    // A new selection both refills the quick-connect form and renews the count in the menu text.
    QObject::connect(list, &ServerListWidget::selection_changed, this, [this] {
        editing_->show_selection_in_form();
        update_selection_actions();
    });
    // Rows that come or go can change how many are selected, so the actions are renewed here too.
    // The form is left alone, which keeps what the user has typed there.
    QObject::connect(list, &ServerListWidget::rows_changed, this, &RemoteServerManager::update_selection_actions);
    // Goes through the action, not straight to connecting_, so a row's activation, the Return key
    // and the menu entry stay one command.
    QObject::connect(list, &ServerListWidget::activated, actions_.connect_selected, &QAction::trigger);
    QObject::connect(list, &ServerListWidget::context_menu_requested, this, [this](const QPoint &at) {
        // Built afresh for each request, so its entries and ticks fit the selection of that
        // moment. popup() returns at once while the menu is still open, so it must live on the
        // heap and delete itself when closed.
        QMenu *menu = build_context_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
}

// The status line, the list's label and the tool buttons at its right end.
void RemoteServerManager::create_status_bar(QWidget *central, QVBoxLayout *root_layout)
{
    // Kept in the context for later messages; "就绪" is what it shows until the first one.
    auto *status_text = context_->status = new StatusLine(QStringLiteral("就绪"), central);
    status_text->setObjectName(QStringLiteral("status_text"));
    status_text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_text->setLineWidth(1);
    status_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Import and export sit at the status line's right end, leaving every
    // other control where it was.
    auto *status_row = new QHBoxLayout;
    status_row->setSpacing(0);
    // The only item with a stretch, so the line takes the spare width and pushes the label and
    // buttons to the right end.
    status_row->addWidget(status_text, 1);
    auto *list_label = context_->list_label = new QLabel(central);
    list_label->setObjectName(QStringLiteral("list_label"));
    list_label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    list_label->setLineWidth(1);
    list_label->setContentsMargins(4, 0, 4, 0);
    status_row->addWidget(list_label);
    const ListButton status_buttons[] = {
        {"import_button", actions_.import_servers},
        {"export_button", actions_.export_servers},
        {"team_list_button", actions_.team_list},
        {"credentials_button", actions_.credentials},
        {"clear_credentials_button", actions_.clear_credentials},
        {"signing_button", actions_.choose_signing},
    };
    for (const ListButton &entry : status_buttons) {
        auto *button = new QToolButton(central);
        button->setObjectName(QLatin1String(entry.name));
        button->setAutoRaise(true);
        // Taken after the frame style and line width are set, as both add to the size hint. The
        // fixed height keeps the buttons from making the row taller than the line.
        button->setFixedHeight(status_text->sizeHint().height());
        bind_button(button, entry.action);
        // An action hidden in create_actions(), where a Windows store is not available, thus gets
        // a hidden button here.
        button->setVisible(entry.action->isVisible());
        status_row->addWidget(button);
    }
    root_layout->addLayout(status_row);
}

// Run after create_server_list(), whose table and search box it uses. It gives existing actions
// their shortcuts and connects the two search actions.
void RemoteServerManager::install_keys()
{
    // The table's keys: Return or Enter connects, as a double-click does.
    QTableView *tree = context_->list->view();
    // With Qt::WidgetShortcut a key works only while a widget that holds the action has the focus,
    // which is why the action is also added to the table. A wider context would let Delete in the
    // search box or the form remove a server instead of a character.
    const auto on_table = [tree](QAction *action, const QList<QKeySequence> &keys) {
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        tree->addAction(action);
    };
    // Two keys, because Qt tells the main Return key from the Enter of the number pad.
    on_table(actions_.connect_selected, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    on_table(actions_.delete_server, {QKeySequence(Qt::Key_Delete)});
    on_table(actions_.modify_server, {QKeySequence(Qt::Key_F2)});
    on_table(actions_.test_connection, {QKeySequence(Qt::Key_F5)});
    // The platform's own copy keys, Ctrl+C among them on Windows and Linux. Text fields keep their
    // usual copying, as the shortcut belongs to the table.
    on_table(actions_.copy_addresses, QKeySequence::keyBindings(QKeySequence::Copy));

    QLineEdit *search_entry = context_->list->search_box();
    actions_.find->setShortcuts(QKeySequence::Find);
    // Unlike the table's keys this one works wherever the focus is in the window, so the action is
    // added to the window itself.
    actions_.find->setShortcutContext(Qt::WindowShortcut);
    addAction(actions_.find);
    QObject::connect(actions_.find, &QAction::triggered, this, [search_entry] {
        // Selecting the old text lets the next typed character replace it.
        search_entry->setFocus(Qt::ShortcutFocusReason);
        search_entry->selectAll();
    });
    actions_.clear_search->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape clears the search only while the search box has the focus; elsewhere the key keeps
    // its usual meaning.
    actions_.clear_search->setShortcutContext(Qt::WidgetShortcut);
    search_entry->addAction(actions_.clear_search);
    QObject::connect(actions_.clear_search, &QAction::triggered, search_entry, &QLineEdit::clear);
}

// Brings the three actions for many servers in line with the selection. With 3 rows selected the
// text becomes "连接选中的 3 台服务器" and all three are enabled; with none it shows 0 and they are
// disabled.
void RemoteServerManager::update_selection_actions()
{
    const ServerListWidget *list = context_->list;
    // The rows are asked for only if there is a selection; otherwise the count is 0.
    const qsizetype selected = list->view()->selectionModel()->hasSelection() ? list->selected_rows().size() : 0;
    // Built from the whole template each time, since the current text has its number filled in and
    // no %1 left to replace.
    actions_.connect_many->setText(QStringLiteral("连接选中的 %1 台服务器").arg(selected));
    for (QAction *action : {actions_.connect_many, actions_.bulk_modify, actions_.copy_addresses})
        action->setEnabled(selected > 0);
}

// Returns a new menu that the caller must show and dispose of; the table is its parent and would
// delete it at the latest with itself.
QMenu *RemoteServerManager::build_context_menu()
{
    // Called first so that the count is right even if no selection signal came just before.
    update_selection_actions();
    auto *menu = new QMenu(context_->list->view());
    menu->setObjectName(QStringLiteral("table_menu"));
    const Actions &a = actions_;
    menu->addAction(a.connect_selected);
    if (connecting_->tabs_offered()) { // where the session engine is installed
        // "连接" opens where the server's sessions open; the other way beside it.
        menu->addAction(connecting_->selected_opens_in_tab() ? a.connect_in_window : a.connect_in_tab);
        const std::optional<QString> place = connecting_->selected_place();
        // Without a single place to store the choice under, the entry is greyed out and, by the
        // next line, unticked.
        a.server_in_tabs->setEnabled(place.has_value());
        // setChecked() emits toggled, not triggered, so bringing the ticks up to date here does
        // not run the commands that store a choice.
        a.server_in_tabs->setChecked(place && session_choice::where(*place) == session_choice::Where::Tab);
        a.default_in_tabs->setChecked(session_choice::default_where() == session_choice::Where::Tab);
        // The submenu belongs to the menu and goes with it, but the actions put into it belong to
        // the window and are used again by the next menu.
        QMenu *where = menu->addMenu(QStringLiteral("打开方式"));
        where->setObjectName(QStringLiteral("session_place_menu"));
        where->addActions({a.server_in_tabs, a.default_in_tabs});
    }
    // addActions() does not take ownership either, so deleting the menu leaves these actions,
    // their keys and their buttons working.
    menu->addActions({a.modify_server, a.delete_server, a.test_connection, a.add_to_group});
    menu->addSeparator();
    menu->addActions({a.connect_many, a.bulk_modify, a.copy_addresses});
    if (editing_->history_offered()) { // where the list keeps its servers' history
        // The history is that of one server and needs its place; the other two entries are not
        // tied to the selection here.
        a.server_history->setEnabled(connecting_->selected_place().has_value());
        menu->addActions({a.server_history, a.deleted_servers, a.connection_log});
    }
    menu->addSeparator();
    menu->addActions({a.import_servers, a.export_servers});
    return menu;
}
