#include "core/launch/session_file.h"

#include "core/model/text_safety.h"

#include <QDir>
#include <QTemporaryFile>

namespace session_file {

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

QStringList session_file_lines(const LaunchRequest &request)
{
    const bool full_screen = request.resolution == resolution_choice::full_screen;
    const int screen_mode = full_screen ? 2 : 1;
    const int width = full_screen ? 0 : session_file::_get_res_width(request.resolution);
    const int height = full_screen ? 0 : session_file::_get_res_height(request.resolution);

    return {
        QStringLiteral("screen mode id:i:%1").arg(screen_mode),
        QStringLiteral("use multimon:i:0"),
        QStringLiteral("desktopwidth:i:%1").arg(width),
        QStringLiteral("desktopheight:i:%1").arg(height),
        QStringLiteral("session bpp:i:32"),
        QStringLiteral("winposstr:s:0,1,0,0,800,600"),
        QStringLiteral("compression:i:1"),
        QStringLiteral("keyboardhook:i:2"),
        QStringLiteral("audiocapturemode:i:0"),
        QStringLiteral("videoplaybackmode:i:1"),
        QStringLiteral("connection type:i:7"),
        QStringLiteral("networkautodetect:i:1"),
        QStringLiteral("bandwidthautodetect:i:1"),
        QStringLiteral("displayconnectionbar:i:1"),
        QStringLiteral("enableworkspacereconnect:i:0"),
        QStringLiteral("disable wallpaper:i:0"),
        QStringLiteral("allow font smoothing:i:0"),
        QStringLiteral("allow desktop composition:i:0"),
        QStringLiteral("disable full window drag:i:1"),
        QStringLiteral("disable menu anims:i:1"),
        QStringLiteral("disable themes:i:0"),
        QStringLiteral("disable cursor setting:i:0"),
        QStringLiteral("bitmapcachepersistenable:i:1"),
        QStringLiteral("full address:s:") + request.ip + u':' + request.port,
        QStringLiteral("audiomode:i:0"),
        QStringLiteral("redirectprinters:i:0"),
        QStringLiteral("redirectcomports:i:0"),
        QStringLiteral("redirectsmartcards:i:0"),
        QStringLiteral("redirectclipboard:i:1"),
        QStringLiteral("redirectposdevices:i:0"),
        request.local_disk ? QStringLiteral("drivestoredirect:s:*") : QStringLiteral("drivestoredirect:s:"),
        QStringLiteral("autoreconnection enabled:i:1"),
        QStringLiteral("authentication level:i:2"),
        QStringLiteral("prompt for credentials:i:0"),
        QStringLiteral("negotiate security layer:i:1"),
        QStringLiteral("remoteapplicationmode:i:0"),
        QStringLiteral("alternate shell:s:"),
        QStringLiteral("shell working directory:s:"),
        QStringLiteral("gatewayhostname:s:"),
        QStringLiteral("gatewayusagemethod:i:4"),
        QStringLiteral("gatewaycredentialssource:i:4"),
        QStringLiteral("gatewayprofileusagemethod:i:0"),
        QStringLiteral("promptcredentialonce:i:1"),
        QStringLiteral("use redirection server name:i:0"),
        QStringLiteral("rdgiskdcproxy:i:0"),
        QStringLiteral("kdcproxyname:s:"),
        QStringLiteral("username:s:") + request.username,
    };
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

    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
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
    if (has_line_break(request.ip) || has_line_break(request.port))
        return QStringLiteral("服务器地址中含有换行符");
    if (has_line_break(request.username))
        return QStringLiteral("用户名中含有换行符");
    if (has_unsafe_character(request.ip) || has_unsafe_character(request.port))
        return QStringLiteral("服务器地址中含有控制字符");
    if (has_unsafe_character(request.username))
        return QStringLiteral("用户名中含有控制字符");
    return std::nullopt;
}

std::optional<QString> write_session_file(const QByteArray &bytes, QString *error)
{
    // QTemporaryFile creates the file with owner-only permissions.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/rsm_XXXXXX.rdp"));
    file.setAutoRemove(false);
    if (!file.open()) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QString path = QDir::toNativeSeparators(file.fileName());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        file.close();
        return std::nullopt;
    }
    file.close();
    return path;
}
