/*
 * Picks the Remote Desktop client to use and holds what is particular to starting it.
 * find_rdp_client chooses the program; start_mstsc then runs mstsc detached on the session file.
 * FreeRDP is run by the caller, which takes its command line from freerdp_arguments and hands a
 * failed exit to freerdp_failure_text. Failures come back as texts for the user, and no state is
 * kept between calls.
 */
#include "core/launch/client_launch.h"

#include "core/process/child_process.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Without ".exe": on Windows findExecutable tries the executable suffixes itself.
const QString kMstsc = QStringLiteral("mstsc");
const QString kFreeRdp = QStringLiteral("xfreerdp");

// FreeRDP's exit statuses for the failures a user can do something about.
constexpr int kFreeRdpTlsFailed = 143;       // with /cert:deny: the certificate changed
constexpr int kFreeRdpTransportFailed = 147; // nothing listening, or no route

void discard_output(QProcess &process)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

} // namespace

RdpClient find_rdp_client(const QStringList &search_paths)
{
    if (QString program = QStandardPaths::findExecutable(kMstsc, search_paths); !program.isEmpty())
        return {RdpClientKind::Mstsc, program};
    if (QString program = QStandardPaths::findExecutable(kFreeRdp, search_paths); !program.isEmpty())
        return {RdpClientKind::FreeRdp, program};
    // Kind None is no error yet: start_mstsc turns it into the "not found" text.
    return {};
}

std::optional<QString> start_mstsc(const RdpClient &client, const QString &session_file, qint64 *pid)
{
    if (client.kind != RdpClientKind::Mstsc)
        return QStringLiteral("未找到远程桌面客户端（%1 或 %2）").arg(kMstsc, kFreeRdp);

    QProcess process;
    hide_console_window(process);
    withhold_secrets(process);
    process.setProgram(client.program);
    process.setArguments({session_file});
    process.setStandardInputFile(QProcess::nullDevice());
    discard_output(process);
    // Detached, because `process` is destroyed on return and a QProcess kills a child it still
    // owns.
    if (!process.startDetached(pid))
        return QStringLiteral("无法启动远程桌面客户端 %1").arg(client.program);
    return std::nullopt;
}

QStringList freerdp_arguments(const QString &session_file, bool with_password, const LaunchRequest &request)
{
    using S = ConnectionSettings;
    const S &own = request.settings;
    const ClientOptions options = client_options(request);
    // A new server's certificate is trusted on first use and kept; a changed
    // one is refused without asking.
    QStringList arguments{session_file, QStringLiteral("/cert:tofu,deny")};
    // Must agree with what the caller does with standard input: Launcher writes the password line
    // there when this is true and connects the null device otherwise.
    if (with_password)
        arguments << QStringLiteral("/from-stdin:force");
    if (options.drives)
        arguments << QStringLiteral("/drives");

    // The order decides: several monitors force full screen even where the server asks for a
    // window, so no /size is given then. A window of 1280 by 800 on one monitor gives
    // /size:1280x800; a fitted session with width 0 gives /smart-sizing and /workarea.
    if (own.screen == S::Screen::FullScreen || options.multimon)
        arguments << QStringLiteral("/f");
    else if (own.screen == S::Screen::Window)
        arguments << QStringLiteral("/size:%1x%2").arg(options.width).arg(options.height);
    else if (options.fit) // the window's size, or the screen's without the panels
        arguments << QStringLiteral("/smart-sizing")
                  << (options.width > 0 ? QStringLiteral("/size:%1x%2").arg(options.width).arg(options.height)
                                        : QStringLiteral("/workarea"));
    if (options.multimon)
        arguments << QStringLiteral("/multimon");
    if (!options.monitors.isEmpty())
        arguments << QStringLiteral("/monitors:") + monitor_list_text(options.monitors);
    // FreeRDP shares the clipboard by default, so it is the "off" case that needs an argument.
    if (!own.clipboard)
        arguments << QStringLiteral("-clipboard");
    if (own.printers)
        arguments << QStringLiteral("/printer");
    if (own.smart_cards)
        arguments << QStringLiteral("/smartcard");
    // Sound played here is FreeRDP's default mode 0 and needs no argument; There gives 1, and the
    // remaining choice gives 2, no sound.
    if (own.sound != S::Sound::Here)
        arguments << QStringLiteral("/audio-mode:%1").arg(own.sound == S::Sound::There ? 1 : 2);
    if (own.admin_session)
        arguments << QStringLiteral("/admin");
    if (!own.gateway.isEmpty()) {
        arguments << QStringLiteral("/g:") + own.gateway;
        if (own.gateway_use == S::GatewayUse::Fallback)
            arguments << QStringLiteral("/gateway-usage-method:detect");
    }
    return arguments;
}

std::optional<QString> freerdp_problem(const LaunchRequest &request)
{
    // The login choice counts only together with a gateway; without one it is ignored.
    if (!request.settings.gateway.isEmpty() && request.settings.gateway_login == ConnectionSettings::GatewayLogin::Own)
        return QStringLiteral("%1 不能询问网关的账户和密码，请把此服务器的网关登录改为“与服务器相同的账户”").arg(kFreeRdp);
    return std::nullopt;
}

QString freerdp_known_hosts_path()
{
    // $XDG_CONFIG_HOME, else ~/.config: where FreeRDP keeps its own files too.
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                    + QStringLiteral("/freerdp/known_hosts2"));
}

QString freerdp_failure_text(const ClientExit &exit, const QString &ip, const QString &port)
{
    // Tested before the code, which means nothing after a crash. Call this for an exit whose
    // failed() is true: code 0 would get the default text.
    if (exit.crashed)
        return QStringLiteral("远程桌面客户端 %1 意外终止").arg(kFreeRdp);
    switch (exit.code) {
    case kFreeRdpTlsFailed:
        return QStringLiteral("服务器 %1:%2 的证书与此前信任的证书不同，已拒绝连接。"
                              "信任的证书记录在 %3 中；确认服务器确实更换了证书后，"
                              "删除其中以“%1 %2”开头的一行，再重新连接")
            .arg(ip, port, freerdp_known_hosts_path());
    case kFreeRdpTransportFailed:
        return QStringLiteral("无法连接到 %1:%2（没有服务在监听，或网络不通）").arg(ip, port);
    default:
        return QStringLiteral("远程桌面客户端 %1 异常退出（退出码 %2）").arg(kFreeRdp).arg(exit.code);
    }
}
