#include "core/store/list_credentials.h"

#include "core/store/password_codec.h"
#include "core/store/team_list.h"

#include <QFileInfo>

ListCredentials::ListCredentials(std::function<std::optional<QString>()> list_path,
                                 std::shared_ptr<const PasswordCodec> codec, std::function<TeamList *()> team,
                                 std::shared_ptr<const PersonalLogins> personal)
    : list_path_(std::move(list_path)), codec_(std::move(codec)), team_(std::move(team)), personal_(std::move(personal))
{
    if (!personal_)
        personal_ = std::make_shared<const PersonalLogins>(codec_ ? codec_->key() : QByteArray());
}

TeamList *ListCredentials::team() const
{
    return team_ && !list_path_() ? team_() : nullptr;
}

QString ListCredentials::team_key() const
{
    const TeamList *list = team();
    return list ? list->address().short_text() : QString();
}

bool ListCredentials::available() const
{
    return list_path_().has_value() || team();
}

bool ListCredentials::offers_personal() const
{
    return team() != nullptr;
}

void ListCredentials::refresh()
{
    const std::optional<QString> list = list_path_();
    const QString path = list ? CredentialFile::path_beside(*list) : QString();
    const QFileInfo info(path);
    const QDateTime modified = path.isEmpty() ? QDateTime() : info.lastModified();
    const qint64 size = path.isEmpty() || !info.exists() ? -1 : info.size();
    if (path == path_ && modified == modified_ && size == size_)
        return;
    path_ = path;
    modified_ = modified;
    size_ = size;
    reading_ = path.isEmpty() ? CredentialFile::Reading{} : CredentialFile(path, codec_).read();
}

const CredentialSet &ListCredentials::current()
{
    if (const TeamList *list = team()) {
        const QString key = team_key();
        if (!shown_stale_ && list->credentials() == team_source_ && key == team_shown_for_)
            return team_shown_;
        shown_stale_ = false;
        if (key != team_shown_for_)
            personal_found_.clear();
        team_source_ = list->credentials();
        team_shown_ = team_source_;
        team_shown_for_ = key;
        for (const NamedCredential &c : team_source_.all()) {
            if (!c.personal)
                continue;
            if (const std::optional<PersonalLogins::Login> own = personal_login(c.id); own && !own->account.isEmpty())
                team_shown_.set_account(c.id, own->account);
        }
        return team_shown_;
    }
    refresh();
    return reading_.credentials;
}

const CredentialSet &ListCredentials::as_listed()
{
    if (const TeamList *list = team())
        return list->credentials();
    return current();
}

QString ListCredentials::problem()
{
    if (!available())
        return QStringLiteral("这个列表暂不能使用凭据");
    if (const TeamList *list = team()) {
        if (!list->credentials_read())
            return QStringLiteral("正在读取团队列表的凭据…");
        if (list->written_with_another_key())
            return QStringLiteral("本机的密码密钥不是团队列表的密钥：共享凭据的密码在本机解不开，也不能修改；个人凭据照常可用");
        return list->read_only_reason();
    }
    refresh();
    if (!reading_.error.isEmpty())
        return QStringLiteral("无法读取凭据：") + reading_.error;
    if (reading_.other_key)
        return QStringLiteral("凭据文件是用另一个密码密钥保存的：其中的密码在本机解不开，也不能修改");
    return {};
}

bool ListCredentials::other_key()
{
    if (const TeamList *list = team())
        return list->written_with_another_key();
    refresh();
    return reading_.other_key;
}

std::optional<QString> ListCredentials::password(const NamedCredential &credential)
{
    if (const TeamList *list = team()) {
        if (!credential.personal)
            return list->credential_password(credential);
        const std::optional<PersonalLogins::Login> own = personal_login(credential.id);
        return own ? std::optional<QString>(own->password) : std::nullopt;
    }
    refresh();
    return CredentialFile(path_, codec_).password(credential, reading_.salt);
}

void ListCredentials::update(const Change &change, std::function<void(const QString &)> done)
{
    if (TeamList *list = team()) {
        list->update_credentials(change, std::move(done));
        return;
    }
    done(update(change));
}

QString ListCredentials::update(const Change &change)
{
    const std::optional<QString> list = list_path_();
    if (!list)
        return QStringLiteral("这个列表暂不能保存凭据");
    const CredentialFile file(CredentialFile::path_beside(*list), codec_);
    CredentialFile::Reading after;
    const QString error = file.update(change, &after);
    // Read again at the next look, whatever happened: a rename in one step
    // may keep the time of day to the second.
    path_.clear();
    return error;
}

std::optional<PersonalLogins::Login> ListCredentials::personal_login(const QString &id)
{
    if (const auto now = for_now_.constFind(id); now != for_now_.cend())
        return *now;
    // The system's keeping may be another process: asked once per credential.
    auto found = personal_found_.find(id);
    if (found == personal_found_.end())
        found = personal_found_.insert(id, personal_->find(team_key(), id));
    return *found;
}

std::optional<QString> ListCredentials::keep_personal(const QString &id, const PersonalLogins::Login &login, QString *error)
{
    std::optional<QString> where = personal_->keep(team_key(), id, login, error);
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
    personal_->forget(team_key(), id);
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
    path_.clear();
}

bool ListCredentials::knows_personal_place(const QString &id, const QString &place)
{
    return personal_->knows_place(team_key(), id, place);
}

void ListCredentials::add_personal_place(const QString &id, const QString &place)
{
    personal_->add_place(team_key(), id, place);
}

bool ListCredentials::authentic() const
{
    const TeamList *list = team();
    return !list || list->credentials_bound();
}

QString ListCredentials::note_uses(const QList<ServerRecord> &records)
{
    if (!list_path_() || current().isEmpty())
        return {};
    QHash<QString, QString> uses = credential_uses(records);
    if (uses == current().used_by())
        return {};
    return update([&](CredentialSet &set, const CredentialFile::Sealer &) {
        set.set_used_by(std::move(uses));
        return QString();
    });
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
