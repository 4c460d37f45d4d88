#include "core/exchange/manager_files.h"

#include "core/exchange/foreign_ciphers.h"
#include "core/model/connection_settings.h"
#include "core/store/key_protection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <functional>

namespace {

// Deeper than any real tree of folders; a file nested further is damaged
// or made to exhaust the stack.
constexpr int kMostDepth = 200;

const QString kDefaultMasterPassword = QStringLiteral("mR3m");
// Far above any setting of the program that writes them; a file asking for
// more would make its import take hours, one derivation per password.
constexpr int kMostIterations = 1'000'000;
const QString kUnopened = QStringLiteral("密码无法在本机解开，导入后连接时需输入");

bool is_true(const QString &text)
{
    return text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool is_false(const QString &text)
{
    return text.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

// "DOMAIN\user", kept as written where the user names its domain already.
QString account_of(const QString &user, const QString &domain)
{
    const QString u = user.trimmed();
    const QString d = domain.trimmed();
    if (u.isEmpty() || d.isEmpty() || u.contains(u'\\') || u.contains(u'@'))
        return u;
    return d + u'\\' + u;
}

// "host" or "host:port" (one colon; an IPv6 address stays whole).
std::pair<QString, QString> host_and_port(const QString &text)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.indexOf(u':');
    if (colon >= 0 && t.indexOf(u':', colon + 1) < 0)
        return {t.left(colon).trimmed(), t.mid(colon + 1).trimmed()};
    return {t, {}};
}

void add_note(ImportEntry &entry, const QString &note)
{
    entry.note = entry.note.isEmpty() ? note : entry.note + QStringLiteral("；") + note;
}

QString group_path(const QStringList &folders)
{
    QStringList names;
    for (const QString &folder : folders) {
        if (!folder.trimmed().isEmpty())
            names.append(folder.trimmed());
    }
    return names.join(u'/');
}

// --- RDCMan ------------------------------------------------------------

// The nodes from the file down to a server: each block of settings is the
// nearest one that does not say "FromParent".
using Ancestry = std::vector<const XmlElement *>;

const XmlElement *block_of(const Ancestry &line, QStringView name)
{
    for (auto it = line.crbegin(); it != line.crend(); ++it) {
        const XmlElement *block = (*it)->child(name);
        if (block && block->attribute(u"inherit").compare(QLatin1String("FromParent"), Qt::CaseInsensitive) != 0)
            return block;
    }
    return nullptr;
}

// A group's or a server's name: in its properties (2.7 and later), or
// directly inside it (2.2).
QString rdcman_text(const XmlElement &node, QStringView name)
{
    if (const XmlElement *properties = node.child(u"properties"))
        return properties->child_text(name);
    return node.child_text(name);
}

struct RdcLogin
{
    QString account;
    QString password;
    QString credential; // the profile's name, where it names one
    bool unopened = false;
    QString note;
};

// A password as RDCMan keeps it: DPAPI of the Windows user who saved it,
// over its UTF-16LE text (clear text where the file says so).
std::optional<QString> rdcman_password(const XmlElement *password)
{
    if (!password || password->text.trimmed().isEmpty())
        return QString();
    if (is_true(password->attribute(u"storeAsClearText")))
        return password->text;
    const QByteArray blob = QByteArray::fromBase64(password->text.trimmed().toLatin1());
    const std::optional<QByteArray> opened = key_protection::unprotect_foreign(blob);
    if (!opened || opened->size() % 2 != 0)
        return std::nullopt;
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(opened->constData()), opened->size() / 2);
    // A terminating zero, where the writer counted one.
    while (text.endsWith(QChar(u'\0')))
        text.chop(1);
    return text;
}

RdcLogin rdcman_login(const Ancestry &line)
{
    RdcLogin login;
    const XmlElement *block = block_of(line, u"logonCredentials");
    if (!block)
        return login;
    const XmlElement *from = block;
    const XmlElement *profile_name = block->child(u"profileName");
    const QString profile = profile_name ? profile_name->text.trimmed() : QString();
    if (!profile.isEmpty() && profile.compare(QLatin1String("Custom"), Qt::CaseInsensitive) != 0) {
        // A named profile: defined in this file (by the file or a group above), or RDCMan's own.
        from = nullptr;
        for (auto it = line.crbegin(); it != line.crend() && !from; ++it) {
            const XmlElement *profiles = (*it)->child(u"credentialsProfiles");
            if (!profiles)
                continue;
            for (const XmlElement &candidate : profiles->children) {
                if (candidate.name == QLatin1String("credentialsProfile") && candidate.child_text(u"profileName") == profile) {
                    from = &candidate;
                    break;
                }
            }
        }
        if (!from) {
            login.note = QStringLiteral("凭据配置“%1”（%2）不在文件中，未导入其账号")
                             .arg(profile, profile_name->attribute(u"scope").isEmpty() ? QStringLiteral("Global")
                                                                                      : profile_name->attribute(u"scope"));
            return login;
        }
        login.credential = profile;
    }
    login.account = account_of(from->child_text(u"userName"), from->child_text(u"domain"));
    const std::optional<QString> password = rdcman_password(from->child(u"password"));
    login.password = password.value_or(QString());
    login.unopened = !password;
    return login;
}

ConnectionSettings rdcman_settings(const Ancestry &line, QString *port)
{
    using S = ConnectionSettings;
    S s;
    if (const XmlElement *connection = block_of(line, u"connectionSettings")) {
        *port = connection->child_text(u"port");
        s.admin_session = is_true(connection->child_text(u"connectToConsole"));
    }
    if (const XmlElement *gateway = block_of(line, u"gatewaySettings")) {
        const QString host = gateway->child_text(u"hostName");
        if (!host.isEmpty() && !is_false(gateway->child_text(u"enabled"))) {
            s.gateway = host;
            if (is_false(gateway->child_text(u"credentialSharing")))
                s.gateway_login = S::GatewayLogin::Own;
            if (connection_settings_problem(s))
                s.gateway.clear();
        }
    }
    if (const XmlElement *desktop = block_of(line, u"remoteDesktop")) {
        static const QRegularExpression size(QStringLiteral("^\\s*(\\d{1,5})\\s*[xX×]\\s*(\\d{1,5})\\s*$"));
        const QRegularExpressionMatch match = size.match(desktop->child_text(u"size"));
        if (is_true(desktop->child_text(u"fullScreen"))) {
            s.screen = S::Screen::FullScreen;
        } else if (!is_true(desktop->child_text(u"sameSizeAsClientArea")) && match.hasMatch()) {
            s.screen = S::Screen::Window;
            s.width = match.captured(1).toInt();
            s.height = match.captured(2).toInt();
            if (connection_settings_problem(s))
                s = S();
        }
    }
    if (const XmlElement *resources = block_of(line, u"localResources")) {
        if (is_true(resources->child_text(u"redirectDrives")))
            s.drives = S::Drives::All;
        s.printers = is_true(resources->child_text(u"redirectPrinters"));
        s.smart_cards = is_true(resources->child_text(u"redirectSmartCards"));
        s.clipboard = !is_false(resources->child_text(u"redirectClipboard"));
        const QString audio = resources->child_text(u"audioRedirection").toLower();
        if (audio == QLatin1String("remote") || audio == QLatin1String("1"))
            s.sound = S::Sound::There;
        else if (audio == QLatin1String("nosound") || audio == QLatin1String("2"))
            s.sound = S::Sound::None;
    }
    return s;
}

void rdcman_walk(const XmlElement &node, Ancestry &line, QStringList &folders, ImportParse &result, int depth)
{
    for (const XmlElement &child : node.children) {
        if (child.name == QLatin1String("group")) {
            if (depth >= kMostDepth)
                continue;
            line.push_back(&child);
            folders.append(rdcman_text(child, u"name"));
            rdcman_walk(child, line, folders, result, depth + 1);
            folders.removeLast();
            line.pop_back();
        } else if (child.name == QLatin1String("server")) {
            line.push_back(&child);
            ImportEntry entry;
            entry.source = QString::number(child.line);
            const auto [host, port] = host_and_port(rdcman_text(child, u"name"));
            entry.ip = host;
            QString settings_port;
            entry.settings = connection_settings_text(rdcman_settings(line, &settings_port));
            // The name's own port is this server's alone; the settings' may be inherited.
            entry.port = port.isEmpty() ? settings_port : port;
            entry.remark = rdcman_text(child, u"displayName");
            entry.group = group_path(folders);
            const RdcLogin login = rdcman_login(line);
            entry.username = login.account;
            entry.password = login.password;
            entry.credential = login.credential;
            if (!login.note.isEmpty())
                add_note(entry, login.note);
            if (login.unopened) {
                ++result.unopened_passwords;
                entry.password_unopened = true;
                add_note(entry, kUnopened);
            }
            result.entries.append(std::move(entry));
            line.pop_back();
        }
    }
}

ImportParse parse_rdcman(const XmlElement &root)
{
    ImportParse result;
    result.format = ImportFormat::RdcMan;
    // Every schema version that still parses: 1 (2.2), 3 (2.7), and later.
    const XmlElement *file = root.child(u"file");
    if (!file) {
        result.error = QStringLiteral("RDCMan 文件中没有 file 元素");
        return result;
    }
    Ancestry line{file};
    QStringList folders;
    rdcman_walk(*file, line, folders, result, 0);
    return result;
}

// --- mRemoteNG ---------------------------------------------------------

// Every password costs a key derivation (0.4 s at the format's most
// iterations): each distinct value is opened once, and past a few that do
// not open, or past a time budget, the rest come without a password.
struct MrngFile
{
    QString password;
    int iterations = 1000;
    bool legacy = false; // the cipher of the versions before 1.76 (see open_mremoteng_legacy)
    ImportProgress *progress = nullptr;
    mutable QHash<QString, std::optional<QString>> opened = {};
    mutable int failures = 0;
    mutable QElapsedTimer clock = {};
    mutable QString gave_up = {}; // why the rest are not opened
};
constexpr int kMostMrngFailures = 3;
constexpr qint64 kMrngBudgetMs = 60'000;

std::optional<QString> mrng_open(const MrngFile &file, const QString &sealed)
{
    if (const auto known = file.opened.constFind(sealed); known != file.opened.cend())
        return *known;
    if (!file.clock.isValid())
        file.clock.start();
    if (file.failures >= kMostMrngFailures)
        file.gave_up = QStringLiteral("连续 %1 个密码解不开，其余的没有再解密，已不带密码导入").arg(kMostMrngFailures);
    else if (file.clock.elapsed() > kMrngBudgetMs)
        file.gave_up = QStringLiteral("解密密码超过 %1 秒，其余的没有再解密，已不带密码导入").arg(kMrngBudgetMs / 1000);
    if (!file.gave_up.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> opened = file.legacy ? foreign_cipher::open_mremoteng_legacy(sealed, file.password)
                                                         : foreign_cipher::open_mremoteng(sealed, file.password, file.iterations);
    const std::optional<QString> text = opened ? std::optional(QString::fromUtf8(*opened)) : std::nullopt;
    file.failures = text ? 0 : file.failures + 1;
    file.opened.insert(sealed, text);
    return text;
}

// A connection's Remote Desktop settings that map onto this program's.
ConnectionSettings mrng_settings(const std::function<QString(const char *)> &value)
{
    using S = ConnectionSettings;
    S s;
    const QString resolution = value("Resolution");
    static const QRegularExpression size(QStringLiteral("^Res(\\d{3,5})x(\\d{3,5})$"));
    if (resolution.compare(QLatin1String("Fullscreen"), Qt::CaseInsensitive) == 0) {
        s.screen = S::Screen::FullScreen;
    } else if (resolution.compare(QLatin1String("FitToWindow"), Qt::CaseInsensitive) == 0
               || resolution.compare(QLatin1String("SmartSize"), Qt::CaseInsensitive) == 0) {
        s.screen = S::Screen::Fit;
    } else if (const QRegularExpressionMatch match = size.match(resolution); match.hasMatch()) {
        s.screen = S::Screen::Window;
        s.width = match.captured(1).toInt();
        s.height = match.captured(2).toInt();
        if (connection_settings_problem(s))
            s.screen = S::Screen::AsMainWindow;
    }
    if (is_true(value("RedirectDiskDrives")))
        s.drives = S::Drives::All;
    s.printers = is_true(value("RedirectPrinters"));
    s.smart_cards = is_true(value("RedirectSmartCards"));
    s.clipboard = !is_false(value("RedirectClipboard"));
    const QString sound = value("RedirectSound");
    if (sound.compare(QLatin1String("LeaveAtRemoteComputer"), Qt::CaseInsensitive) == 0)
        s.sound = S::Sound::There;
    else if (sound.compare(QLatin1String("DoNotPlay"), Qt::CaseInsensitive) == 0)
        s.sound = S::Sound::None;
    s.admin_session = is_true(value("UseConsoleSession"));
    const QString gateway_use = value("RDGatewayUsageMethod");
    const QString gateway = value("RDGatewayHostname");
    if (!gateway.isEmpty() && (gateway_use.compare(QLatin1String("Always"), Qt::CaseInsensitive) == 0
                               || gateway_use.compare(QLatin1String("Detect"), Qt::CaseInsensitive) == 0)) {
        s.gateway = gateway;
        if (gateway_use.compare(QLatin1String("Detect"), Qt::CaseInsensitive) == 0)
            s.gateway_use = S::GatewayUse::Fallback;
        if (value("RDGatewayUseConnectionCredentials").compare(QLatin1String("Yes"), Qt::CaseInsensitive) != 0)
            s.gateway_login = S::GatewayLogin::Own;
        if (connection_settings_problem(s))
            s.gateway.clear();
    }
    return s;
}

// The attribute, or where the node says Inherit<name>="true", its folder's.
QString mrng_value(const std::vector<const XmlElement *> &line, qsizetype at, const QString &name)
{
    for (qsizetype i = at; i >= 0; --i) {
        if (!is_true(line[size_t(i)]->attribute(QString(QStringLiteral("Inherit") + name))))
            return line[size_t(i)]->attribute(name);
    }
    return {};
}

void mrng_walk(const XmlElement &node, std::vector<const XmlElement *> &line, QStringList &folders, const MrngFile &file,
               ImportParse &result, int depth)
{
    for (const XmlElement &child : node.children) {
        if (child.name != QLatin1String("Node"))
            continue;
        const QString type = child.attribute(u"Type");
        line.push_back(&child);
        if (type.compare(QLatin1String("Container"), Qt::CaseInsensitive) == 0) {
            if (depth < kMostDepth) {
                folders.append(child.attribute(u"Name"));
                mrng_walk(child, line, folders, file, result, depth + 1);
                folders.removeLast();
            }
        } else if (type.compare(QLatin1String("Connection"), Qt::CaseInsensitive) == 0) {
            const qsizetype at = qsizetype(line.size()) - 1;
            const auto value = [&](const char *name) { return mrng_value(line, at, QString::fromLatin1(name)).trimmed(); };
            ImportEntry entry;
            entry.source = QString::number(child.line);
            entry.ip = value("Hostname");
            entry.port = value("Port");
            entry.username = account_of(value("Username"), value("Domain"));
            // "Descr" is what the program writes; "Description" kept for files made by hand.
            entry.remark = value("Descr");
            if (entry.remark.isEmpty())
                entry.remark = value("Description");
            if (entry.remark.isEmpty())
                entry.remark = child.attribute(u"Name").trimmed();
            entry.settings = connection_settings_text(mrng_settings(value));
            entry.group = group_path(folders);
            const QString protocol = value("Protocol");
            if (protocol.compare(QLatin1String("RDP"), Qt::CaseInsensitive) != 0) {
                entry.refusal = QStringLiteral("不是远程桌面连接（%1），未导入").arg(protocol.isEmpty() ? QStringLiteral("未知协议") : protocol);
            } else if (const QString sealed = mrng_value(line, at, QStringLiteral("Password")); !sealed.trimmed().isEmpty()) {
                if (file.progress && file.progress->cancelled())
                    return;
                if (const std::optional<QString> password = mrng_open(file, sealed)) {
                    entry.password = *password;
                } else {
                    ++result.unopened_passwords;
                    entry.password_unopened = true;
                    add_note(entry, file.gave_up.isEmpty() ? kUnopened : file.gave_up);
                }
            }
            result.entries.append(std::move(entry));
        }
        line.pop_back();
    }
}

ImportParse parse_mremoteng(const XmlElement &root, const ImportContext &context, ImportProgress *progress)
{
    ImportParse result;
    result.format = ImportFormat::MRemoteNg;
    const QString engine = root.attribute(u"EncryptionEngine");
    const QString mode = root.attribute(u"BlockCipherMode");
    if ((!engine.isEmpty() && engine.compare(QLatin1String("AES"), Qt::CaseInsensitive) != 0)
        || (!mode.isEmpty() && mode.compare(QLatin1String("GCM"), Qt::CaseInsensitive) != 0)) {
        result.error = QStringLiteral("不支持这种加密方式（%1 %2），请在 mRemoteNG 中改为 AES GCM 后重新导出").arg(engine, mode);
        return result;
    }
    MrngFile file;
    file.password = context.master_password.value_or(kDefaultMasterPassword);
    file.progress = progress;
    // Files of the versions before 1.76 name no engine: the older cipher.
    file.legacy = engine.isEmpty() && mode.isEmpty() && root.attribute(u"KdfIterations").isEmpty();
    if (const QString iterations = root.attribute(u"KdfIterations"); !iterations.isEmpty()) {
        bool ok = false;
        file.iterations = iterations.toInt(&ok);
        if (!ok || file.iterations < 1 || file.iterations > kMostIterations) {
            result.error = QStringLiteral("KdfIterations 的值不合理：%1").arg(iterations);
            return result;
        }
    }
    // The master password is checked before anything is read: a wrong one
    // imports nothing at all.
    const QString check = root.attribute(u"Protected");
    if (!check.isEmpty() && !mrng_open(file, check)) {
        result.wants_master_password = true;
        result.error = context.master_password ? QStringLiteral("主密码不正确，未导入任何服务器")
                                               : QStringLiteral("文件设有主密码，需输入主密码才能导入");
        return result;
    }
    const XmlElement *tree = &root;
    std::optional<XmlElement> decrypted;
    if (is_true(root.attribute(u"FullFileEncryption"))) {
        const std::optional<QString> inner = mrng_open(file, root.text);
        if (!inner) {
            result.wants_master_password = !context.master_password;
            result.error = QStringLiteral("无法解开整个加密的文件（主密码不正确，或文件已损坏）");
            return result;
        }
        // The node tree, without a declaration of its own, inside one root.
        QStringView nodes = QStringView(*inner).trimmed();
        if (nodes.startsWith(QLatin1String("<?xml")))
            nodes = nodes.sliced(std::max<qsizetype>(nodes.indexOf(QLatin1String("?>")) + 2, 0));
        QString error;
        decrypted = read_xml(QString(QStringLiteral("<Nodes>") + nodes + QStringLiteral("</Nodes>")), &error);
        if (!decrypted) {
            result.error = QStringLiteral("解开后的内容：") + error;
            return result;
        }
        tree = &*decrypted;
    }
    std::vector<const XmlElement *> line;
    QStringList folders;
    mrng_walk(*tree, line, folders, file, result, 0);
    return result;
}

// --- Remmina -----------------------------------------------------------

// The keys of one group of a key file ("[remmina]"), values as written.
QHash<QString, QString> key_file_group(QStringView text, QStringView group)
{
    QHash<QString, QString> values;
    bool inside = false;
    for (QStringView line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inside = line == QString(u'[' + group.toString() + u']');
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inside && equals > 0)
            values.insert(line.left(equals).trimmed().toString(), line.sliced(equals + 1).trimmed().toString());
    }
    return values;
}

// remmina.pref's secret: beside the profiles, or in Remmina's own folder.
std::optional<QString> remmina_secret(const ImportContext &context)
{
    if (context.remmina_secret)
        return context.remmina_secret;
    QStringList places;
    if (!context.path.isEmpty()) {
        const QDir folder = QFileInfo(context.path).absoluteDir();
        places << folder.filePath(QStringLiteral("remmina.pref"));
    }
    places << QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/remmina/remmina.pref")
           << QDir::homePath() + QStringLiteral("/.remmina/remmina.pref");
    for (const QString &place : places) {
        QFile pref(place);
        if (pref.size() > 1024 * 1024 || !pref.open(QIODevice::ReadOnly))
            continue;
        const QString secret = key_file_group(QString::fromUtf8(pref.readAll()), u"remmina_pref").value(QStringLiteral("secret"));
        if (!secret.isEmpty())
            return secret;
    }
    return std::nullopt;
}

ImportParse parse_remmina(QStringView text, const QString &file_name, const ImportContext &context)
{
    using S = ConnectionSettings;
    ImportParse result;
    result.format = ImportFormat::Remmina;
    const QHash<QString, QString> values = key_file_group(text, u"remmina");
    ImportEntry entry;
    entry.source = file_name;
    const auto [host, port] = host_and_port(values.value(QStringLiteral("server")));
    entry.ip = host;
    entry.port = port;
    entry.username = account_of(values.value(QStringLiteral("username")), values.value(QStringLiteral("domain")));
    entry.remark = values.value(QStringLiteral("name"));
    entry.group = group_path(values.value(QStringLiteral("group")).split(u'/'));
    const QString protocol = values.value(QStringLiteral("protocol"));
    if (protocol.compare(QLatin1String("RDP"), Qt::CaseInsensitive) != 0) {
        entry.refusal = QStringLiteral("不是远程桌面连接（%1），未导入").arg(protocol.isEmpty() ? QStringLiteral("未知协议") : protocol);
        result.entries.append(std::move(entry));
        return result;
    }
    S s;
    // 0: a size of its own; 1 and 2 follow the client.
    const int width = values.value(QStringLiteral("resolution_width")).toInt();
    const int height = values.value(QStringLiteral("resolution_height")).toInt();
    if (values.value(QStringLiteral("resolution_mode"), QStringLiteral("0")) == QLatin1String("0") && width > 0 && height > 0) {
        s.screen = S::Screen::Window;
        s.width = width;
        s.height = height;
        if (connection_settings_problem(s))
            s = S();
    }
    if (const QString folder = values.value(QStringLiteral("sharefolder")); !folder.isEmpty()) {
        s.drives = S::Drives::All;
        add_note(entry, QStringLiteral("共享文件夹 %1 改为共享本地磁盘").arg(folder));
    }
    if (const QString gateway = values.value(QStringLiteral("gateway_server")); !gateway.isEmpty()) {
        s.gateway = gateway;
        if (connection_settings_problem(s))
            s.gateway.clear();
    }
    entry.settings = connection_settings_text(s);
    const QString password = values.value(QStringLiteral("password"));
    if (password == QLatin1String(".")) {
        // Kept by Remmina in the Secret Service, by the profile's path.
        const std::optional<QString> kept = context.remmina_keyring ? context.remmina_keyring(context.path)
                                                                    : key_protection::look_up_remmina_password(context.path);
        if (kept) {
            entry.password = *kept;
        } else {
            ++result.unopened_passwords;
            entry.password_unopened = true;
            add_note(entry, QStringLiteral("密码保存在 Remmina 的密钥环中，本机未能取得，导入后连接时需输入"));
        }
    } else if (!password.isEmpty()) {
        const std::optional<QString> secret = remmina_secret(context);
        const std::optional<QByteArray> opened = secret ? foreign_cipher::open_remmina(password, *secret) : std::nullopt;
        if (opened) {
            entry.password = QString::fromUtf8(*opened);
        } else {
            ++result.unopened_passwords;
            entry.password_unopened = true;
            add_note(entry, secret ? kUnopened : QStringLiteral("找不到 remmina.pref，密码未能解开，导入后连接时需输入"));
        }
    }
    result.entries.append(std::move(entry));
    return result;
}

} // namespace

const XmlElement *XmlElement::child(QStringView wanted) const
{
    for (const XmlElement &c : children) {
        if (c.name == wanted)
            return &c;
    }
    return nullptr;
}

QString XmlElement::child_text(QStringView wanted) const
{
    const XmlElement *c = child(wanted);
    return c ? c->text.trimmed() : QString();
}

std::optional<XmlElement> read_xml(QStringView text, QString *error)
{
    QXmlStreamReader reader(text.toString());
    std::vector<XmlElement> open;
    std::optional<XmlElement> root;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Entities declared there could be fetched from elsewhere or
            // expanded a billion times: such a file is not read at all.
            *error = QStringLiteral("文件含有文档类型定义（DTD，第 %1 行），出于安全原因不导入").arg(reader.lineNumber());
            return std::nullopt;
        case QXmlStreamReader::EntityReference:
            *error = QStringLiteral("文件含有未知的实体引用（第 %1 行），不导入").arg(reader.lineNumber());
            return std::nullopt;
        case QXmlStreamReader::StartElement: {
            if (open.size() >= size_t(kMostDepth) + 8) {
                *error = QStringLiteral("嵌套过深（第 %1 行），不导入").arg(reader.lineNumber());
                return std::nullopt;
            }
            XmlElement element;
            element.name = reader.name().toString();
            element.line = reader.lineNumber();
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                element.attributes.insert(attribute.name().toString(), attribute.value().toString());
            open.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back().text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            XmlElement done = std::move(open.back());
            open.pop_back();
            if (open.empty())
                root = std::move(done);
            else
                open.back().children.push_back(std::move(done));
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError()) {
        // The parser's own words are English: the kind of fault in Chinese,
        // where it is, and its words after it for whoever helps.
        QString what;
        switch (reader.error()) {
        case QXmlStreamReader::PrematureEndOfDocumentError:
            what = QStringLiteral("文件在结束前中断（不完整）");
            break;
        case QXmlStreamReader::UnexpectedElementError:
            what = QStringLiteral("出现了不应有的元素");
            break;
        case QXmlStreamReader::CustomError:
            what = reader.errorString();
            break;
        default:
            what = QStringLiteral("标记写得不对（标签未正确开始、结束或嵌套）");
            break;
        }
        *error = QStringLiteral("XML 格式有误（第 %1 行第 %2 列）：%3")
                     .arg(reader.lineNumber())
                     .arg(reader.columnNumber())
                     .arg(what);
        if (reader.error() != QXmlStreamReader::CustomError)
            *error += QStringLiteral("（%1）").arg(reader.errorString());
        return std::nullopt;
    }
    if (!root)
        *error = QStringLiteral("XML 文件中没有内容");
    return root;
}

std::optional<ManagerKind> manager_kind(QStringView text)
{
    const QStringView start = text.trimmed();
    if (start.startsWith(u'<')) {
        // The root element's name, or the DTD before it.
        QXmlStreamReader reader(start.left(64 * 1024).toString());
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (reader.name() == QLatin1String("RDCMan"))
                    return ManagerKind::RdcMan;
                if (reader.name() == QLatin1String("Connections"))
                    return ManagerKind::MRemoteNg;
                break;
            }
            if (token == QXmlStreamReader::DTD)
                break;
        }
        return ManagerKind::XmlOther;
    }
    for (QStringView line : start.left(64 * 1024).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line == QLatin1String("[remmina]"))
            return ManagerKind::Remmina;
        break;
    }
    // One block of Base64 and nothing else: no list of addresses looks so.
    static const QRegularExpression block(QStringLiteral("^[A-Za-z0-9+/\\s]{64,}={0,2}$"));
    if (!start.contains(u'.') && block.match(start).hasMatch())
        return ManagerKind::MRemoteNgSealed;
    return std::nullopt;
}

namespace {

// The whole of an mRemoteNG file sealed, as its older versions wrote it:
// opened with the older cipher or the newer (at its default rounds) under
// the master password, then read as the file it was.
ImportParse parse_sealed_mremoteng(QStringView text, const QString &file_name, const ImportContext &context,
                                   ImportProgress *progress)
{
    const QString password = context.master_password.value_or(kDefaultMasterPassword);
    std::optional<QByteArray> inner = foreign_cipher::open_mremoteng_legacy(text, password);
    if (!inner)
        inner = foreign_cipher::open_mremoteng(text, password, 1000);
    ImportParse result;
    result.format = ImportFormat::MRemoteNg;
    if (!inner) {
        result.wants_master_password = !context.master_password;
        result.error = context.master_password ? QStringLiteral("主密码不正确，未导入任何服务器")
                                               : QStringLiteral("整个文件已加密，需输入 mRemoteNG 主密码才能导入");
        return result;
    }
    const QString whole = QString::fromUtf8(*inner).trimmed();
    if (manager_kind(whole) == ManagerKind::MRemoteNg)
        return parse_manager_file(ManagerKind::MRemoteNg, whole, file_name, context, progress);
    // The node tree alone, without its root.
    QString nodes = whole;
    if (nodes.startsWith(QLatin1String("<?xml")))
        nodes = nodes.mid(std::max<qsizetype>(nodes.indexOf(QLatin1String("?>")) + 2, 0));
    const QString wrapped = QStringLiteral("<Connections>") + nodes + QStringLiteral("</Connections>");
    return parse_manager_file(ManagerKind::MRemoteNg, wrapped, file_name, context, progress);
}

} // namespace

ImportParse parse_manager_file(ManagerKind kind, QStringView text, const QString &file_name, const ImportContext &context,
                               ImportProgress *progress)
{
    if (kind == ManagerKind::Remmina)
        return parse_remmina(text, file_name, context);
    if (kind == ManagerKind::MRemoteNgSealed)
        return parse_sealed_mremoteng(text, file_name, context, progress);
    ImportParse result;
    QString error;
    const std::optional<XmlElement> root = read_xml(text, &error);
    if (!root) {
        result.error = error;
        return result;
    }
    if (root->name == QLatin1String("RDCMan"))
        return parse_rdcman(*root);
    if (root->name == QLatin1String("Connections"))
        return parse_mremoteng(*root, context, progress);
    result.error = QStringLiteral("不认识的 XML 文件（根元素 %1）：可导入 RDCMan 的 .rdg 和 mRemoteNG 的 confCons.xml").arg(root->name);
    return result;
}
