// The main window's controls, wired to their commands.
#include "gui/remote_server_manager.h"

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
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

constexpr int kDefaultFontPoints = 9;


// Files dropped anywhere on the window that no control takes go to the import.
class FileDropRelay final : public QObject
{
public:
    FileDropRelay(QWidget *window, std::function<void(const QStringList &)> import)
        : QObject(window), import_(std::move(import))
    {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }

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
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!local_files(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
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

QAction *RemoteServerManager::add_action(const char *name, const QString &text, void (RemoteServerManager::*command)())
{
    auto *action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    QObject::connect(action, &QAction::triggered, this, command);
    return action;
}

void RemoteServerManager::create_actions()
{
    Actions &a = actions_;
    a.connect = add_action("connect", QStringLiteral("连接"), &RemoteServerManager::connect_quick);
    a.connect_selected = add_action("connect_selected", QStringLiteral("连接"), &RemoteServerManager::connect_selected);
    a.add_server = add_action("add_server", QStringLiteral("添加服务器"), &RemoteServerManager::add_server);
    a.delete_server = add_action("delete_server", QStringLiteral("删除选中"), &RemoteServerManager::delete_server);
    a.modify_server = add_action("modify_server", QStringLiteral("修改信息"), &RemoteServerManager::modify_server);
    a.test_connection = add_action("test_connection", QStringLiteral("测试连接"), &RemoteServerManager::test_connection);
    a.add_to_group = add_action("add_to_group", QStringLiteral("加入分组"), &RemoteServerManager::add_to_group);
    a.create_group = add_action("create_group", QStringLiteral("新建分组"), &RemoteServerManager::create_group);
    a.delete_group = add_action("delete_group", QStringLiteral("删除分组"), &RemoteServerManager::delete_group);
    a.connect_many = add_action("connect_many", QStringLiteral("连接选中的 %1 台服务器").arg(0),
                                &RemoteServerManager::connect_many);
    a.bulk_modify = add_action("bulk_modify", QStringLiteral("批量修改…"), &RemoteServerManager::bulk_modify);
    a.copy_addresses = add_action("copy_addresses", QStringLiteral("复制地址"), &RemoteServerManager::copy_addresses);
    a.import_servers = add_action("import_servers", QStringLiteral("导入…"), &RemoteServerManager::import_servers);
    a.export_servers = add_action("export_servers", QStringLiteral("导出…"), &RemoteServerManager::export_servers);
    a.team_list = add_action("team_list", QStringLiteral("团队列表…"), &RemoteServerManager::choose_team_list);
    a.credentials = add_action("credentials", QStringLiteral("凭据管理…"), &RemoteServerManager::manage_credentials);
    a.clear_credentials =
        add_action("clear_credentials", QStringLiteral("清除已保存的凭据"), &RemoteServerManager::clear_credentials);
    a.clear_credentials->setVisible(credential_store_available()); // Windows' credential store
    a.choose_signing = add_action("choose_signing", QStringLiteral("连接文件签名…"),
                                  &RemoteServerManager::choose_signing_certificate);
    a.choose_signing->setVisible(certificate_store_available()); // Windows' certificate store
    a.find = new QAction(QStringLiteral("搜索"), this);
    a.find->setObjectName(QStringLiteral("find"));
    a.clear_search = new QAction(QStringLiteral("清空搜索"), this);
    a.clear_search->setObjectName(QStringLiteral("clear_search"));
    for (QAction *many : {a.connect_many, a.bulk_modify, a.copy_addresses})
        many->setEnabled(false); // until something is selected
}

void RemoteServerManager::create_widgets()
{
    setFont(QFont(kDefaultFontFamily, kDefaultFontPoints));

    // A main window, so that screen readers announce a window, not a pane.
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *root_layout = new QVBoxLayout(central);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);

    auto *main_frame = new QWidget(central);
    auto *main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(10);
    root_layout->addWidget(main_frame, 1);

    create_quick_connect(main_frame, main_layout);
    create_server_list(main_frame, main_layout);
    install_keys();
    create_status_bar(central, root_layout);

    new FileDropRelay(this, [this](const QStringList &paths) { import_files(paths); });
}

// The top strip: the quick-connect form and the column of list buttons.
void RemoteServerManager::create_quick_connect(QWidget *main_frame, QVBoxLayout *main_layout)
{
    auto *top_strip = new QHBoxLayout;
    top_strip->setSpacing(10);
    main_layout->addLayout(top_strip);

    auto *quick = new QGroupBox(QStringLiteral("快速连接"), main_frame);
    quick->setAccessibleName(quick->title());
    auto *quick_layout = new QVBoxLayout(quick);
    quick_layout->setContentsMargins(10, 8, 10, 8);
    quick_layout->setSpacing(5);
    top_strip->addWidget(quick, 1);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(0);
    quick_layout->addLayout(fields);
    const auto add_field = [&](const QString &label_text, int chars, const QString &initial, const char *name) {
        auto *label = new QLabel(label_text, quick);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setContentsMargins(5, 5, 2, 5);
        auto *entry = new QLineEdit(initial, quick);
        entry->setObjectName(QLatin1String(name));
        entry->setFixedWidth(char_width(entry, chars) + 10);
        entry->setAccessibleName(label_text);
        label->setBuddy(entry);
        fields->addWidget(label);
        fields->addSpacing(2);
        fields->addWidget(entry, 0, Qt::AlignLeft);
        fields->addSpacing(5);
        return entry;
    };
    ip_entry = add_field(QStringLiteral("IP地址:"), 15, {}, "ip_entry");
    port_entry = add_field(QStringLiteral("端口:"), 8, server_default::port, "port_entry");
    username_entry = add_field(QStringLiteral("用户名:"), 15, server_default::username, "username_entry");
    password_entry = add_field(QStringLiteral("密码:"), 15, {}, "password_entry");
    password_entry->setEchoMode(QLineEdit::Password);
    fields->addStretch(1);
    _bind_ip_port_autosplit(ip_entry, port_entry);

    auto *options_row = new QHBoxLayout;
    options_row->setSpacing(0);
    quick_layout->addLayout(options_row);
    auto *connect_button = make_button(QStringLiteral("连接"), 10, quick);
    connect_button->setObjectName(QStringLiteral("connect_button"));
    bind_button(connect_button, actions_.connect);
    options_row->addSpacing(5);
    options_row->addWidget(connect_button);
    options_row->addSpacing(5 + 20);
    local_disk_check = new QCheckBox(QStringLiteral("连接本地磁盘"), quick);
    local_disk_check->setObjectName(QStringLiteral("local_disk_check"));
    local_disk_check->setChecked(false);
    save_credentials_check = new QCheckBox(QStringLiteral("保存凭据"), quick);
    save_credentials_check->setObjectName(QStringLiteral("save_credentials_check"));
    save_credentials_check->setChecked(true);
    for (QCheckBox *check : {local_disk_check, save_credentials_check}) {
        check->setAccessibleName(check->text());
        options_row->addSpacing(5);
        options_row->addWidget(check);
        options_row->addSpacing(5);
    }
    options_row->addSpacing(20);
    auto *res_label = new QLabel(QStringLiteral("分辨率:"), quick);
    res_label->setAccessibleName(res_label->text());
    options_row->addWidget(res_label);
    options_row->addSpacing(5);
    res_buttons = new QButtonGroup(quick);
    res_buttons->setObjectName(QStringLiteral("res_buttons"));
    for (const QString &choice : resolution_choice::all) {
        auto *radio = new QRadioButton(choice, quick);
        radio->setObjectName(QStringLiteral("res_") + choice);
        radio->setAccessibleName(choice);
        radio->setChecked(choice == resolution_choice::full_screen);
        res_buttons->addButton(radio);
        options_row->addSpacing(2);
        options_row->addWidget(radio);
        options_row->addSpacing(2);
    }
    options_row->addStretch(1);

    auto *list_buttons = new QVBoxLayout;
    list_buttons->setSpacing(4);
    list_buttons->setContentsMargins(0, 2, 0, 2);
    top_strip->addLayout(list_buttons);
    const ListButton list_buttons_def[] = {
        {"add_button", actions_.add_server},
        {"delete_button", actions_.delete_server},
        {"modify_button", actions_.modify_server},
        {"test_button", actions_.test_connection},
    };
    for (const ListButton &entry : list_buttons_def) {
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
    server_list_ = new ServerListWidget(*book,
                                        {{"add_to_group_button", actions_.add_to_group},
                                         {"create_group_button", actions_.create_group},
                                         {"delete_group_button", actions_.delete_group}},
                                        width(), main_frame);
    main_layout->addWidget(server_list_, 1);
    table = server_list_->model();
    tree = server_list_->view();
    group_combobox = server_list_->group_box();
    search_entry = server_list_->search_box();
    ad_text = server_list_->ad_label();

    QObject::connect(server_list_, &ServerListWidget::selection_changed, this, [this] {
        fill_form_from_selection();
        update_selection_actions();
    });
    QObject::connect(server_list_, &ServerListWidget::rows_changed, this, &RemoteServerManager::update_selection_actions);
    QObject::connect(server_list_, &ServerListWidget::activated, actions_.connect_selected, &QAction::trigger);
    QObject::connect(server_list_, &ServerListWidget::group_chosen, this, &RemoteServerManager::filter_by_group);
    QObject::connect(server_list_, &ServerListWidget::search_changed, this, &RemoteServerManager::search_servers);
    QObject::connect(server_list_, &ServerListWidget::context_menu_requested, this, [this](const QPoint &at) {
        QMenu *menu = build_context_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
}

// The status line, the list's label and the tool buttons at its right end.
void RemoteServerManager::create_status_bar(QWidget *central, QVBoxLayout *root_layout)
{
    status_text = new StatusLine(QStringLiteral("就绪"), central);
    status_text->setObjectName(QStringLiteral("status_text"));
    status_text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_text->setLineWidth(1);
    status_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Import and export sit at the status line's right end, leaving every
    // other control where it was.
    auto *status_row = new QHBoxLayout;
    status_row->setSpacing(0);
    status_row->addWidget(status_text, 1);
    list_label = new QLabel(central);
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
        button->setFixedHeight(status_text->sizeHint().height());
        bind_button(button, entry.action);
        button->setVisible(entry.action->isVisible());
        status_row->addWidget(button);
    }
    root_layout->addLayout(status_row);
}
