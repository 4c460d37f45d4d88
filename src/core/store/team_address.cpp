#include "core/store/team_address.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// A value in libpq's key=value syntax: quoted, with its quote and backslash
// escaped, so that a path cannot add options of its own.
QString quoted(QString value)
{
    value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + value + u'\'';
}

bool plain_name(const QString &text)
{
    if (text.isEmpty() || text.size() > 255)
        return false;
    for (QChar c : text) {
        if (c.isSpace() || c.unicode() < 0x20 || c == u';' || c == u'\'' || c == u'\\')
            return false;
    }
    return true;
}

} // namespace

QString TeamListAddress::text() const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(u'/' + database);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sslmode"), ssl_mode);
    if (!ca_file.isEmpty())
        query.addQueryItem(QStringLiteral("sslrootcert"), QString::fromLatin1(QUrl::toPercentEncoding(ca_file, "/:\\")));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QString TeamListAddress::short_text() const
{
    return QStringLiteral("%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

QString TeamListAddress::connect_options() const
{
    QStringList options{
        QStringLiteral("sslmode=") + ssl_mode,
        // Only SCRAM bound to this TLS channel: a server on the path can
        // neither ask for the password in clear nor pass the exchange on.
        QStringLiteral("channel_binding=require"),
        QStringLiteral("connect_timeout=5"),
        // A network that drops packets is found out in seconds, not in the
        // system's quarter of an hour: the window waits on these calls.
        QStringLiteral("keepalives=1"),
        QStringLiteral("keepalives_idle=10"),
        QStringLiteral("keepalives_interval=3"),
        QStringLiteral("keepalives_count=3"),
        QStringLiteral("tcp_user_timeout=10000"),
        QStringLiteral("application_name=remote-server-manager"),
        QStringLiteral("options='-c lock_timeout=%1 -c statement_timeout=%2'")
            .arg(kLockTimeout.count())
            .arg(kStatementTimeout.count()),
    };
    if (!ca_file.isEmpty())
        options.append(QStringLiteral("sslrootcert=") + quoted(ca_file));
    return options.join(u';');
}

std::optional<TeamListAddress> parse_team_list_address(const QString &text, QString *error)
{
    const auto fail = [error](const QString &why) {
        *error = why;
        return std::nullopt;
    };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QStringLiteral("postgresql") && url.scheme() != QStringLiteral("postgres")))
        return fail(QStringLiteral("团队列表的地址应为 postgresql://用户@主机:端口/数据库?sslmode=require"));
    if (!url.password().isEmpty())
        return fail(QStringLiteral("团队列表的地址中不能包含密码：密码会留在设置、命令历史和进程列表中。"
                                   "请使用 PGPASSWORD 或 ~/.pgpass"));
    TeamListAddress address;
    address.user = url.userName();
    address.host = url.host();
    address.database = url.path().mid(1);
    address.port = url.port(TeamListAddress::kDefaultPort);
    if (!plain_name(address.user))
        return fail(QStringLiteral("团队列表的地址缺少用户名（postgresql://用户@主机/数据库）"));
    if (!plain_name(address.host))
        return fail(QStringLiteral("团队列表的地址缺少主机名"));
    if (!plain_name(address.database) || address.database.contains(u'/'))
        return fail(QStringLiteral("团队列表的地址缺少数据库名（postgresql://用户@主机/数据库）"));

    const QUrlQuery query(url);
    bool mode_given = false;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QStringLiteral("sslmode")) {
            if (value != QStringLiteral("require") && value != QStringLiteral("verify-ca")
                && value != QStringLiteral("verify-full"))
                return fail(QStringLiteral("团队列表只通过加密连接使用：sslmode 应为 require、verify-ca 或 verify-full，"
                                           "而不是“%1”")
                                .arg(value));
            address.ssl_mode = value;
            mode_given = true;
        } else if (key == QStringLiteral("sslrootcert")) {
            // A ';' would split the driver's option list.
            if (value.isEmpty() || value.contains(u';') || value.contains(u'\n'))
                return fail(QStringLiteral("证书文件名不可用：%1").arg(value));
            address.ca_file = value;
        } else {
            return fail(QStringLiteral("团队列表的地址中有不认识的选项：%1").arg(key));
        }
    }
    if (!address.ca_file.isEmpty() && !mode_given)
        address.ssl_mode = QStringLiteral("verify-full"); // a CA given is a CA to check against
    if (address.ssl_mode != QStringLiteral("require") && address.ca_file.isEmpty())
        return fail(QStringLiteral("sslmode=%1 需要服务器证书的签发证书：请加上 sslrootcert=文件").arg(address.ssl_mode));
    return address;
}
