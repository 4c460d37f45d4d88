#pragma once

#include "core/model/server_record.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A named account and password that many servers use: changed once, it is
// changed for all of them.
//
// Servers refer to a credential by its id (the "credential" key of their
// connection settings), never by its name, so a rename touches no server.
// The password is held as stored (sealed, see CredentialFile) and opened
// only when a connection needs it.
struct NamedCredential
{
    QString id;
    QString name;
    QString account; // "DOMAIN\user" or "user@domain" kept as typed
    QString sealed_password = {};
    // On a team list: each member logs in with an account and password of
    // their own, kept on their computer; `account` only suggests one, and
    // the database holds no password.
    bool personal = false;

    friend bool operator==(const NamedCredential &, const NamedCredential &) = default;
};

// The credentials of one list, the groups' default credential, and which
// servers used which credential when this version last wrote the list (so
// that a reference dropped by an older version's save can be told).
class CredentialSet
{
public:
    const QList<NamedCredential> &all() const { return credentials_; }
    bool isEmpty() const { return credentials_.isEmpty(); }
    const NamedCredential *find(const QString &id) const;
    const NamedCredential *find_by_name(const QString &name) const;

    // False when the name is taken (names are compared without case, as a
    // user reads them).
    bool add(NamedCredential credential);
    bool rename(const QString &id, const QString &name);
    void set_account(const QString &id, const QString &account);
    void set_sealed_password(const QString &id, const QString &sealed);
    // The groups that defaulted to it lose their default.
    void remove(const QString &id);

    // The group's default credential's id, or "".
    QString group_default(const QString &group) const { return group_defaults_.value(group); }
    const QHash<QString, QString> &group_defaults() const { return group_defaults_; }
    // "" clears it.
    void set_group_default(const QString &group, const QString &id);
    void rename_group(const QString &from, const QString &to);

    // Server ("address:port") → credential id, as last written.
    const QHash<QString, QString> &used_by() const { return used_by_; }
    void set_used_by(QHash<QString, QString> used) { used_by_ = std::move(used); }

    static QString new_id();

    friend bool operator==(const CredentialSet &, const CredentialSet &) = default;

private:
    QList<NamedCredential> credentials_;
    QHash<QString, QString> group_defaults_;
    QHash<QString, QString> used_by_;
};

// What a form offers beside the credentials: the server's group's default
// (no account and no reference of its own). No credential's id is this:
// ids with a control character are not read.
inline const QString kGroupCredentialChoice = QStringLiteral("\u0001group");
inline const QString kGroupCredentialText = QStringLiteral("使用分组的凭据");

// What is wrong with a name typed for a credential (empty, or a control
// character), or nullopt; the name is kept trimmed.
std::optional<QString> credential_name_problem(const QString &name);
// What a name already taken says.
QString credential_name_taken(const QString &name);

// The groups whose default credential exists.
QSet<QString> groups_with_default_login(const CredentialSet &credentials);

// The credential a server refers to ("" for none).
QString credential_reference(const ServerRecord &record);
// The same settings text, referring to `id` ("" for the server's own account).
QString with_credential_reference(const QString &settings, const QString &id);
QString server_use_key(const ServerRecord &record);
// Server → credential id for every server that refers to one.
QHash<QString, QString> credential_uses(const QList<ServerRecord> &records);

// Whose account and password a connection to a server uses.
struct ResolvedLogin
{
    enum class Source {
        Own,         // the server's own account and password
        Credential,  // the credential it refers to
        Group,       // its group's default credential
        Missing,     // it refers to a credential that is gone: its own account
    };
    Source source = Source::Own;
    QString account;
    const NamedCredential *credential = nullptr; // Credential and Group only
};

// The server's own account first, unless it refers to a credential; then
// that credential; then, for a server without an account, its group's.
ResolvedLogin resolve_login(const ServerRecord &record, const CredentialSet &credentials);

// How many servers refer to each credential directly (by id).
QHash<QString, int> credential_use_counts(const QList<ServerRecord> &records);

// Servers whose reference an older version's save dropped: known to have
// used a credential that still exists, now referring to none, and still
// showing that credential's account (so no one changed their login since).
// Server index → credential id.
QList<std::pair<qsizetype, QString>> lost_references(const QList<ServerRecord> &records,
                                                     const CredentialSet &credentials);
