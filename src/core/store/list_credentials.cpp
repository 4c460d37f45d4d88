#include "core/store/list_credentials.h"

#include "core/store/password_codec.h"

#include <QEventLoop>

ListCredentials::ListCredentials(std::function<ListStore *()> store, std::shared_ptr<const PasswordCodec> codec,
                                 std::shared_ptr<const PersonalLogins> personal)
    : store_(std::move(store)), codec_(std::move(codec)), personal_(std::move(personal))
{
    if (!personal_)
        personal_ = std::make_shared<const PersonalLogins>(codec_ ? codec_->key() : QByteArray());
}

QString ListCredentials::personal_scope() const
{
    const ListStore *store = store_();
    return store && store->offers_personal() ? store->state().place : QString();
}

bool ListCredentials::available() const
{
    return store_() != nullptr;
}

bool ListCredentials::offers_personal() const
{
    const ListStore *store = store_();
    return store && store->offers_personal();
}

const CredentialSet &ListCredentials::current()
{
    static const CredentialSet none;
    const ListStore *store = store_();
    if (!store)
        return none;
    if (!store->offers_personal())
        return store->credentials();
    const QString scope = personal_scope();
    if (!shown_stale_ && store->credentials() == team_source_ && scope == team_shown_for_)
        return team_shown_;
    shown_stale_ = false;
    if (scope != team_shown_for_)
        personal_found_.clear();
    team_source_ = store->credentials();
    team_shown_ = team_source_;
    team_shown_for_ = scope;
    for (const NamedCredential &c : team_source_.all()) {
        if (!c.personal)
            continue;
        if (const std::optional<PersonalLogins::Login> own = personal_login(c.id); own && !own->account.isEmpty())
            team_shown_.set_account(c.id, own->account);
    }
    return team_shown_;
}

const CredentialSet &ListCredentials::as_listed()
{
    static const CredentialSet none;
    const ListStore *store = store_();
    return store ? store->credentials() : none;
}

QString ListCredentials::problem()
{
    const ListStore *store = store_();
    if (!store)
        return QStringLiteral("这个列表暂不能使用凭据");
    return store->credentials_problem();
}

bool ListCredentials::other_key()
{
    const ListStore *store = store_();
    return store && store->credentials_other_key();
}

std::optional<QString> ListCredentials::password(const NamedCredential &credential)
{
    if (credential.personal) {
        const std::optional<PersonalLogins::Login> own = personal_login(credential.id);
        return own ? std::optional<QString>(own->password) : std::nullopt;
    }
    const ListStore *store = store_();
    return store ? store->credential_password(credential) : std::nullopt;
}

void ListCredentials::update(const Change &change, std::function<void(const QString &)> done)
{
    ListStore *store = store_();
    if (!store) {
        done(QStringLiteral("这个列表暂不能保存凭据"));
        return;
    }
    store->update_credentials(change, std::move(done));
}

QString ListCredentials::update(const Change &change)
{
    std::optional<QString> answer;
    QEventLoop loop;
    update(change, [&](const QString &error) {
        answer = error;
        loop.quit();
    });
    if (!answer)
        loop.exec();
    return *answer;
}

std::optional<PersonalLogins::Login> ListCredentials::personal_login(const QString &id)
{
    if (const auto now = for_now_.constFind(id); now != for_now_.cend())
        return *now;
    // The system's keeping may be another process: asked once per credential.
    auto found = personal_found_.find(id);
    if (found == personal_found_.end())
        found = personal_found_.insert(id, personal_->find(personal_scope(), id));
    return *found;
}

std::optional<QString> ListCredentials::keep_personal(const QString &id, const PersonalLogins::Login &login, QString *error)
{
    std::optional<QString> where = personal_->keep(personal_scope(), id, login, error);
    if (where) {
        personal_found_.insert(id, login);
        for_now_.remove(id);
    }
    shown_stale_ = true;
    return where;
}

void ListCredentials::use_personal_for_now(const QString &id, const PersonalLogins::Login &login)
{
    for_now_.insert(id, login);
    shown_stale_ = true;
}

void ListCredentials::forget_personal(const QString &id)
{
    personal_->forget(personal_scope(), id);
    personal_found_.insert(id, std::nullopt);
    for_now_.remove(id);
    shown_stale_ = true;
}

void ListCredentials::set_codec(std::shared_ptr<const PasswordCodec> codec)
{
    codec_ = std::move(codec);
    personal_ = std::make_shared<const PersonalLogins>(personal_->with_key(codec_->key()));
    personal_found_.clear();
    shown_stale_ = true;
}

bool ListCredentials::knows_personal_place(const QString &id, const QString &place)
{
    return personal_->knows_place(personal_scope(), id, place);
}

void ListCredentials::add_personal_place(const QString &id, const QString &place)
{
    personal_->add_place(personal_scope(), id, place);
}

bool ListCredentials::authentic() const
{
    const ListStore *store = store_();
    return !store || store->credentials_authentic();
}

QString ListCredentials::note_uses(const QList<ServerRecord> &records)
{
    ListStore *store = store_();
    return store ? store->note_credential_uses(records) : QString();
}

QString launch_place(const ServerRecord &record, const ConnectionSettings &settings)
{
    const QString place = record.ip + u':' + record.port;
    return settings.gateway.isEmpty() ? place : QStringLiteral("%1（经网关 %2）").arg(place, settings.gateway);
}

QString changed_by_text(const ServerTrust &trust)
{
    if (trust.changed_by.isEmpty())
        return {};
    return QStringLiteral("最后由数据库账号 %1 于 %2 修改")
        .arg(trust.changed_by, trust.changed_at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

LaunchLogin launch_login(const ServerRecord &record, const QString &own_password, ListCredentials &credentials,
                         const ServerTrust &trust)
{
    if (!trust.bound) {
        // Whoever wrote it had not the team's key: none of its passwords,
        // and none of its gateway or redirections.
        LaunchLogin login{record.username, {}, {}, ResolvedLogin::Source::Own};
        const QString who = changed_by_text(trust);
        login.why_asked = QStringLiteral("这台服务器的地址或连接设置不是由持有团队密钥的成员保存的%1，"
                                         "不使用保存的密码、凭据和连接设置，请在远程桌面中输入密码")
                              .arg(who.isEmpty() ? QString() : QStringLiteral("（%1）").arg(who));
        login.trust = trust;
        return login;
    }
    const ResolvedLogin resolved = resolve_login(record, credentials.current());
    LaunchLogin login{resolved.account, own_password, {}, resolved.source};
    login.settings = read_connection_settings(record.settings);
    login.trust = trust;
    login.place = launch_place(record, login.settings);
    if (!resolved.credential)
        return login;
    login.credential_name = resolved.credential->name;
    if (!credentials.authentic()) {
        login.password.clear();
        login.why_asked = QStringLiteral("团队列表的凭据不是由持有团队密钥的成员保存的（可能被人改动），"
                                         "不使用凭据“%1”，请在远程桌面中输入密码")
                              .arg(resolved.credential->name);
        return login;
    }
    const std::optional<QString> password = credentials.password(*resolved.credential);
    login.password = password.value_or(QString());
    if (password && password->isEmpty() && !resolved.credential->personal) {
        login.missing_password = QStringLiteral("这个凭据还没有设置密码");
        login.why_asked = QStringLiteral("凭据“%1”还没有设置密码，请在远程桌面中输入密码").arg(resolved.credential->name);
        return login;
    }
    if (password) {
        if (resolved.credential->personal && !credentials.knows_personal_place(resolved.credential->id, login.place)) {
            login.new_place = login.place;
            login.personal_id = resolved.credential->id;
        }
        return login;
    }
    if (resolved.credential->personal) {
        login.personal_unset = resolved.credential->id;
        login.why_asked = QStringLiteral("个人凭据“%1”在本机还没有设置账号和密码，请在远程桌面中输入").arg(resolved.credential->name);
    } else {
        login.missing_password = QStringLiteral("密码在本机解不开：凭据是用另一个密码密钥保存的，或被改动过");
        login.why_asked = QStringLiteral("凭据“%1”的密码在本机解不开（凭据是用另一个密码密钥保存的，或被改动过），"
                                         "请在远程桌面中输入密码")
                              .arg(resolved.credential->name);
    }
    return login;
}
