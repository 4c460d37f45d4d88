/*
 * Converts a server's connection settings between ConnectionSettings and one line of "key=value"
 * pairs joined by ";", and checks, describes and edits them. Reading runs through split_pairs,
 * unescaped, from_pairs and take; writing runs through connection_settings_text and escaped. A
 * pair that is not understood goes into kept and is written back at the end, so reading and
 * rewriting does not lose it. Reading accepts any gateway or host name;
 * connection_settings_problem judges them and has to run before they go into a session file.
 */
#include "core/model/connection_settings.h"

#include "core/model/address_check.h"
#include "core/model/hex.h"
#include "core/model/text_safety.h"

#include <QStringList>

#include <algorithm>

namespace {

// These words are the vocabulary of the stored text: after a rename, text written with the old
// word would be read as an unknown pair. A new key also needs an entry in is_known_key, a branch
// in take and a line in connection_settings_text.
const QString kScreen = QStringLiteral("screen");
const QString kMonitors = QStringLiteral("monitors");
const QString kClipboard = QStringLiteral("clipboard");
const QString kDrives = QStringLiteral("drives");
const QString kPrinters = QStringLiteral("printers");
const QString kSmartCards = QStringLiteral("smartcards");
const QString kSound = QStringLiteral("sound");
const QString kAdmin = QStringLiteral("admin");
const QString kGateway = QStringLiteral("gateway");
const QString kGatewayUse = QStringLiteral("gateway_use");
const QString kGatewayLogin = QStringLiteral("gateway_login");
const QString kCredential = QStringLiteral("credential");
const QString kHost = QStringLiteral("host");

const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");
const QString kAll = QStringLiteral("all");
const QString kNone = QStringLiteral("none");

// The comparison is case-sensitive, so "Screen" is unknown. The list is built on the first call
// from the constants above, so this must not run from another file's static initialiser, when they
// may not be constructed yet.
bool is_known_key(const QString &key)
{
    static const QStringList known{kScreen, kMonitors, kClipboard, kDrives,  kPrinters,     kSmartCards,
                                   kSound,  kAdmin,    kGateway,   kGatewayUse, kGatewayLogin, kCredential, kHost};
    return known.contains(key);
}

// "%" starts a code, and ";" and "=" are what split_pairs cuts at; left bare, they would change
// the meaning of the text when it is read back.
bool must_escape(char16_t c)
{
    return c == u'%' || c == u';' || c == u'=' || c == u'|' || c == u' ' || c == 0xFEFF || QChar::isSpace(c)
        || is_unsafe_character(c);
}

// Codes below 0x80 take two digits, the rest "%u" and four, which is the division unescaped
// expects: "a;b" becomes "a%3Bb" and a no-break space "%u00A0". The padding matters, since a tab
// written as "%9" would not be read back.
QString escaped(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return must_escape(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!must_escape(u))
            out += c;
        else if (u < 0x80)
            out += u'%' + QString::number(uint(u), 16).rightJustified(2, u'0').toUpper();
        else
            out += QStringLiteral("%u") + QString::number(uint(u), 16).rightJustified(4, u'0').toUpper();
    }
    return out;
}

// The value of `count` hex digits at `at`, or -1.
int hex_at(QStringView text, qsizetype at, int count)
{
    // A code cut off by the end of the text counts as no code. With at most four digits asked for,
    // the value cannot overflow.
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = hex_value(text[at + i].unicode());
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// "%XX" below 0x80 and "%uHHHH" are codes; any other "%" is itself.
QString unescaped(QStringView text)
{
    // One pass, so decoded characters are not decoded again: "%253B" gives "%3B", not ";".
    if (!text.contains(u'%'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%') {
            if (i + 1 < text.size() && (text[i + 1] == u'u' || text[i + 1] == u'U')) {
                const int unit = hex_at(text, i + 2, 4);
                // A surrogate code such as "%uD83D" is not decoded and stays as plain text.
                if (unit >= 0 && !QChar::isSurrogate(char32_t(unit))) {
                    out += QChar(char16_t(unit));
                    // Five here and one from the loop skip the six characters of "%uHHHH"; the
                    // two-digit form below works the same way with two and one.
                    i += 5;
                    continue;
                }
            }
            const int ascii = hex_at(text, i + 1, 2);
            if (ascii >= 0 && ascii < 0x80) {
                out += QChar(char16_t(ascii));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// toInt alone would take "+800" or surrounding spaces, so the digit check is needed as well. A
// number too large for int fails in toInt.
std::optional<int> side_of(QStringView text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || !is_all_digits(text.toString()) || value < kMinSessionSide || value > kMaxSessionSide)
        return std::nullopt;
    return value;
}

// Only the exact lower-case words count; "ON" or "1" gives nullopt, and the pair then ends up in
// kept.
std::optional<bool> on_off(const QString &value)
{
    if (value == kOn)
        return true;
    if (value == kOff)
        return false;
    return std::nullopt;
}

// Takes one known pair into `s`; false when its value is not understood.
bool take(ConnectionSettings &s, const QString &key, const QString &value)
{
    using S = ConnectionSettings;
    // The parts are gathered in local variables and stored together at the end, so a bad size
    // leaves `s` as it was.
    if (key == kScreen) {
        S::Screen screen = S::Screen::Window;
        int width = 0;
        int height = 0;
        // "fit" scales the main window's size; "fit:WxH" a size of its own.
        QStringView size = value;
        if (value == QLatin1String("full")) {
            screen = S::Screen::FullScreen;
            size = {};
        } else if (value == QLatin1String("fit")) {
            screen = S::Screen::Fit;
            size = {};
        } else if (value.startsWith(QLatin1String("fit:"))) {
            screen = S::Screen::Fit;
            size = size.sliced(4);
        }
        // The second condition catches an empty value: it has no size but is still taken as
        // Window, and must fail here. "1280x720" splits at index 4 into 1280 and 720, and both
        // sides have to pass side_of.
        if (!size.isEmpty() || screen == S::Screen::Window) {
            const qsizetype x = size.indexOf(u'x');
            const std::optional<int> w = x < 0 ? std::nullopt : side_of(size.left(x));
            const std::optional<int> h = x < 0 ? std::nullopt : side_of(size.sliced(x + 1));
            if (!w || !h)
                return false;
            width = *w;
            height = *h;
        }
        s.screen = screen;
        s.width = width;
        s.height = height;
        return true;
    }
    if (key == kMonitors) {
        if (value == kAll) {
            s.monitors = S::Monitors::All;
            // The list is cleared because a key may occur twice: after "monitors=0,1;monitors=all"
            // no old numbers may remain. The later pair wins.
            s.chosen_monitors.clear();
        } else if (value == QLatin1String("one")) {
            s.monitors = S::Monitors::One;
            s.chosen_monitors.clear();
        } else {
            const std::optional<QList<int>> chosen = parse_monitor_list(value);
            if (!chosen)
                return false;
            s.monitors = S::Monitors::Chosen;
            s.chosen_monitors = *chosen;
        }
        return true;
    }
    if (key == kDrives) {
        // There is no word for AsMainWindow; leaving the key out is how that is expressed.
        if (value != kAll && value != kNone)
            return false;
        s.drives = value == kAll ? S::Drives::All : S::Drives::None;
        return true;
    }
    if (key == kSound) {
        if (value == QLatin1String("local"))
            s.sound = S::Sound::Here;
        else if (value == QLatin1String("remote"))
            s.sound = S::Sound::There;
        else if (value == kNone)
            s.sound = S::Sound::None;
        else
            return false;
        return true;
    }
    // Gateway, credential and host are taken unchecked. An empty value counts as understood, so
    // "gateway=" does not go into kept and disappears on rewriting.
    if (key == kGateway) {
        s.gateway = value;
        return true;
    }
    if (key == kCredential) {
        s.credential = value;
        return true;
    }
    if (key == kHost) {
        s.host_name = value;
        return true;
    }
    if (key == kGatewayUse) {
        if (value != QLatin1String("always") && value != QLatin1String("fallback"))
            return false;
        s.gateway_use = value == QLatin1String("fallback") ? S::GatewayUse::Fallback : S::GatewayUse::Always;
        return true;
    }
    if (key == kGatewayLogin) {
        if (value != QLatin1String("same") && value != QLatin1String("own"))
            return false;
        s.gateway_login = value == QLatin1String("own") ? S::GatewayLogin::Own : S::GatewayLogin::SameAccount;
        return true;
    }
    // The keys handled above have all returned, so what is left are the on/off switches. A key
    // listed in is_known_key but without a branch in this function ends in false, which preserves
    // its pair in kept.
    const std::optional<bool> flag = on_off(value);
    if (!flag)
        return false;
    if (key == kClipboard)
        s.clipboard = *flag;
    else if (key == kPrinters)
        s.printers = *flag;
    else if (key == kSmartCards)
        s.smart_cards = *flag;
    else if (key == kAdmin)
        s.admin_session = *flag;
    else
        return false;
    return true;
}

struct Pairs
{
    QList<std::pair<QString, QString>> pairs;
    // Read by normalized_settings_text only; read_connection_settings ignores it and accepts such
    // text.
    bool all_had_equals = true;
};

// Cuts first and decodes afterwards, so an escaped ";" or "=" inside a value does not split it. In
// "screen=fit;;sound" the empty piece is skipped, and "sound" becomes a key with an empty value
// and clears all_had_equals.
Pairs split_pairs(QStringView text)
{
    Pairs result;
    for (QStringView piece : text.tokenize(u';')) {
        if (piece.isEmpty())
            continue;
        // Only the first "=" separates, so a bare "=" further on belongs to the value.
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0)
            result.all_had_equals = false;
        result.pairs.append({unescaped(equals < 0 ? piece : piece.left(equals)),
                             equals < 0 ? QString() : unescaped(piece.sliced(equals + 1))});
    }
    return result;
}

ConnectionSettings from_pairs(const QList<std::pair<QString, QString>> &pairs)
{
    ConnectionSettings settings;
    // Pairs apply in text order. "sound=loud" has a known key but no usable value, so it joins the
    // unknown keys in kept and the sound setting is not touched.
    for (const auto &[key, value] : pairs) {
        if (!is_known_key(key) || !take(settings, key, value))
            settings.kept.append({key, value});
    }
    // How a gateway is used means nothing without one.
    if (settings.gateway.isEmpty()) {
        // Done after the loop because "gateway_use" may stand before "gateway" in the text.
        settings.gateway_use = ConnectionSettings::GatewayUse::Always;
        settings.gateway_login = ConnectionSettings::GatewayLogin::SameAccount;
    }
    return settings;
}

} // namespace

// Keeps the order given and drops repeats: "0, 1,0" gives 0 and 1. One bad part refuses the whole
// list, so "0,,1" and an empty text give nullopt.
std::optional<QList<int>> parse_monitor_list(QStringView text)
{
    QList<int> monitors;
    for (QStringView part : text.tokenize(u',')) {
        part = part.trimmed();
        bool ok = false;
        const int number = part.toInt(&ok);
        // As in side_of, the digit check refuses signs that toInt accepts, such as "+1".
        if (!ok || !is_all_digits(part.toString()) || number > kMaxMonitorNumber)
            return std::nullopt;
        if (!monitors.contains(number))
            monitors.append(number);
    }
    if (monitors.isEmpty())
        return std::nullopt;
    return monitors;
}

// The inverse of parse_monitor_list. The session file's "selectedmonitors" line, the stored text
// and the summary all use it, so a change of separator would reach all three.
QString monitor_list_text(const QList<int> &monitors)
{
    QStringList numbers;
    for (int number : monitors)
        numbers.append(QString::number(number));
    return numbers.join(u',');
}

// Does not fail: whatever it cannot use is found in the result's kept list.
ConnectionSettings read_connection_settings(QStringView text)
{
    return from_pairs(split_pairs(text).pairs);
}

// Different spellings of the same settings come out alike: "admin=on;screen=fit" gives
// "screen=fit;admin=on", and "clipboard=on" alone gives an empty text. A piece without "=" is
// refused, as it would otherwise turn into "sound=".
std::optional<QString> normalized_settings_text(QStringView text)
{
    const Pairs pairs = split_pairs(text);
    if (!pairs.all_had_equals)
        return std::nullopt;
    return connection_settings_text(from_pairs(pairs.pairs));
}

// Writes only what departs from the usual, in a fixed order. The values left out here have to be
// the defaults of ConnectionSettings, or reading the text back would give different settings.
QString connection_settings_text(const ConnectionSettings &s)
{
    using S = ConnectionSettings;
    QList<std::pair<QString, QString>> pairs;
    switch (s.screen) {
    case S::Screen::AsMainWindow:
        break;
    case S::Screen::FullScreen:
        pairs.append({kScreen, QStringLiteral("full")});
        break;
    case S::Screen::Window:
        pairs.append({kScreen, QStringLiteral("%1x%2").arg(s.width).arg(s.height)});
        break;
    case S::Screen::Fit:
        pairs.append({kScreen, s.width > 0 ? QStringLiteral("fit:%1x%2").arg(s.width).arg(s.height) : QStringLiteral("fit")});
        break;
    }
    if (s.monitors == S::Monitors::All)
        pairs.append({kMonitors, kAll});
    else if (s.monitors == S::Monitors::Chosen)
        pairs.append({kMonitors, monitor_list_text(s.chosen_monitors)});
    if (!s.clipboard)
        pairs.append({kClipboard, kOff});
    if (s.drives != S::Drives::AsMainWindow)
        pairs.append({kDrives, s.drives == S::Drives::All ? kAll : kNone});
    if (s.printers)
        pairs.append({kPrinters, kOn});
    if (s.smart_cards)
        pairs.append({kSmartCards, kOn});
    if (s.sound != S::Sound::Here)
        pairs.append({kSound, s.sound == S::Sound::There ? QStringLiteral("remote") : kNone});
    if (s.admin_session)
        pairs.append({kAdmin, kOn});
    // The use and login go out only together with a gateway, matching from_pairs, which resets
    // them when there is none.
    if (!s.gateway.isEmpty()) {
        pairs.append({kGateway, s.gateway});
        if (s.gateway_use == S::GatewayUse::Fallback)
            pairs.append({kGatewayUse, QStringLiteral("fallback")});
        if (s.gateway_login == S::GatewayLogin::Own)
            pairs.append({kGatewayLogin, QStringLiteral("own")});
    }
    if (!s.credential.isEmpty())
        pairs.append({kCredential, s.credential});
    if (!s.host_name.isEmpty())
        pairs.append({kHost, s.host_name});
    // Kept pairs come last, in their old order. One with a known key is refused by take again on
    // the next reading, so it does not override the value written before it.
    pairs += s.kept;

    QStringList written;
    // Keys are escaped too, because an unknown key can hold any character once it has been
    // decoded.
    for (const auto &[key, value] : pairs)
        written.append(escaped(key) + u'=' + escaped(value));
    return written.join(u';');
}

bool is_host_name(QStringView name)
{
    // It goes into a client's argument and the session file.
    return !name.isEmpty() && name.size() <= 253 && !name.startsWith(u'-')
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               // isLetterOrNumber() also accepts letters of other scripts, so the 0x80 limit is
               // what confines names to ASCII.
               return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == u'.' || c == u'-' || c == u'_';
           });
}

// Returns the first problem only. It checks the structure itself, since its fields may be set
// without going through take; credential and kept are not looked at.
std::optional<QString> connection_settings_problem(const ConnectionSettings &s)
{
    using S = ConnectionSettings;
    const auto in_range = [](int side) { return side >= kMinSessionSide && side <= kMaxSessionSide; };
    // Fit at 0 by 0 means no size of its own and is not checked. If just one side is set, the
    // check runs and the 0 is judged against the limits.
    const bool sized = s.screen == S::Screen::Window || (s.screen == S::Screen::Fit && (s.width || s.height));
    if (sized && (!in_range(s.width) || !in_range(s.height)))
        return QStringLiteral("窗口大小应在 %1 到 %2 之间").arg(kMinSessionSide).arg(kMaxSessionSide);
    if (s.monitors == S::Monitors::Chosen
        && (s.chosen_monitors.isEmpty()
            || std::any_of(s.chosen_monitors.cbegin(), s.chosen_monitors.cend(),
                           [](int n) { return n < 0 || n > kMaxMonitorNumber; })))
        return QStringLiteral("请填写显示器编号，如 0,1");
    if (!s.host_name.isEmpty() && !is_host_name(s.host_name))
        return QStringLiteral("服务器名称应只含字母、数字、连字符和点（如 db01.corp.example）");
    if (!s.gateway.isEmpty()) {
        // A host name or an address, perhaps with a port: it goes into a
        // client's argument and the session file.
        const qsizetype colon = s.gateway.lastIndexOf(u':');
        // With several colons the cut is at the last one, and is_host_name then refuses the rest
        // because of the colon left in it.
        const QString host = colon < 0 ? s.gateway : s.gateway.left(colon);
        const QString port = colon < 0 ? QString() : s.gateway.sliced(colon + 1);
        const bool good_host = is_host_name(host);
        // No colon means no port, which is fine, but "gw:" has an empty port and is refused. The
        // length limit also turns down padded numbers such as "000443".
        const bool good_port = colon < 0 || (is_all_digits(port) && port.size() <= 5 && port.toInt() >= 1
                                             && port.toInt() <= 65535);
        if (!good_host || !good_port)
            return QStringLiteral("网关应为主机名或地址，可带端口（如 gateway.example.com:443）");
    }
    return std::nullopt;
}

// For display, not for reading back. Settings that match the main window or the usual choice are
// skipped, so the result can be empty; the credential, the server name and the gateway's use and
// login are not mentioned.
QString connection_settings_summary(const ConnectionSettings &s)
{
    using S = ConnectionSettings;
    QStringList parts;
    switch (s.screen) {
    case S::Screen::AsMainWindow:
        break;
    case S::Screen::FullScreen:
        parts.append(QStringLiteral("全屏幕"));
        break;
    case S::Screen::Window:
        parts.append(QStringLiteral("窗口 %1×%2").arg(s.width).arg(s.height));
        break;
    case S::Screen::Fit:
        parts.append(s.width > 0 ? QStringLiteral("缩放到窗口 %1×%2").arg(s.width).arg(s.height) : QStringLiteral("缩放到窗口"));
        break;
    }
    if (s.monitors == S::Monitors::All)
        parts.append(QStringLiteral("全部显示器"));
    else if (s.monitors == S::Monitors::Chosen)
        parts.append(QStringLiteral("显示器 %1").arg(monitor_list_text(s.chosen_monitors)));
    if (!s.clipboard)
        parts.append(QStringLiteral("剪贴板关闭"));
    if (s.drives == S::Drives::All)
        parts.append(QStringLiteral("连接本地磁盘"));
    else if (s.drives == S::Drives::None)
        parts.append(QStringLiteral("不连接本地磁盘"));
    if (s.printers)
        parts.append(QStringLiteral("打印机"));
    if (s.smart_cards)
        parts.append(QStringLiteral("智能卡"));
    if (s.sound == S::Sound::There)
        parts.append(QStringLiteral("声音在远程播放"));
    else if (s.sound == S::Sound::None)
        parts.append(QStringLiteral("无声音"));
    if (s.admin_session)
        parts.append(QStringLiteral("管理员会话"));
    if (!s.gateway.isEmpty())
        parts.append(QStringLiteral("网关 %1").arg(s.gateway));
    // Pairs that were not understood show up as a count, without their keys or values.
    if (!s.kept.isEmpty())
        parts.append(QStringLiteral("其他 %1 项").arg(s.kept.size()));
    return parts.join(QStringLiteral("，"));
}

// Drops pairs that were kept only because their value was not understood: "sound=loud" goes, while
// a key outside is_known_key stays.
QList<std::pair<QString, QString>> unknown_pairs(const QList<std::pair<QString, QString>> &pairs)
{
    QList<std::pair<QString, QString>> unknown;
    for (const auto &pair : pairs) {
        if (!is_known_key(pair.first))
            unknown.append(pair);
    }
    return unknown;
}

// A credential that is present but empty still counts as an edit, because applying it clears the
// stored one.
bool ConnectionSettingsEdit::isEmpty() const
{
    return !credential && std::none_of(sets.cbegin(), sets.cend(), [](bool set) { return set; });
}

// Returns a changed copy, in which fields not marked in sets keep their current values. The server
// name has no mark and always comes from `current`.
ConnectionSettings ConnectionSettingsEdit::applied_to(const ConnectionSettings &current) const
{
    ConnectionSettings s = current;
    // Happens whatever is marked, so even an empty edit can change settings that hold an
    // unreadable value for a known key.
    s.kept = unknown_pairs(current.kept);
    // Size travels with the screen choice, as the monitor list does with its mode below; copying
    // one without the other could leave, say, Window with a width of 0.
    if (sets[Screen]) {
        s.screen = values.screen;
        s.width = values.width;
        s.height = values.height;
    }
    if (sets[Monitors]) {
        s.monitors = values.monitors;
        s.chosen_monitors = values.chosen_monitors;
    }
    if (sets[Clipboard])
        s.clipboard = values.clipboard;
    if (sets[Drives])
        s.drives = values.drives;
    if (sets[Printers])
        s.printers = values.printers;
    if (sets[SmartCards])
        s.smart_cards = values.smart_cards;
    if (sets[Sound])
        s.sound = values.sound;
    if (sets[Admin])
        s.admin_session = values.admin_session;
    // Gateway, use and login are replaced as one group, so the old gateway's login choice does not
    // carry over to a new one.
    if (sets[Gateway]) {
        s.gateway = values.gateway;
        s.gateway_use = values.gateway_use;
        s.gateway_login = values.gateway_login;
    }
    if (credential)
        s.credential = *credential;
    return s;
}
