/*
 * Builds the text that a session file's signature covers and puts the finished signature into the
 * file. The work has two halves with the signing between them: prepare_session_signing returns the
 * lines, the scope and the message, the caller has the message signed, and signed_session_lines
 * appends the result to those same lines. Lines changed in between would no longer match what was
 * signed.
 */
#include "core/launch/session_signing.h"

#include <QtEndian>

#include <array>

namespace {

// The settings a signature can protect, in the order the client lists
// them, with the names it gives them in "signscope".
struct SignedSetting
{
    // Compared with the result of setting_name, so it has to be in lower case.
    const char *name;
    // Goes into the scope as spelled here, capitals included.
    const char *scope_name;
};
// The order of this table, not that of the file's lines, decides the order of both the signed
// lines and the scope. Moving an entry changes the message.
constexpr std::array kSignedSettings{
    SignedSetting{"full address", "Full Address"},
    SignedSetting{"alternate full address", "Alternate Full Address"},
    SignedSetting{"pcb", "PCB"},
    SignedSetting{"use redirection server name", "Use Redirection Server Name"},
    SignedSetting{"server port", "Server Port"},
    SignedSetting{"negotiate security layer", "Negotiate Security Layer"},
    SignedSetting{"enablecredsspsupport", "EnableCredSspSupport"},
    SignedSetting{"disableconnectionsharing", "DisableConnectionSharing"},
    SignedSetting{"autoreconnection enabled", "AutoReconnection Enabled"},
    SignedSetting{"gatewayhostname", "GatewayHostname"},
    SignedSetting{"gatewayusagemethod", "GatewayUsageMethod"},
    SignedSetting{"gatewayprofileusagemethod", "GatewayProfileUsageMethod"},
    SignedSetting{"gatewaycredentialssource", "GatewayCredentialsSource"},
    SignedSetting{"support url", "Support URL"},
    SignedSetting{"promptcredentialonce", "PromptCredentialOnce"},
    SignedSetting{"require pre-authentication", "Require pre-authentication"},
    SignedSetting{"pre-authentication server address", "Pre-authentication server address"},
    SignedSetting{"alternate shell", "Alternate Shell"},
    SignedSetting{"shell working directory", "Shell Working Directory"},
    SignedSetting{"remoteapplicationprogram", "RemoteApplicationProgram"},
    SignedSetting{"remoteapplicationexpandworkingdir", "RemoteApplicationExpandWorkingdir"},
    SignedSetting{"remoteapplicationmode", "RemoteApplicationMode"},
    SignedSetting{"remoteapplicationguid", "RemoteApplicationGuid"},
    SignedSetting{"remoteapplicationname", "RemoteApplicationName"},
    SignedSetting{"remoteapplicationicon", "RemoteApplicationIcon"},
    SignedSetting{"remoteapplicationfile", "RemoteApplicationFile"},
    SignedSetting{"remoteapplicationfileextensions", "RemoteApplicationFileExtensions"},
    SignedSetting{"remoteapplicationcmdline", "RemoteApplicationCmdLine"},
    SignedSetting{"remoteapplicationexpandcmdline", "RemoteApplicationExpandCmdLine"},
    SignedSetting{"prompt for credentials", "Prompt For Credentials"},
    SignedSetting{"authentication level", "Authentication Level"},
    SignedSetting{"audiomode", "AudioMode"},
    SignedSetting{"redirectdrives", "RedirectDrives"},
    SignedSetting{"redirectprinters", "RedirectPrinters"},
    SignedSetting{"redirectcomports", "RedirectCOMPorts"},
    SignedSetting{"redirectsmartcards", "RedirectSmartCards"},
    SignedSetting{"redirectposdevices", "RedirectPOSDevices"},
    SignedSetting{"redirectclipboard", "RedirectClipboard"},
    SignedSetting{"devicestoredirect", "DevicesToRedirect"},
    SignedSetting{"drivestoredirect", "DrivesToRedirect"},
    SignedSetting{"loadbalanceinfo", "LoadBalanceInfo"},
    SignedSetting{"redirectdirectx", "RedirectDirectX"},
    SignedSetting{"rdgiskdcproxy", "RDGIsKDCProxy"},
    SignedSetting{"kdcproxyname", "KDCProxyName"},
    SignedSetting{"eventloguploadaddress", "EventLogUploadAddress"},
};

// The setting's name in "name:type:value", lower case; empty for another line.
QString setting_name(const QString &line)
{
    // Two colons are needed and the first may not open the line. "full address:s:host:3389" gives
    // "full address", further colons belonging to the value, while "abc:def" gives an empty name.
    const qsizetype colon = line.indexOf(u':');
    return colon > 0 && line.indexOf(u':', colon + 1) > colon ? line.left(colon).toLower() : QString();
}

} // namespace

// Settings that the table does not list, such as "desktopwidth", stay in the file but are not part
// of the message.
SessionSigning prepare_session_signing(const QStringList &lines)
{
    SessionSigning signing;
    // A signature from an earlier signing would not match: never kept.
    for (const QString &line : lines) {
        const QString name = setting_name(line);
        if (name != QLatin1String("signscope") && name != QLatin1String("signature"))
            signing.lines.append(line);
    }
    // The client's own signing tool adds the alternate address, which the
    // client would otherwise take unsigned from elsewhere.
    const auto named = [&](const char *wanted) {
        // Returns the first line with that name, or an empty string, which the callers below take
        // as "not there".
        for (const QString &line : std::as_const(signing.lines)) {
            if (setting_name(line) == QLatin1String(wanted))
                return line;
        }
        return QString();
    };
    // Prefixing the whole line is enough, since the name comes first: "full address:s:host:3389"
    // becomes "alternate full address:s:host:3389". It has to be added before the loop below so
    // that it is signed as well. An alternate address already present is kept.
    if (const QString full = named("full address"); !full.isEmpty() && named("alternate full address").isEmpty())
        signing.lines.append(QStringLiteral("alternate ") + full);

    QString text;
    QStringList scope;
    for (const SignedSetting &setting : kSignedSettings) {
        // A setting missing from the file goes into neither the text nor the scope, so the two
        // always name the same settings.
        const QString line = named(setting.name);
        if (line.isEmpty())
            continue;
        // The signed text uses CR LF on every platform, independent of the line ending that the
        // file itself is given.
        text += line + QStringLiteral("\r\n");
        scope.append(QLatin1String(setting.scope_name));
    }
    signing.scope = scope.join(u',');
    // The list of names is itself part of the message, so changing the scope later breaks the
    // signature too.
    text += QStringLiteral("signscope:s:") + signing.scope + QStringLiteral("\r\n");
    // Appended as a character of the text, so size() counts it and the message ends in two zero
    // bytes.
    text += QChar(u'\0');
    // Copies the UTF-16 units as they lie in memory, two bytes each: 10 units make 20 bytes. The
    // message holds no byte-order mark.
    signing.message = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // Memory order is already little-endian on most machines; elsewhere the bytes of each unit are
    // swapped.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        for (qsizetype i = 0; i + 1 < signing.message.size(); i += 2)
            std::swap(signing.message[i], signing.message[i + 1]);
    }
    return signing;
}

QStringList signed_session_lines(const SessionSigning &signing, const QByteArray &pkcs7)
{
    // Three 32-bit little-endian numbers come before the signature. The first two are fixed, the
    // third is the length of the signature in bytes: 1500 (0x5DC) is stored as DC 05 00 00.
    QByteArray blob(12, '\0');
    qToLittleEndian<quint32>(0x00010001, blob.data());
    qToLittleEndian<quint32>(0x00000001, blob.data() + 4);
    qToLittleEndian<quint32>(quint32(pkcs7.size()), blob.data() + 8);
    blob += pkcs7;
    // No older signscope or signature line can be among these, because prepare_session_signing
    // left them out.
    QStringList lines = signing.lines;
    lines.append(QStringLiteral("signscope:s:") + signing.scope);
    lines.append(QStringLiteral("signature:s:") + QString::fromLatin1(blob.toBase64()));
    return lines;
}
