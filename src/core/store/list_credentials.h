#pragma once

#include "core/model/connection_settings.h"
#include "core/model/credentials.h"
#include "core/store/credential_file.h"
#include "core/store/list_store.h"
#include "core/store/personal_logins.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PasswordCodec;
// The credentials of the list in use, as its store keeps them (see
// ListStore::credentials), with this member's own logins laid over them.
// The window's table, its dialogs and a connection all see what another
// copy changed last.
//
// Where the store offers personal credentials (a team list) the store holds
// only a personal credential's name and a suggested account; this member's
// own account and password are kept on this computer (PersonalLogins), and
// `current()` shows them.
class ListCredentials final
{
public:
    // `store`: the list's store in use, or null while there is none.
    // `codec`: the password key, which a member's own logins are kept under
    // where `personal` does not say otherwise.
    ListCredentials(std::function<ListStore *()> store, std::shared_ptr<const PasswordCodec> codec,
                    std::shared_ptr<const PersonalLogins> personal = {});

    // Credentials can be kept for the list in use.
    bool available() const;
    // Personal credentials can be kept (a team list).
    bool offers_personal() const;
    // The credentials as the list holds them now; a personal one shows this
    // member's own account where one is kept here.
    const CredentialSet &current();
    // The same as the list holds them: a personal one with the account the
    // list suggests, never this member's own. What a server's account field
    // may copy, since every member reads the row.
    const CredentialSet &as_listed();
    // Why they cannot be changed, or their passwords not opened, for the
    // credentials' dialog ("" when all is well).
    QString problem();
    // Written with another password key: their passwords do not open here.
    bool other_key();

    // nullopt where it does not open here (or a personal one not set here
    // yet); "" for none.
    std::optional<QString> password(const NamedCredential &credential);
    // See ListStore::update_credentials.
    using Change = ListStore::CredentialChange;
    void update(const Change &change, std::function<void(const QString &error)> done);
    // The same, waiting for the answer on a local event loop where it comes
    // later: the command line's and the tests' way.
    QString update(const Change &change);

    // This member's own login for a personal credential, if kept here (or
    // given for this run only).
    std::optional<PersonalLogins::Login> personal_login(const QString &id);
    // Kept on this computer: where (for the status line), or nullopt with `error`.
    std::optional<QString> keep_personal(const QString &id, const PersonalLogins::Login &login, QString *error);
    // Used until the program ends, never kept.
    void use_personal_for_now(const QString &id, const PersonalLogins::Login &login);
    void forget_personal(const QString &id);
    // See PersonalLogins::knows_place.
    bool knows_personal_place(const QString &id, const QString &place);
    void add_personal_place(const QString &id, const QString &place);
    // The credentials as read were written by someone with the team's key
    // (always, for the file's).
    bool authentic() const;

    void set_codec(std::shared_ptr<const PasswordCodec> codec);
    const std::shared_ptr<const PersonalLogins> &personal_logins() const { return personal_; }

    // Servers → the credential they use, as this version writes the list
    // now: recorded so that a reference an older version drops is found
    // (see ListStore::note_credential_uses).
    QString note_uses(const QList<ServerRecord> &records);

private:
    // Where this member's own logins are kept for the list in use.
    QString personal_scope() const;

    std::function<ListStore *()> store_;
    std::shared_ptr<const PasswordCodec> codec_;
    std::shared_ptr<const PersonalLogins> personal_;
    // As shown where personal credentials are offered: personal accounts filled in.
    CredentialSet team_source_;
    CredentialSet team_shown_;
    QString team_shown_for_;
    bool shown_stale_ = false; // a personal login changed here
    QHash<QString, std::optional<PersonalLogins::Login>> personal_found_;
    QHash<QString, PersonalLogins::Login> for_now_;
};

// Who a connection to `record` logs in as, with which password, and how.
struct LaunchLogin
{
    QString account;
    QString password = {};
    // Why the remote desktop client will ask for the password ("" when it has one).
    QString why_asked = {};
    ResolvedLogin::Source source = ResolvedLogin::Source::Own;
    // A personal credential this member has not set yet: its id (the
    // window asks for it), else "".
    QString personal_unset = {};
    QString credential_name = {};
    // The server's connection settings, or the defaults where they are not
    // to be trusted (see ServerTrust).
    ConnectionSettings settings = {};
    // A personal login kept here goes to this place for the first time: the
    // window asks first (and the command line does not send it). Its
    // credential's id, and who last changed the server.
    QString new_place = {};
    QString personal_id = {};
    QString place = {}; // see launch_place
    // The credential has no password this connection can use: why ("" when
    // it has one, or none is a credential's). The window asks for one.
    QString missing_password = {};
    ServerTrust trust = {};
};
// `own_password` is the server's own, decoded; `trust` what its store says
// of it.
LaunchLogin launch_login(const ServerRecord &record, const QString &own_password, ListCredentials &credentials,
                         const ServerTrust &trust = {});
// "127.0.0.5:3389", and the gateway where the settings use one.
QString launch_place(const ServerRecord &record, const ConnectionSettings &settings);
// "最后由数据库账号 alice 于 2027-01-04 10:00 修改" or "".
QString changed_by_text(const ServerTrust &trust);
