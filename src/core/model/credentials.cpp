/*
 * Keeps a list's named credentials and works out which account a connection uses. A server's link
 * to a credential lives in its settings text, so it is read and written through the connection
 * settings functions, while group defaults sit in the set itself. resolve_login joins the two, and
 * lost_references compares the servers with the recorded uses to find links that disappeared.
 * Lookups return pointers into the set's own list, so a result must not be kept across a change to
 * the set.
 */
#include "core/model/credentials.h"
#include "core/model/text_safety.h"

#include "core/model/connection_settings.h"

#include <QRandomGenerator>

#include <algorithm>

const NamedCredential *CredentialSet::find(const QString &id) const
{
    // An empty id stands for no credential, so what group_default returns can be passed straight
    // in.
    if (id.isEmpty())
        return nullptr;
    const auto it = std::find_if(credentials_.cbegin(), credentials_.cend(),
                                 [&](const NamedCredential &c) { return c.id == id; });
    return it == credentials_.cend() ? nullptr : &*it;
}

const NamedCredential *CredentialSet::find_by_name(const QString &name) const
{
    const QString wanted = name.trimmed();
    const auto it = std::find_if(credentials_.cbegin(), credentials_.cend(), [&](const NamedCredential &c) {
        return c.name.compare(wanted, Qt::CaseInsensitive) == 0;
    });
    return it == credentials_.cend() ? nullptr : &*it;
}

bool CredentialSet::add(NamedCredential credential)
{
    // An id already in use is refused like a taken name: the setters change every entry with that
    // id, while find returns just the first.
    if (credential.id.isEmpty() || find(credential.id) || find_by_name(credential.name))
        return false;
    credentials_.append(std::move(credential));
    return true;
}

bool CredentialSet::rename(const QString &id, const QString &name)
{
    // A credential may take its own name again, so changing only the case, "ops" to "Ops", works.
    const NamedCredential *taken = find_by_name(name);
    if (taken && taken->id != id)
        return false;
    for (NamedCredential &c : credentials_) {
        if (c.id == id) {
            c.name = name.trimmed();
            return true;
        }
    }
    return false;
}

void CredentialSet::set_account(const QString &id, const QString &account)
{
    for (NamedCredential &c : credentials_) {
        if (c.id == id)
            c.account = account;
    }
}

void CredentialSet::set_sealed_password(const QString &id, const QString &sealed)
{
    for (NamedCredential &c : credentials_) {
        if (c.id == id)
            c.sealed_password = sealed;
    }
}

void CredentialSet::remove(const QString &id)
{
    // Servers keep their reference to the removed id; resolve_login then reports Missing for them.
    credentials_.removeIf([&](const NamedCredential &c) { return c.id == id; });
    group_defaults_.removeIf([&](const auto &it) { return it.value() == id; });
}

void CredentialSet::set_group_default(const QString &group, const QString &id)
{
    if (id.isEmpty())
        group_defaults_.remove(group);
    else
        group_defaults_.insert(group, id);
}

void CredentialSet::rename_group(const QString &from, const QString &to)
{
    // take removes the old entry and returns "" when there was none, in which case a default
    // already set for the new name stays.
    if (const QString id = group_defaults_.take(from); !id.isEmpty())
        group_defaults_.insert(to, id);
}

std::optional<QString> credential_name_problem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("凭据名称不能为空");
    if (has_unsafe_character(name))
        return kUnsafeInputText;
    return std::nullopt;
}

QString credential_name_taken(const QString &name)
{
    return QStringLiteral("已有名为“%1”的凭据").arg(name);
}

QString CredentialSet::new_id()
{
    // Random, not counted: two copies adding one at once never collide.
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    // Each word is padded to 8 hex digits, 24 in all. Unpadded, the words 1, 23, 4 and 12, 3, 4
    // would both read "1234".
    for (quint32 w : words)
        id += QString::number(w, 16).rightJustified(8, u'0');
    return id;
}

QString credential_reference(const ServerRecord &record)
{
    // Most servers have no settings: no parse for them.
    if (!record.settings.contains(QLatin1String("credential=")))
        return {};
    // The text search can also hit a longer key that ends the same way; the parser decides.
    return read_connection_settings(record.settings).credential;
}

QString with_credential_reference(const QString &settings, const QString &id)
{
    ConnectionSettings s = read_connection_settings(settings);
    s.credential = id;
    return connection_settings_text(s);
}

QString server_use_key(const ServerRecord &record)
{
    return record.ip + u':' + record.port;
}

QHash<QString, QString> credential_uses(const QList<ServerRecord> &records)
{
    QHash<QString, QString> uses;
    for (const ServerRecord &r : records) {
        // Where two servers share an address and port, the later one's credential wins.
        if (QString id = credential_reference(r); !id.isEmpty())
            uses.insert(server_use_key(r), std::move(id));
    }
    return uses;
}

ResolvedLogin resolve_login(const ServerRecord &record, const CredentialSet &credentials)
{
    using Source = ResolvedLogin::Source;
    if (const QString id = credential_reference(record); !id.isEmpty()) {
        if (const NamedCredential *c = credentials.find(id))
            return {Source::Credential, c->account, c};
        // A broken reference stops here: it does not fall through to the group's default, even
        // when the server has no account of its own.
        return {Source::Missing, record.username, nullptr};
    }
    if (record.username.isEmpty()) {
        if (const NamedCredential *c = credentials.find(credentials.group_default(record.group)))
            return {Source::Group, c->account, c};
    }
    return {Source::Own, record.username, nullptr};
}

QHash<QString, int> credential_use_counts(const QList<ServerRecord> &records)
{
    QHash<QString, int> counts;
    for (const ServerRecord &r : records) {
        if (const QString id = credential_reference(r); !id.isEmpty())
            ++counts[id];
    }
    return counts;
}

QList<std::pair<qsizetype, QString>> lost_references(const QList<ServerRecord> &records,
                                                     const CredentialSet &credentials)
{
    QList<std::pair<qsizetype, QString>> lost;
    if (credentials.used_by().isEmpty())
        return lost;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ServerRecord &r = records.at(i);
        // Looked up by the address and port as they are now, so a server moved since the last
        // write no longer finds its old entry.
        const auto used = credentials.used_by().constFind(server_use_key(r));
        if (used == credentials.used_by().cend() || !credential_reference(r).isEmpty())
            continue;
        const NamedCredential *c = credentials.find(*used);
        // The index is a position in `records` and holds only until that list changes.
        if (c && r.username == c->account)
            lost.append({i, c->id});
    }
    return lost;
}

QSet<QString> groups_with_default_login(const CredentialSet &credentials)
{
    QSet<QString> groups;
    for (auto it = credentials.group_defaults().cbegin(); it != credentials.group_defaults().cend(); ++it) {
        if (credentials.find(it.value()))
            groups.insert(it.key());
    }
    return groups;
}
