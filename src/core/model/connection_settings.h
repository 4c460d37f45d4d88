#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

#include <optional>
#include <utility>

// How one server is connected to, where it differs from what the main
// window says. A server that sets nothing keeps the list file's seven
// fields; one that does gets an eighth, "key=value;key=value":
//
//   screen=full | fit | fit:1600x900 | 1024x768   monitors=all | 0,2    clipboard=off
//   drives=all | none    printers=on    smartcards=on    sound=remote | none
//   admin=on    gateway=host[:port]    gateway_use=fallback    gateway_login=own
//   credential=<id>  (the named credential whose account and password it uses)
//   host=<name>  (the server's name, which the client connects to: the
//                 address, its name resolved when it came in, is what the
//                 probe tries)
//
// Only values that differ from the default are written. Keys this version
// does not know, and values of known keys it cannot read, are kept as they
// were and written back unchanged. In keys and values, "%", ";", "=", "|",
// white space and control characters are written as %XX (ASCII) or %uHHHH.
struct ConnectionSettings
{
    enum class Screen { AsMainWindow, FullScreen, Window, Fit };
    enum class Monitors { One, All, Chosen };
    enum class Drives { AsMainWindow, All, None };
    enum class Sound { Here, There, None };
    enum class GatewayUse { Always, Fallback };
    enum class GatewayLogin { SameAccount, Own };

    Screen screen = Screen::AsMainWindow;
    int width = 0; // Screen::Window; Screen::Fit where it has a size of its own
    int height = 0;
    Monitors monitors = Monitors::One;
    QList<int> chosen_monitors; // Monitors::Chosen only, as the client numbers them
    bool clipboard = true;
    Drives drives = Drives::AsMainWindow;
    bool printers = false;
    bool smart_cards = false;
    Sound sound = Sound::Here;
    bool admin_session = false;
    QString gateway; // "host" or "host:port"; empty: none
    GatewayUse gateway_use = GatewayUse::Always;
    GatewayLogin gateway_login = GatewayLogin::SameAccount;
    QString credential; // a NamedCredential's id; empty: the server's own account
    QString host_name;  // the name the client connects to; empty: the address
    // As read, in their order.
    QList<std::pair<QString, QString>> kept;

    friend bool operator==(const ConnectionSettings &, const ConnectionSettings &) = default;
};

// What a form for many servers sets of their connection settings: the
// chosen values of the parts it sets, laid over each server's own.
struct ConnectionSettingsEdit
{
    enum Part { Screen, Monitors, Clipboard, Drives, Printers, SmartCards, Sound, Admin, Gateway, PartCount };

    ConnectionSettings values;
    std::array<bool, PartCount> sets = {};
    // Set: every server refers to this credential ("" for their own account).
    std::optional<QString> credential;

    bool isEmpty() const;
    // `current` with the set parts taken from `values`. Unknown keys stay;
    // a value of a known key that was not understood goes.
    ConnectionSettings applied_to(const ConnectionSettings &current) const;
    friend bool operator==(const ConnectionSettingsEdit &, const ConnectionSettingsEdit &) = default;
};

// Window sizes a client accepts.
inline constexpr int kMinSessionSide = 200;
inline constexpr int kMaxSessionSide = 8192;
inline constexpr int kMaxMonitorNumber = 63;

ConnectionSettings read_connection_settings(QStringView text);
// "" for the defaults with nothing kept.
QString connection_settings_text(const ConnectionSettings &settings);
// The same text in the canonical order and form, or nullopt when `text`
// is not settings at all (no "=" in a non-empty pair).
std::optional<QString> normalized_settings_text(QStringView text);

// A host name a client may be given: letters, digits, '-', '_' and '.'.
bool is_host_name(QStringView name);

// Why these settings cannot be used (a size out of range, a bad gateway
// name), or nullopt.
std::optional<QString> connection_settings_problem(const ConnectionSettings &settings);

// "窗口 1024×768，剪贴板关闭": what differs from the defaults, for the table.
QString connection_settings_summary(const ConnectionSettings &settings);

// The settings without the kept pairs whose keys this version knows: what
// a form that shows every known setting saves.
QList<std::pair<QString, QString>> unknown_pairs(const QList<std::pair<QString, QString>> &pairs);

// "0,2" into monitor numbers, or nullopt when it is not such a list.
std::optional<QList<int>> parse_monitor_list(QStringView text);
QString monitor_list_text(const QList<int> &monitors);
