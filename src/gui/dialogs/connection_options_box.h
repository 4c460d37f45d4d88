#pragma once

#include "core/model/connection_settings.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QComboBox;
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

    QComboBox *screen_combobox = nullptr;
    QSpinBox *width_spinbox = nullptr;
    QSpinBox *height_spinbox = nullptr;
    QComboBox *monitors_combobox = nullptr;
    QLineEdit *monitors_entry = nullptr;
    QComboBox *clipboard_combobox = nullptr;
    QComboBox *drives_combobox = nullptr;
    QComboBox *printers_combobox = nullptr;
    QComboBox *smart_cards_combobox = nullptr;
    QComboBox *sound_combobox = nullptr;
    QComboBox *admin_combobox = nullptr;
    QLineEdit *gateway_entry = nullptr;
    QComboBox *gateway_use_combobox = nullptr;
    QComboBox *gateway_login_combobox = nullptr;
    // ManyServers only; nullptr otherwise.
    std::array<QCheckBox *, RowCount> checks = {};

private:
    bool takes(Row row) const;
    void update_enabled();

    Mode mode_;
};
