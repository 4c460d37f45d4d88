#pragma once

#include "core/model/connection_settings.h"
#include "core/session/session_choice.h"

#include <QGroupBox>

#include <array>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "连接选项": one server's own connection settings, each "as the main
// window says" until changed. For many servers at once every setting sits
// behind a check box, and only checked ones change.
class ConnectionOptionsBox final : public QGroupBox
{
    Q_OBJECT

public:
    enum class Mode { OneServer, ManyServers };
    enum Row { Screen, Monitors, Clipboard, Drives, Printers, SmartCards, Sound, Admin, Gateway, RowCount };
    static_assert(int(RowCount) == int(ConnectionSettingsEdit::PartCount));

    ConnectionOptionsBox(QWidget *parent, Mode mode);

    void show_settings(const ConnectionSettings &settings);
    // What the box says, over `current`: every setting for one server (its
    // unknown keys kept), the checked ones for many.
    ConnectionSettings applied_to(const ConnectionSettings &current) const;
    // The same as a value: what the box sets.
    ConnectionSettingsEdit edit() const;
    // Why the box's values cannot be saved, or nullopt.
    std::optional<QString> problem() const;
    // Many servers: whether any setting is checked.
    bool any_checked() const;

    // One server, where sessions in tabs can be shown here: "打开方式", this
    // user's own choice (nullopt: the default, `fallback`), and the settings
    // a tab leaves to the external client named beside it.
    void offer_where(std::optional<session_choice::Where> own, session_choice::Where fallback);
    bool where_offered() const { return where_combobox_ != nullptr; }
    std::optional<session_choice::Where> where() const;

private:
    bool takes(Row row) const;
    void update_enabled();
    void update_where_note();

    Mode mode_;
    QComboBox *screen_combobox_ = nullptr;
    QSpinBox *width_spinbox_ = nullptr;
    QSpinBox *height_spinbox_ = nullptr;
    std::pair<int, int> fit_size_; // the size of a shown "fit:WxH", kept as it was
    QComboBox *monitors_combobox_ = nullptr;
    QLineEdit *monitors_entry_ = nullptr;
    QLabel *monitors_note_ = nullptr;
    QComboBox *clipboard_combobox_ = nullptr;
    QComboBox *drives_combobox_ = nullptr;
    QComboBox *printers_combobox_ = nullptr;
    QComboBox *smart_cards_combobox_ = nullptr;
    QComboBox *sound_combobox_ = nullptr;
    QComboBox *admin_combobox_ = nullptr;
    QLineEdit *gateway_entry_ = nullptr;
    QComboBox *gateway_use_combobox_ = nullptr;
    QComboBox *gateway_login_combobox_ = nullptr;
    QComboBox *where_combobox_ = nullptr; // only where offered
    QLabel *where_note_ = nullptr;
    session_choice::Where where_fallback_ = session_choice::Where::Window;
    // ManyServers only (object names "options_check_<row>"); nullptr otherwise.
    std::array<QCheckBox *, RowCount> checks_ = {};
};
