/*
 * Turns one launch request into the settings file the Remote Desktop client opens. client_options
 * settles the display and drive choices, letting the server's own settings override the main
 * window's; session_file_lines spells the result out as "name:type:value" lines;
 * session_file_bytes encodes them, and write_session_file puts the bytes into a temporary file.
 * The steps share nothing but the values passed along. The line builder copies the request's text
 * as it stands and does not call session_file_problem, so the caller has to run that check first.
 */
#include "core/launch/session_file.h"

#include "core/model/text_safety.h"

#include <QDir>
#include <QTemporaryFile>

namespace session_file {

// Matches the exact text: "1024x768" gives 1024, while the full-screen choice and unlisted text
// give 0. A size added to resolution_choice::all needs a branch here and in _get_res_height, or it
// comes out as 0 by 0.
int _get_res_width(const QString &resolution)
{
    if (resolution == QLatin1String("800x600"))
        return 800;
    if (resolution == QLatin1String("1024x768"))
        return 1024;
    if (resolution == QLatin1String("1920x1080"))
        return 1920;
    return 0;
}

// Has to know the same texts as _get_res_width; a text listed in only one of them would give a
// size with one side 0.
int _get_res_height(const QString &resolution)
{
    if (resolution == QLatin1String("800x600"))
        return 600;
    if (resolution == QLatin1String("1024x768"))
        return 768;
    if (resolution == QLatin1String("1920x1080"))
        return 1080;
    return 0;
}

} // namespace session_file

// Works in layers, later ones winning: the main window's resolution, the server's screen choice,
// then its monitor choice. With the window at 1024x768 and a server set to Fit without a size, the
// result is 1024 by 768 with fit on and full screen off.
ClientOptions client_options(const LaunchRequest &request)
{
    using S = ConnectionSettings;
    const S &own = request.settings;
    ClientOptions options;
    options.full_screen = request.resolution == resolution_choice::full_screen;
    if (!options.full_screen) {
        options.width = session_file::_get_res_width(request.resolution);
        options.height = session_file::_get_res_height(request.resolution);
    }
    const auto set_size = [&](bool full_screen, int width, int height) {
        options.full_screen = full_screen;
        options.width = width;
        options.height = height;
    };
    switch (own.screen) {
    case S::Screen::AsMainWindow:
        break;
    case S::Screen::FullScreen:
        set_size(true, 0, 0);
        break;
    case S::Screen::Window:
        set_size(false, own.width, own.height);
        break;
    case S::Screen::Fit:
        // Width 0 means Fit has no size of its own, so the main window's size from above stays. If
        // that was full screen, the size stays 0 by 0 and only the flag is cleared.
        if (own.width > 0)
            set_size(false, own.width, own.height);
        options.full_screen = false;
        options.fit = true;
        break;
    }
    // Both clients span monitors in full screen only.
    if (own.monitors != S::Monitors::One) {
        // Comes after the switch so that it overrides whatever screen choice was made: a fixed
        // size goes back to 0 by 0 and scaling is dropped.
        set_size(true, 0, 0);
        options.fit = false;
        options.multimon = true;
        options.monitors = own.monitors == S::Monitors::Chosen ? own.chosen_monitors : QList<int>();
    }
    // Only AsMainWindow looks at local_disk; None keeps the drives off even when the main window
    // asks for them.
    options.drives = own.drives == S::Drives::AsMainWindow ? request.local_disk : own.drives == S::Drives::All;
    return options;
}

// At most two lines join the fixed ones: "selectedmonitors" and "smart sizing" exclude each other,
// because client_options turns fit off for several monitors, and the administrative line is
// independent of both. The request's password is not written.
QStringList session_file_lines(const LaunchRequest &request)
{
    using S = ConnectionSettings;
    const S &own = request.settings;
    const ClientOptions options = client_options(request);
    const auto flag = [](bool on) { return on ? 1 : 0; };
    const bool gateway = !own.gateway.isEmpty();
    // 0 plays the sound on this computer, 1 on the remote one, 2 nowhere.
    const int audio_mode = own.sound == S::Sound::Here ? 0 : own.sound == S::Sound::There ? 1 : 2;

    QStringList lines{
        QStringLiteral("screen mode id:i:%1").arg(options.full_screen ? 2 : 1),
        QStringLiteral("use multimon:i:%1").arg(flag(options.multimon)),
    };
    // With all monitors in use the list is empty and the line is left out, rather than written
    // without a value.
    if (!options.monitors.isEmpty())
        lines << QStringLiteral("selectedmonitors:s:") + monitor_list_text(options.monitors);
    lines << QStringLiteral("desktopwidth:i:%1").arg(options.width)
          << QStringLiteral("desktopheight:i:%1").arg(options.height);
    if (options.fit)
        lines << QStringLiteral("smart sizing:i:1");
    lines << QStringLiteral("session bpp:i:32")
          << QStringLiteral("winposstr:s:0,1,0,0,800,600")
          << QStringLiteral("compression:i:1")
          << QStringLiteral("keyboardhook:i:2")
          << QStringLiteral("audiocapturemode:i:0")
          << QStringLiteral("videoplaybackmode:i:1")
          << QStringLiteral("connection type:i:7")
          << QStringLiteral("networkautodetect:i:1")
          << QStringLiteral("bandwidthautodetect:i:1")
          << QStringLiteral("displayconnectionbar:i:1")
          << QStringLiteral("enableworkspacereconnect:i:0")
          << QStringLiteral("disable wallpaper:i:0")
          << QStringLiteral("allow font smoothing:i:0")
          << QStringLiteral("allow desktop composition:i:0")
          << QStringLiteral("disable full window drag:i:1")
          << QStringLiteral("disable menu anims:i:1")
          << QStringLiteral("disable themes:i:0")
          << QStringLiteral("disable cursor setting:i:0")
          << QStringLiteral("bitmapcachepersistenable:i:1")
          << QStringLiteral("full address:s:") + request.target() + u':' + request.port;
    if (own.admin_session)
        lines << QStringLiteral("administrative session:i:1");
    // arg() fills in numbers only; free text is appended with "+", so a "%1" inside a name stays
    // as typed. A gateway with Fallback and its own login gives usage method 2, profile usage 1
    // and promptcredentialonce 0; no gateway gives 4, 0 and 1.
    lines << QStringLiteral("audiomode:i:%1").arg(audio_mode)
          << QStringLiteral("redirectprinters:i:%1").arg(flag(own.printers))
          << QStringLiteral("redirectcomports:i:0")
          << QStringLiteral("redirectsmartcards:i:%1").arg(flag(own.smart_cards))
          << QStringLiteral("redirectclipboard:i:%1").arg(flag(own.clipboard))
          << QStringLiteral("redirectposdevices:i:0")
          << (options.drives ? QStringLiteral("drivestoredirect:s:*") : QStringLiteral("drivestoredirect:s:"))
          << QStringLiteral("autoreconnection enabled:i:1")
          << QStringLiteral("authentication level:i:2")
          << QStringLiteral("prompt for credentials:i:0")
          << QStringLiteral("negotiate security layer:i:1")
          << QStringLiteral("remoteapplicationmode:i:0")
          << QStringLiteral("alternate shell:s:")
          << QStringLiteral("shell working directory:s:")
          << QStringLiteral("gatewayhostname:s:") + own.gateway
          // 1: always through the gateway; 2: only where the server cannot be reached directly; 4: none.
          << QStringLiteral("gatewayusagemethod:i:%1").arg(!gateway ? 4 : own.gateway_use == S::GatewayUse::Always ? 1 : 2)
          << QStringLiteral("gatewaycredentialssource:i:4")
          << QStringLiteral("gatewayprofileusagemethod:i:%1").arg(flag(gateway))
          // 0: the client asks for the gateway's own account.
          << QStringLiteral("promptcredentialonce:i:%1").arg(flag(!gateway || own.gateway_login == S::GatewayLogin::SameAccount))
          << QStringLiteral("use redirection server name:i:0")
          << QStringLiteral("rdgiskdcproxy:i:0")
          << QStringLiteral("kdcproxyname:s:")
          << QStringLiteral("username:s:") + request.username;
    return lines;
}

QByteArray session_file_bytes(const QStringList &lines)
{
#ifdef Q_OS_WIN
    const QString eol = QStringLiteral("\r\n");
#else
    const QString eol = QStringLiteral("\n");
#endif
    QString text;
    for (const QString &line : lines)
        text += line + eol;

    // The byte-order mark is written by hand, so an empty list still yields these two bytes.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    // Splitting each unit by shifts gives low byte first on every processor: "A" (0x0041) becomes
    // 41 00. A character outside the basic plane is two units and takes four bytes.
    for (QChar c : std::as_const(text)) {
        const char16_t unit = c.unicode();
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return bytes;
}

std::optional<QString> session_file_problem(const LaunchRequest &request)
{
    const auto has_line_break = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    // Line breaks are tested before the wider character check so that they get their own message.
    // Only the first problem found is returned.
    if (has_line_break(request.ip) || has_line_break(request.port))
        return QStringLiteral("服务器地址中含有换行符");
    if (has_line_break(request.username))
        return QStringLiteral("用户名中含有换行符");
    if (has_unsafe_character(request.ip) || has_unsafe_character(request.port))
        return QStringLiteral("服务器地址中含有控制字符");
    if (has_unsafe_character(request.username))
        return QStringLiteral("用户名中含有控制字符");
    // Covers the server name and the gateway, which also end up in the file's lines.
    if (const std::optional<QString> problem = connection_settings_problem(request.settings))
        return QStringLiteral("连接选项有误：") + *problem;
    return std::nullopt;
}

// `error` must point to a string; it is written on failure only and not cleared on success. After
// success the file belongs to the caller, as nothing here deletes it.
std::optional<QString> write_session_file(const QByteArray &bytes, QString *error)
{
    // QTemporaryFile creates the file with owner-only permissions.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/rsm_XXXXXX.rdp"));
    // Otherwise the destructor would delete the file on return, before the path could be used.
    file.setAutoRemove(false);
    if (!file.open()) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QString path = QDir::toNativeSeparators(file.fileName());
    // A full disk may show only when the buffer is flushed, and close() does not report that,
    // hence the explicit flush. The message is read before close(), which resets it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        file.close();
        return std::nullopt;
    }
    file.close();
    return path;
}
