#include "core/exchange/export_csv.h"

#include "core/store/config_file.h"

#include <QStringList>

#include <algorithm>

namespace {

// Looks past leading quotes so that guarding can be undone: "=1" is written as "'=1", and a cell
// that was "'=1" to begin with as "''=1", each losing one on reading. "'abc" is left alone both
// ways.
bool begins_formula(QStringView text)
{
    while (!text.isEmpty() && text.front() == u'\'')
        text = text.sliced(1);
    return !text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front());
}

} // namespace

bool needs_formula_guard(QStringView cell)
{
    return begins_formula(cell);
}

QString without_formula_guard(const QString &cell)
{
    return cell.startsWith(u'\'') && begins_formula(cell) ? cell.sliced(1) : cell;
}

QString csv_field(const QString &plain)
{
    const QString text = needs_formula_guard(plain) ? u'\'' + plain : plain;
    // Semicolons and tabs count too, since the import guesses its delimiter from the unquoted
    // ones; it also trims unquoted fields, so blanks at the ends need quotes to survive.
    const bool needs_quotes = text.contains(u',') || text.contains(u'"') || text.contains(u'\n')
                           || text.contains(u'\r') || text.contains(u';') || text.contains(u'\t')
                           || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!needs_quotes)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray servers_to_csv(const QList<ServerRecord> &servers, bool with_passwords, const CredentialSet &credentials)
{
    // A credential's id means nothing in another list: its name goes out.
    QStringList settings_of;
    QStringList credential_of;
    settings_of.reserve(servers.size());
    credential_of.reserve(servers.size());
    for (const ServerRecord &server : servers) {
        const QString id = credential_reference(server);
        const NamedCredential *credential = credentials.find(id);
        credential_of.append(credential ? credential->name : QString());
        settings_of.append(id.isEmpty() ? server.settings : with_credential_reference(server.settings, {}));
    }
    QStringList header = {QStringLiteral("IP地址"), QStringLiteral("端口"), QStringLiteral("用户名")};
    if (with_passwords)
        header.append(QStringLiteral("密码"));
    header << QStringLiteral("状态") << QStringLiteral("备注") << QStringLiteral("分组");
    // The columns only where some server has settings of its own or a
    // credential: an export without keeps the columns it always had.
    const auto any = [](const QStringList &values) {
        return std::any_of(values.cbegin(), values.cend(), [](const QString &value) { return !value.isEmpty(); });
    };
    const bool with_settings = any(settings_of);
    const bool with_credentials = any(credential_of);
    if (with_settings)
        header << QStringLiteral("连接选项");
    if (with_credentials)
        header << QStringLiteral("凭据");

    QString text = header.join(u',') + QStringLiteral("\r\n");
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const ServerRecord &server = servers.at(i);
        QStringList fields = {server.ip, server.port, server.username};
        if (with_passwords)
            fields.append(server.password);
        fields << config_format::status_text(server.status) << server.remark << server.group;
        if (with_settings)
            fields << settings_of.at(i);
        if (with_credentials)
            fields << credential_of.at(i);
        for (QString &field : fields)
            field = csv_field(field);
        text += fields.join(u',') + QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
