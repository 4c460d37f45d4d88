/*
 * Edits connection settings as a grid of rows, one per Row value, for one server or for many.
 * show_settings fills the widgets from a ConnectionSettings, and edit reads them back as values
 * plus a flag per row saying whether that row counts; applied_to, problem and the note about tabs
 * all build on edit. Most choices travel as a combo box index cast to or from an enum, so the
 * items must stand in the order of the enumerators. For many servers, takes asks the row's check
 * box; for one server every row counts. offer_where adds one more row, whose choice is read by
 * where and is not part of edit.
 */
#include "gui/dialogs/connection_options_box.h"

#include "gui/dialogs/widget_metrics.h"
#include "core/model/text_safety.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <tuple>

namespace {

using S = ConnectionSettings;

QComboBox *combo(QWidget *parent, const char *name, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    return box;
}

QStringList off_on(const QString &off, const QString &on)
{
    return {off, on};
}

} // namespace

ConnectionOptionsBox::ConnectionOptionsBox(QWidget *parent, Mode mode)
    : QGroupBox(parent), mode_(mode)
{
    // One server's dialog names the part on the button that opens it.
    if (mode == Mode::ManyServers)
        setTitle(QStringLiteral("连接选项"));
    setObjectName(QStringLiteral("connection_options"));
    auto *grid = new QGridLayout(this);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    screen_combobox_ = combo(this, "screen_combobox",
                            {QStringLiteral("随主窗口"), QStringLiteral("全屏幕"), QStringLiteral("窗口"),
                             QStringLiteral("缩放到窗口")});
    screen_combobox_->setToolTip(QStringLiteral("“缩放到窗口”：远程桌面随客户端窗口缩放；大小取导入的 .rdp 文件给出的大小，"
                                               "否则取主窗口的分辨率，主窗口为全屏幕时取本机屏幕的大小"));
    // The range has to be set before the value: a new spin box allows only 0 to 99, so 1024 would
    // be cut to 99 if it were set first.
    const auto side = [this](const char *name, int value) {
        auto *spin = new QSpinBox(this);
        spin->setObjectName(QLatin1String(name));
        spin->setRange(kMinSessionSide, kMaxSessionSide);
        spin->setValue(value);
        return spin;
    };
    width_spinbox_ = side("width_spinbox", 1024);
    width_spinbox_->setAccessibleName(QStringLiteral("宽"));
    height_spinbox_ = side("height_spinbox", 768);
    height_spinbox_->setAccessibleName(QStringLiteral("高"));

    monitors_combobox_ = combo(this, "monitors_combobox",
                              {QStringLiteral("一个"), QStringLiteral("全部"), QStringLiteral("指定")});
    monitors_combobox_->setToolTip(QStringLiteral("使用多个显示器时总是全屏幕"));
    monitors_entry_ = new QLineEdit(this);
    monitors_entry_->setObjectName(QStringLiteral("monitors_entry"));
    monitors_entry_->setPlaceholderText(QStringLiteral("编号，如 0,1"));
    monitors_entry_->setToolTip(QStringLiteral("显示器编号按客户端的编号（mstsc /l，xfreerdp /monitor-list）"));
    // Both clients span monitors in full screen only: said where it is chosen.
    monitors_note_ = new QLabel(QStringLiteral("多个显示器时总是全屏幕，“屏幕”的设置不起作用"), this);
    monitors_note_->setObjectName(QStringLiteral("monitors_note"));

    // Here the first item means on, the reverse of the printer, smart card and admin boxes, where
    // index 0 means off. show_settings and edit both allow for this: clipboard true is index 0,
    // printers true is index 1.
    clipboard_combobox_ = combo(this, "clipboard_combobox", off_on(QStringLiteral("开启"), QStringLiteral("关闭")));
    drives_combobox_ = combo(this, "drives_combobox",
                            {QStringLiteral("随主窗口"), QStringLiteral("全部连接"), QStringLiteral("不连接")});
    printers_combobox_ = combo(this, "printers_combobox", off_on(QStringLiteral("不连接"), QStringLiteral("连接")));
    smart_cards_combobox_ = combo(this, "smart_cards_combobox", off_on(QStringLiteral("不连接"), QStringLiteral("连接")));
    sound_combobox_ = combo(this, "sound_combobox",
                           {QStringLiteral("在本机播放"), QStringLiteral("在远程计算机播放"), QStringLiteral("不播放")});
    admin_combobox_ = combo(this, "admin_combobox", off_on(QStringLiteral("否"), QStringLiteral("是")));
    admin_combobox_->setToolTip(QStringLiteral("连接到服务器的控制台（管理员）会话"));

    gateway_entry_ = new QLineEdit(this);
    gateway_entry_->setObjectName(QStringLiteral("gateway_entry"));
    gateway_entry_->setPlaceholderText(QStringLiteral("不使用；或 主机名[:端口]"));
    gateway_entry_->setMinimumWidth(char_width(gateway_entry_, 22));
    gateway_use_combobox_ = combo(this, "gateway_use_combobox",
                                 {QStringLiteral("总是使用"), QStringLiteral("无法直接连接时使用")});
    gateway_login_combobox_ = combo(this, "gateway_login_combobox",
                                   {QStringLiteral("与服务器相同的账户"), QStringLiteral("网关单独的账户")});
    gateway_login_combobox_->setToolTip(QStringLiteral("单独的账户由 mstsc 在连接时询问；FreeRDP 不能询问，只能用相同的账户"));

    // Adding a widget to the row makes it a child of the holder. The loop below relies on this, as
    // it finds each row's widgets through findChildren.
    const auto line = [this](std::initializer_list<QWidget *> widgets) {
        auto *holder = new QWidget(this);
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        for (QWidget *widget : widgets)
            row->addWidget(widget);
        row->addStretch(1);
        return holder;
    };
    auto *times = new QLabel(QStringLiteral("×"), this);
    // The order must be that of the Row enum: the index here also picks the check box in checks_
    // and the flag in the edit's sets, so a swapped pair would save one setting under another's
    // tick.
    const std::array<std::pair<QString, QWidget *>, RowCount> rows = {{
        {QStringLiteral("屏幕:"), line({screen_combobox_, width_spinbox_, times, height_spinbox_})},
        {QStringLiteral("显示器:"), line({monitors_combobox_, monitors_entry_, monitors_note_})},
        {QStringLiteral("剪贴板:"), line({clipboard_combobox_})},
        {QStringLiteral("本地磁盘:"), line({drives_combobox_})},
        {QStringLiteral("打印机:"), line({printers_combobox_})},
        {QStringLiteral("智能卡:"), line({smart_cards_combobox_})},
        {QStringLiteral("声音:"), line({sound_combobox_})},
        {QStringLiteral("管理员会话:"), line({admin_combobox_})},
        {QStringLiteral("远程桌面网关:"), line({gateway_entry_, gateway_use_combobox_, gateway_login_combobox_})},
    }};
    for (int row = 0; row < RowCount; ++row) {
        const auto &[text, holder] = rows[size_t(row)];
        // Widgets without an accessible name take the row's text less its colon; the width and
        // height boxes keep the names they were given above.
        for (QWidget *child : holder->findChildren<QWidget *>())
            child->setAccessibleName(child->accessibleName().isEmpty() ? text.chopped(1) : child->accessibleName());
        // Only this branch fills checks_; for one server its entries stay nullptr, and takes and
        // any_checked test the mode before they touch them. activated and textEdited come only
        // from the user, while valueChanged also follows setValue. The starting 1024 and 768 were
        // set before this connection, so building the box ticks nothing.
        if (mode_ == Mode::ManyServers) {
            auto *check = new QCheckBox(text, this);
            check->setObjectName(QStringLiteral("options_check_%1").arg(row));
            check->setAccessibleName(text.chopped(1));
            checks_[size_t(row)] = check;
            grid->addWidget(check, row, 0);
            // Changing a value checks_ its box.
            for (QComboBox *box : holder->findChildren<QComboBox *>())
                connect(box, &QComboBox::activated, check, [check] { check->setChecked(true); });
            for (QLineEdit *entry : holder->findChildren<QLineEdit *>())
                connect(entry, &QLineEdit::textEdited, check, [check] { check->setChecked(true); });
            for (QSpinBox *spin : holder->findChildren<QSpinBox *>())
                connect(spin, &QSpinBox::valueChanged, check, [check] { check->setChecked(true); });
        } else {
            auto *label = new QLabel(text, this);
            // The first child is the first widget passed to the line helper, so the label's buddy
            // is the row's main control, such as the screen box and not the width.
            label->setBuddy(holder->findChildren<QWidget *>().value(0));
            grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        }
        grid->addWidget(holder, row, 1);
    }
    // For many servers an unticked setting is left as each server has it.
    auto *note = new QLabel(mode == Mode::ManyServers ? QStringLiteral("未勾选的项目保持各服务器原有的设置")
                                                      : QStringLiteral("未设置的项目随主窗口和程序的默认设置"),
                            this);
    note->setObjectName(QStringLiteral("options_note"));
    note->setEnabled(false); // shown greyed: a hint, not a control
    // RowCount is 9, so the settings fill grid rows 0 to 8, offer_where puts its row at 9 and this
    // note sits at 10. Without that row, grid row 9 stays empty.
    grid->addWidget(note, RowCount + 1, 0, 1, 2); // below the place of "打开方式"

    for (QComboBox *box : {screen_combobox_, monitors_combobox_})
        connect(box, &QComboBox::currentIndexChanged, this, &ConnectionOptionsBox::update_enabled);
    connect(gateway_entry_, &QLineEdit::textChanged, this, &ConnectionOptionsBox::update_enabled);
    // The signals fire only on a change, so the starting state has to be set once by hand.
    update_enabled();
}

// Greys out fields that have no effect under the current choices. Their contents stay, so
// switching from a window to full screen and back brings the typed size back; edit leaves such
// fields out by testing the same choices, not the enabled state.
void ConnectionOptionsBox::update_enabled()
{
    const bool window = screen_combobox_->currentIndex() == int(S::Screen::Window);
    width_spinbox_->setEnabled(window);
    height_spinbox_->setEnabled(window);
    monitors_entry_->setEnabled(monitors_combobox_->currentIndex() == int(S::Monitors::Chosen));
    monitors_note_->setVisible(monitors_combobox_->currentIndex() != int(S::Monitors::One));
    const bool gateway = !gateway_entry_->text().trimmed().isEmpty();
    gateway_use_combobox_->setEnabled(gateway);
    gateway_login_combobox_->setEnabled(gateway);
}

void ConnectionOptionsBox::show_settings(const ConnectionSettings &s)
{
    screen_combobox_->setCurrentIndex(int(s.screen));
    // The spin boxes show a size only for Window, so the size of a Fit setting is kept aside for
    // edit to return. Shown as Fit with 1600 by 900, it comes back as 1600 by 900; if another mode
    // was shown and the user picks Fit, the pair is 0 and 0.
    fit_size_ = s.screen == S::Screen::Fit ? std::pair(s.width, s.height) : std::pair(0, 0);
    if (s.screen == S::Screen::Window) {
        width_spinbox_->setValue(s.width);
        height_spinbox_->setValue(s.height);
    }
    monitors_combobox_->setCurrentIndex(int(s.monitors));
    monitors_entry_->setText(monitor_list_text(s.chosen_monitors));
    clipboard_combobox_->setCurrentIndex(s.clipboard ? 0 : 1);
    drives_combobox_->setCurrentIndex(int(s.drives));
    printers_combobox_->setCurrentIndex(s.printers ? 1 : 0);
    smart_cards_combobox_->setCurrentIndex(s.smart_cards ? 1 : 0);
    sound_combobox_->setCurrentIndex(int(s.sound));
    admin_combobox_->setCurrentIndex(s.admin_session ? 1 : 0);
    gateway_entry_->setText(s.gateway);
    gateway_use_combobox_->setCurrentIndex(int(s.gateway_use));
    gateway_login_combobox_->setCurrentIndex(int(s.gateway_login));
}

// Tells whether a row's value counts. The mode is tested first because checks_ holds null pointers
// for one server.
bool ConnectionOptionsBox::takes(Row row) const
{
    return mode_ == Mode::OneServer || checks_[size_t(row)]->isChecked();
}

bool ConnectionOptionsBox::any_checked() const
{
    return mode_ == Mode::ManyServers
        && std::any_of(checks_.cbegin(), checks_.cend(), [](const QCheckBox *check) { return check->isChecked(); });
}

// Reads every row, ticked or not; the flags in sets carry the difference, so values must not be
// used without them.
ConnectionSettingsEdit ConnectionOptionsBox::edit() const
{
    ConnectionSettingsEdit e;
    for (int row = 0; row < RowCount; ++row)
        e.sets[row] = takes(Row(row));
    S &s = e.values;
    s.screen = S::Screen(screen_combobox_->currentIndex());
    // In the modes other than Window and Fit, width and height keep the defaults of a new
    // ConnectionSettings, whatever the disabled spin boxes still hold.
    if (s.screen == S::Screen::Window)
        std::tie(s.width, s.height) = std::pair(width_spinbox_->value(), height_spinbox_->value());
    else if (s.screen == S::Screen::Fit)
        std::tie(s.width, s.height) = fit_size_; // as shown: an imported file's size stays

    s.monitors = S::Monitors(monitors_combobox_->currentIndex());
    // Text that cannot be parsed becomes an empty list here without any report. problem is what
    // tells the user, so ask it before saving the result.
    s.chosen_monitors = s.monitors == S::Monitors::Chosen
                            ? parse_monitor_list(monitors_entry_->text()).value_or(QList<int>())
                            : QList<int>();
    s.clipboard = clipboard_combobox_->currentIndex() == 0;
    s.drives = S::Drives(drives_combobox_->currentIndex());
    s.printers = printers_combobox_->currentIndex() == 1;
    s.smart_cards = smart_cards_combobox_->currentIndex() == 1;
    s.sound = S::Sound(sound_combobox_->currentIndex());
    s.admin_session = admin_combobox_->currentIndex() == 1;
    s.gateway = gateway_entry_->text().trimmed();
    // Without a gateway, its two choices go back to Always and SameAccount, so values left in the
    // disabled boxes are not saved. A gateway of spaces only counts as none, since the text is
    // trimmed first.
    s.gateway_use = s.gateway.isEmpty() ? S::GatewayUse::Always : S::GatewayUse(gateway_use_combobox_->currentIndex());
    s.gateway_login =
        s.gateway.isEmpty() ? S::GatewayLogin::SameAccount : S::GatewayLogin(gateway_login_combobox_->currentIndex());
    return e;
}

ConnectionSettings ConnectionOptionsBox::applied_to(const ConnectionSettings &current) const
{
    return edit().applied_to(current);
}

// Returns the first problem found. The monitor text is checked before the general rules because
// edit turns bad text into an empty list, and the message could then no longer quote what was
// typed. Rows that are not ticked cannot block saving through the two checks on typed text.
std::optional<QString> ConnectionOptionsBox::problem() const
{
    if (takes(Monitors) && monitors_combobox_->currentIndex() == int(S::Monitors::Chosen)
        && !parse_monitor_list(monitors_entry_->text())) {
        return monitors_entry_->text().trimmed().isEmpty()
                   ? QStringLiteral("请填写显示器编号，如 0,1")
                   : QStringLiteral("显示器编号无效：%1（应为以逗号分隔的数字，如 0,1）").arg(monitors_entry_->text().trimmed());
    }
    if (takes(Gateway) && has_unsafe_character(gateway_entry_->text()))
        return kUnsafeInputText;
    // The values are laid over default settings, so what is judged is what the box says and not
    // any server's stored settings.
    return connection_settings_problem(applied_to({}));
}

// Works once and for one server only. A later call returns at once and changes neither the choice
// shown nor the fallback.
void ConnectionOptionsBox::offer_where(std::optional<session_choice::Where> own, session_choice::Where fallback)
{
    using session_choice::Where;
    if (mode_ != Mode::OneServer || where_combobox_)
        return;
    where_combobox_ = combo(this, "where_combobox",
                            {QStringLiteral("默认（%1）").arg(session_choice::where_text(fallback)),
                             session_choice::where_text(Where::Tab), session_choice::where_text(Where::Window)});
    where_fallback_ = fallback;
    where_combobox_->setToolTip(QStringLiteral("只对本机的你有效，不写入服务器列表"));
    where_combobox_->setAccessibleName(QStringLiteral("打开方式"));
    // Index 0 is the default, 1 a tab and 2 a window; where maps them back the same way. An own
    // choice equal to the fallback still shows as 1 or 2, so it stays a choice of its own if the
    // default changes later.
    where_combobox_->setCurrentIndex(!own ? 0 : *own == Where::Tab ? 1 : 2);
    where_note_ = new QLabel(this);
    where_note_->setObjectName(QStringLiteral("where_note"));
    where_note_->setWordWrap(true);
    auto *holder = new QWidget(this);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(where_combobox_);
    row->addWidget(where_note_, 1);
    auto *label = new QLabel(QStringLiteral("打开方式:"), this);
    label->setBuddy(where_combobox_);
    auto *grid = static_cast<QGridLayout *>(layout());
    grid->addWidget(label, RowCount, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(holder, RowCount, 1);
    // What a tab leaves out follows every setting as it is changed.
    connect(where_combobox_, &QComboBox::currentIndexChanged, this, &ConnectionOptionsBox::update_where_note);
    for (QComboBox *box : findChildren<QComboBox *>())
        connect(box, &QComboBox::currentIndexChanged, this, &ConnectionOptionsBox::update_where_note);
    connect(gateway_entry_, &QLineEdit::textChanged, this, &ConnectionOptionsBox::update_where_note);
    update_where_note();
}

// Gives nullopt both when the row was not offered and when the default is chosen; where_offered
// tells the two apart.
std::optional<session_choice::Where> ConnectionOptionsBox::where() const
{
    if (!where_combobox_ || where_combobox_->currentIndex() == 0)
        return std::nullopt;
    return where_combobox_->currentIndex() == 1 ? session_choice::Where::Tab : session_choice::Where::Window;
}

void ConnectionOptionsBox::update_where_note()
{
    if (!where_note_)
        return;
    const QStringList left = session_choice::settings_a_tab_leaves(applied_to({}));
    // The default counts as whatever the fallback is, so with a fallback of Tab the note appears
    // even though the user has chosen nothing.
    const bool in_tab = where().value_or(where_fallback_) == session_choice::Where::Tab;
    where_note_->setText(in_tab && !left.isEmpty()
                             ? QStringLiteral("标签页中不起作用：%1（只在独立窗口中生效）").arg(left.join(QStringLiteral("、")))
                             : QString());
    // An empty label is hidden so that it takes no room beside the box.
    where_note_->setVisible(!where_note_->text().isEmpty());
}
