/*
 * Builds the main window, wires its controls to the manager's commands and carries the server list
 * between the table, the records and the file. The constructor settles the options and the
 * password key, creates the widgets, loads the file, and only then shows the window and starts the
 * monitor. Loading and adding fill the table model and the record list in the same order, so a
 * selected row number also gives a record's position. Loading and saving share the codec and a
 * reason for blocked saves, which loading sets when unreadable content could not be backed up and
 * saving checks first.
 */
#include "remote_server_manager.h"

#include "widget_metrics.h"

#include "build_config.h"
#include "dialogs.h"
#include "group_filter_box.h"
#include "ui_gate.h"
#include "window_geometry.h"
#include "window_icon.h"
#include "manage/edit_dialog.h"
#include "manage/group_chooser.h"
#include "probe/availability.h"
#include "store/config_file.h"
#include "store/password_codec.h"
#include "store/secret_setting.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const QString kDefaultFontFamily = QStringLiteral("Microsoft YaHei UI");
constexpr int kDefaultFontPoints = 9;
constexpr int kAdFontPoints = 11;

// The width is a minimum: room for `chars` characters plus 12 pixels, so a longer text can still
// widen the button. The caller adds the button to a layout and connects it.
QPushButton *make_button(const QString &text, int chars, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setMinimumWidth(char_width(button, chars) + 12);
    return button;
}

// Passes clicks on the promotional label and double-clicks anywhere in the
// table to the manager's commands.
class ClickRelay final : public QObject
{
public:
    // `type` must be one of the mouse button events, because the filter casts a matching event to
    // QMouseEvent. The parent owns the relay, so whatever `action` captures has to live as long as
    // that parent.
    ClickRelay(QEvent::Type type, std::function<void()> action, QObject *parent)
        : QObject(parent), type_(type), action_(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type is compared before the cast, so other events of the watched widget are never
        // read as mouse events.
        if (event->type() == type_ && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            action_();
            // A double-click is consumed, so the table does not act on it as well; a release
            // returns false here and still reaches the label.
            return type_ == QEvent::MouseButtonDblClick;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    std::function<void()> action_;
};

// A press on the table's empty space below the rows would clear the
// selection; the double-click that follows it must still find the selected row.
class KeepSelectionOnEmptySpace final : public QObject
{
public:
    // The view is also the parent, so the filter is deleted together with the view it points to.
    explicit KeepSelectionOnEmptySpace(QTableView *view)
        : QObject(view), view_(view)
    {
        view->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Both halves of the click are swallowed, whichever button it was. The double-click event
        // is not in this test, so it still reaches the relay that connects to the selected row.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // The filter sits on the viewport, so the event's position is already in the
            // coordinates indexAt() expects. An invalid index means that no cell lies under the
            // pointer.
            if (!view_->indexAt(mouse->position().toPoint()).isValid())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView *view_;
};

} // namespace

// The order of the steps matters: dialogs and codec must exist before load_config(), which decodes
// with the one and reports through the other, and the widgets must exist because loading fills the
// table and the group box. The window stays hidden until the list is in place.
RemoteServerManager::RemoteServerManager(QMainWindow *root_window, ManagerOptions options)
    : QObject(root_window), root(root_window), options_(std::move(options))
{
    // From here on options_ is read, not the parameter, which was moved from in the initializer
    // list.
    dialogs_ = options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>();
    gate_ = std::make_shared<UiGate>(this);
    // Filled in before the monitor starts, since both the monitor and the connection test pass
    // options_.probe on to their threads.
    if (!options_.probe)
        options_.probe = [](const QString &ip, const QString &port) { return check_server_availability(ip, port); };

    root->hide();
    root->setWindowTitle(QStringLiteral("澄岚科技远程批量管理 ") + VERSION);
    root->resize(1000, 650);
    root->setMinimumSize(950, 600);

    servers.clear();
    custom_groups.clear();
    config_file = options_.config_file;

    QByteArray key;
    QString key_warning;
    // A key that is given but empty counts as not given, so the key is then resolved as in a
    // normal start. Only that path can produce a warning.
    if (options_.enc_secret && !options_.enc_secret->isEmpty()) {
        key = *options_.enc_secret;
    } else {
        SecretSource secret = resolve_enc_secret();
        key = std::move(secret.key);
        key_warning = std::move(secret.warning);
    }
    codec_ = std::make_shared<PasswordCodec>(key);

    set_window_icon();
    create_widgets();
    load_config();
    // Passwords saved in this run would come back as garbage: say so where
    // a Windows user can see it.
    if (!key_warning.isEmpty())
        dialogs_->show_warning(root, key_warning);
    center_window(root);
    root->show();
    // Comes last, so the monitor's thread starts with the list loaded and the gate and probe set.
    if (options_.start_monitor)
        start_status_monitor();
}

// The threads are detached and hold their own reference to the gate, so nothing is joined here.
// The body runs before the members are destroyed, so the gate closes while the manager is still
// whole.
RemoteServerManager::~RemoteServerManager()
{
    gate_->close();
}

// A failure is not fatal: it is printed to standard error and the window keeps the icon it had.
void RemoteServerManager::set_window_icon()
{
    QString error;
    // With AbortOnBase64DecodingErrors a malformed text gives a false result instead of partly
    // decoded bytes, so the decoder is not called for it.
    const auto ico = QByteArray::fromBase64Encoding(QByteArray(kWindowIconBase64),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    const QImage image = ico ? decode_png_icon(*ico, &error) : QImage();
    if (image.isNull()) {
        // An image can be missing for two reasons. The decoder leaves its own message; when there
        // is none, the Base64 step is taken as the cause.
        if (error.isEmpty())
            error = QStringLiteral("图标数据不是有效的 Base64 文本");
        std::fprintf(stderr, "%s\n", (QStringLiteral("设置图标失败: ") + error).toLocal8Bit().constData());
        return;
    }
    icon = QIcon(QPixmap::fromImage(image));
    root->setWindowIcon(icon);
    QApplication::setWindowIcon(icon); // dialogs created later inherit it
}

// Called once, before load_config(). Widgets get a Qt parent, which deletes them, so the member
// pointers kept here are plain references. The order of creation also follows the connections: a
// signal is connected only after the objects on both ends exist.
void RemoteServerManager::create_widgets()
{
    root->setFont(QFont(kDefaultFontFamily, kDefaultFontPoints));

    // A main window, so that screen readers announce a window, not a pane.
    auto *central = new QWidget(root);
    root->setCentralWidget(central);
    auto *root_layout = new QVBoxLayout(central);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);

    auto *main_frame = new QWidget(central);
    auto *main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(10);
    // The stretch of 1 gives spare height to this frame, while the status line added last keeps
    // its natural height and, lying outside the frame's margins, spans the window's full width.
    root_layout->addWidget(main_frame, 1);

    // Top strip: the quick-connect form and the column of list buttons.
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
    // Adds a label and its entry to the row and returns the entry. The width follows the font: 15
    // characters plus 10 pixels for the address, 8 plus 10 for the port. The buddy link ties the
    // label to its field.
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
    port_entry = add_field(QStringLiteral("端口:"), 8, QStringLiteral("3389"), "port_entry");
    username_entry = add_field(QStringLiteral("用户名:"), 15, QStringLiteral("administrator"), "username_entry");
    password_entry = add_field(QStringLiteral("密码:"), 15, {}, "password_entry");
    password_entry->setEchoMode(QLineEdit::Password);
    fields->addStretch(1);
    // Needs both entries, so it comes after the fields are made.
    _bind_ip_port_autosplit(ip_entry, port_entry);

    auto *options_row = new QHBoxLayout;
    options_row->setSpacing(0);
    quick_layout->addLayout(options_row);
    auto *connect_button = make_button(QStringLiteral("连接"), 10, quick);
    connect_button->setObjectName(QStringLiteral("connect_button"));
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
    // The button's text doubles as its value: res_var() returns it unchanged, so a label must stay
    // equal to its resolution_choice constant.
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
    // One table row per button keeps object name, caption and command together. The commands take
    // no argument, so the checked flag that clicked() carries is dropped. The group bar below uses
    // the same structure.
    struct ListButton
    {
        const char *name;
        QString text;
        void (RemoteServerManager::*command)();
    };
    const ListButton list_buttons_def[] = {
        {"add_button", QStringLiteral("添加服务器"), &RemoteServerManager::add_server},
        {"delete_button", QStringLiteral("删除选中"), &RemoteServerManager::delete_server},
        {"modify_button", QStringLiteral("修改信息"), &RemoteServerManager::modify_server},
        {"test_button", QStringLiteral("测试连接"), &RemoteServerManager::test_connection},
    };
    for (const ListButton &entry : list_buttons_def) {
        QPushButton *button = make_button(entry.text, 12, main_frame);
        button->setObjectName(QLatin1String(entry.name));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QObject::connect(button, &QPushButton::clicked, this, entry.command);
        list_buttons->addWidget(button);
    }

    // Bottom area: the server table, then the group bar.
    auto *list_frame = new QGroupBox(QStringLiteral("服务器列表"), main_frame);
    list_frame->setAccessibleName(list_frame->title());
    auto *list_layout = new QVBoxLayout(list_frame);
    list_layout->setContentsMargins(5, 5, 5, 5);
    main_layout->addWidget(list_frame, 1);

    table = new ServerTableModel(this);
    tree = new QTableView(list_frame);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setAccessibleName(list_frame->title());
    tree->setModel(table);
    // A table view keeps no per-row items, so 100,000 rows cost nothing to lay out.
    tree->verticalHeader()->hide();
    tree->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed section sizes spare the view from measuring rows; the height is one text line plus 6
    // pixels.
    tree->verticalHeader()->setDefaultSectionSize(tree->fontMetrics().height() + 6);
    tree->setShowGrid(false);
    tree->setWordWrap(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then moves the focus on to the next control instead of walking from cell to cell.
    tree->setTabKeyNavigation(false);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->horizontalHeader()->setStretchLastSection(false);
    tree->horizontalHeader()->setHighlightSections(false);
    tree->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Widths in pixels, in the order of the model's columns, 600 in all. A new column needs an
    // entry here, or its width becomes 0.
    const int widths[ServerTableModel::ColumnCount] = {120, 60, 100, 90, 150, 80};
    for (int column = 0; column < ServerTableModel::ColumnCount; ++column)
        tree->setColumnWidth(column, widths[column]);
    tree->setMinimumHeight(tree->fontMetrics().height() * 4);
    list_layout->addWidget(tree);
    // setModel() creates the selection model, so this must come after it. Setting another model
    // later would bring a new selection model without this connection.
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     &RemoteServerManager::fill_form_from_selection);
    new KeepSelectionOnEmptySpace(tree);
    // One relay serves two viewports, so a double-click on the header connects to the selected row
    // just as one on a row or on empty space does.
    auto *double_click = new ClickRelay(QEvent::MouseButtonDblClick, [this] { connect_selected(); }, this);
    tree->viewport()->installEventFilter(double_click);
    tree->horizontalHeader()->viewport()->installEventFilter(double_click);

    auto *group_bar = new QHBoxLayout;
    group_bar->setSpacing(0);
    main_layout->addLayout(group_bar);
    auto *group_label = new QLabel(QStringLiteral("分组筛选:"), main_frame);
    group_label->setAccessibleName(group_label->text());
    group_bar->addWidget(group_label);
    group_bar->addSpacing(5);
    group_combobox = new GroupFilterBox(main_frame);
    group_combobox->setObjectName(QStringLiteral("group_combobox"));
    group_combobox->setAccessibleName(group_label->text());
    group_combobox->setFixedWidth(char_width(group_combobox, 15) + 30);
    group_combobox->addItem(group_name::all);
    group_combobox->setCurrentText(group_name::all);
    group_label->setBuddy(group_combobox);
    // Connected to chosen_from_list rather than activated, so typing a name and pressing Return
    // does not filter the table.
    QObject::connect(group_combobox, &GroupFilterBox::chosen_from_list, this, &RemoteServerManager::filter_by_group);
    group_bar->addWidget(group_combobox);
    group_bar->addSpacing(10);
    const ListButton group_buttons_def[] = {
        {"add_to_group_button", QStringLiteral("加入分组"), &RemoteServerManager::add_to_group},
        {"create_group_button", QStringLiteral("新建分组"), &RemoteServerManager::create_group},
        {"delete_group_button", QStringLiteral("删除分组"), &RemoteServerManager::delete_group},
    };
    for (const ListButton &entry : group_buttons_def) {
        QPushButton *button = make_button(entry.text, 10, main_frame);
        button->setObjectName(QLatin1String(entry.name));
        QObject::connect(button, &QPushButton::clicked, this, entry.command);
        group_bar->addSpacing(5);
        group_bar->addWidget(button);
        group_bar->addSpacing(5);
    }
    // The stretch takes the spare width and pushes the promotional label to the right edge.
    group_bar->addStretch(1);
    ad_text = new QLabel(QStringLiteral(RSM_AD_TEXT), main_frame);
    ad_text->setObjectName(QStringLiteral("ad_text"));
    ad_text->setAccessibleName(ad_text->text());
    ad_text->setFont(QFont(kDefaultFontFamily, kAdFontPoints));
    ad_text->setStyleSheet(QStringLiteral("color: #0000FF;"));
    ad_text->setCursor(Qt::PointingHandCursor);
    ad_text->installEventFilter(new ClickRelay(
        QEvent::MouseButtonRelease, [] { QDesktopServices::openUrl(QUrl(QStringLiteral(RSM_AD_URL))); }, this));
    group_bar->addWidget(ad_text);
    group_bar->addSpacing(10);

    QObject::connect(connect_button, &QPushButton::clicked, this, &RemoteServerManager::connect);

    status_text = new QLabel(QStringLiteral("就绪"), central);
    status_text->setObjectName(QStringLiteral("status_text"));
    status_text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_text->setLineWidth(1);
    status_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    root_layout->addWidget(status_text);
}

bool RemoteServerManager::local_disk_var() const
{
    return local_disk_check->isChecked();
}

bool RemoteServerManager::save_credentials_var() const
{
    return save_credentials_check->isChecked();
}

// Full screen stands in when no button is checked, so callers get a usable choice either way.
QString RemoteServerManager::res_var() const
{
    QAbstractButton *checked = res_buttons->checkedButton();
    return checked ? checked->text() : resolution_choice::full_screen;
}

// The box is editable, so this may be typed text that is not in the list.
QString RemoteServerManager::group_var() const
{
    return group_combobox->currentText();
}

void RemoteServerManager::set_status(const QString &text)
{
    status_text->setText(text);
}

// Returns each selected row once, in ascending order, and an empty list when nothing is selected.
// The view shows the model directly, without a proxy, so these are model rows too.
QList<int> RemoteServerManager::selected_rows() const
{
    // From the selection's ranges: selectedRows() compares every range with
    // every other, which takes seconds for thousands of separate rows.
    QList<int> rows;
    for (const QItemSelectionRange &range : tree->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    // Ranges may come in any order and share rows: 4-5 and 2-4 give 4, 5, 2, 3, 4, which becomes
    // 2, 3, 4, 5. unique() drops only neighbouring duplicates, hence the sort first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Returns the row only when exactly one is selected. Otherwise the user has already been warned
// with the fitting text, so a caller can simply stop on nullopt.
std::optional<int> RemoteServerManager::single_selected_row(const QString &none_selected,
                                                           const QString &several_selected)
{
    const QList<int> rows = selected_rows();
    if (rows.size() == 1)
        return rows.first();
    dialogs_->show_warning(root, rows.isEmpty() ? none_selected : several_selected);
    return std::nullopt;
}

// The entry for all servers is a filter, not a group, so it is replaced by the fallback group.
// Other text in the box is used as it stands, typed names included.
QString RemoteServerManager::group_for_new_server() const
{
    const QString group = group_var();
    return group == group_name::all ? group_name::fallback : group;
}

// The table's values are taken before the record is moved away. Both lists grow by one at the end,
// which keeps row and record positions equal.
void RemoteServerManager::append_record(ServerRecord record)
{
    table->append_row(ServerTableModel::values_of(record));
    servers.append(std::move(record));
}

void RemoteServerManager::update_group_combobox()
{
    const QString current = group_combobox->currentText();
    const QStringList names = group_filter_list(servers, custom_groups);
    // Refilling the box would otherwise emit its change signals for every intermediate state.
    const QSignalBlocker blocker(group_combobox);
    group_combobox->clear();
    group_combobox->addItems(names);
    // clear() empties the edit text too: put back what the box showed, as
    // the current item, so that stepping through the list starts there.
    group_combobox->setCurrentIndex(std::max(qsizetype(0), names.indexOf(current)));
}

// Returns false only after the user has seen the error, so callers need not report it again and
// merely adapt what they do next, as the connection test does with its status text.
bool RemoteServerManager::save_config()
{
    // A reason left by load_config() takes the place of a write error: the write is skipped and
    // the file stays untouched for the rest of the run.
    QString error = save_blocked_reason_;
    if (error.isEmpty())
        error = write_file_atomically(config_file, serialize_config(servers, custom_groups, *codec_));
    if (error.isEmpty())
        return true;
    dialogs_->show_error(root, QStringLiteral("保存配置失败: ") + error);
    return false;
}

void RemoteServerManager::load_config()
{
    // Loaded once per run: the records may share the file's text.
    ParseResult result = read_config_file(config_file, *codec_, TextStorage::KeptForProcess);
    // The table reads the records before the next line moves them out of the result.
    table->append_records(result.data.servers);
    servers.append(std::move(result.data.servers));
    // Without a groups line the custom groups stay as the constructor left them, empty.
    if (result.data.saw_groups_line)
        custom_groups = result.data.custom_groups;

    // Lines kept past an unreadable one carry groups the box must list.
    if (result.error.isEmpty() || result.partial)
        update_group_combobox();
    if (result.error.isEmpty())
        return;

    QString text = QStringLiteral("加载配置失败: ") + result.error;
    // When no regular file is there, nothing can be lost, so there is no backup and later saves
    // stay allowed.
    if (QFileInfo(config_file).isFile()) {
        // The next save would drop what could not be read: keep the file as
        // it is first, or save nothing over it.
        const QString backup = config_file + QStringLiteral(".bak");
        // The messages use the bare file name, while copying uses the path as configured:
        // server_config.txt is copied to server_config.txt.bak beside it.
        const QString name = QFileInfo(config_file).fileName();
        const QString failure = copy_file_atomically(config_file, backup);
        if (failure.isEmpty()) {
            text += QStringLiteral("\n原文件已备份为 ") + QFileInfo(backup).fileName();
        } else {
            // The two-argument arg() fills both places in one pass, so a percent sign with a digit
            // inside the failure text is not taken for a place marker.
            text += QStringLiteral("\n无法备份原文件（%1），本次运行不会覆盖 %2").arg(failure, name);
            // Set only when the backup failed. With a backup in place, saving over the original is
            // allowed because its content survives in the copy.
            save_blocked_reason_ =
                QStringLiteral("%1 中有无法读取的内容且无法备份（%2），为免丢失数据，本次运行不会覆盖它")
                    .arg(name, failure);
        }
    }
    dialogs_->show_error(root, text);
}
