#include "core/store/list_credentials.h"

#include <QFileInfo>

ListCredentials::ListCredentials(std::function<std::optional<QString>()> list_path,
                                 std::shared_ptr<const PasswordCodec> codec)
    : list_path_(std::move(list_path)), codec_(std::move(codec))
{
}

bool ListCredentials::available() const
{
    return list_path_().has_value();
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
    refresh();
    return reading_.credentials;
}

const QString &ListCredentials::error()
{
    refresh();
    return reading_.error;
}

bool ListCredentials::other_key()
{
    refresh();
    return reading_.other_key;
}

std::optional<QString> ListCredentials::password(const NamedCredential &credential)
{
    refresh();
    return CredentialFile(path_, codec_).password(credential, reading_.salt);
}

QString ListCredentials::update(const std::function<QString(CredentialSet &, const CredentialFile::Sealer &)> &change)
{
    const std::optional<QString> list = list_path_();
    if (!list)
        return QStringLiteral("团队列表暂不能保存凭据");
    const CredentialFile file(CredentialFile::path_beside(*list), codec_);
    CredentialFile::Reading after;
    const QString error = file.update(change, &after);
    // Read again at the next look, whatever happened: a rename in one step
    // may keep the time of day to the second.
    path_.clear();
    return error;
}

void ListCredentials::set_codec(std::shared_ptr<const PasswordCodec> codec)
{
    codec_ = std::move(codec);
    path_.clear();
}

QString ListCredentials::note_uses(const QList<ServerRecord> &records)
{
    if (!available() || current().isEmpty())
        return {};
    QHash<QString, QString> uses = credential_uses(records);
    if (uses == current().used_by())
        return {};
    return update([&](CredentialSet &set, const CredentialFile::Sealer &) {
        set.set_used_by(std::move(uses));
        return QString();
    });
}

LaunchLogin launch_login(const ServerRecord &record, const QString &own_password, ListCredentials &credentials)
{
    const ResolvedLogin resolved = resolve_login(record, credentials.current());
    LaunchLogin login{resolved.account, own_password, {}, resolved.source};
    if (!resolved.credential)
        return login;
    const std::optional<QString> password = credentials.password(*resolved.credential);
    login.password = password.value_or(QString());
    if (!password) {
        login.why_asked = QStringLiteral("凭据“%1”的密码在本机解不开（凭据文件是用另一个密码密钥保存的，或被改动过），"
                                         "请在远程桌面中输入密码")
                              .arg(resolved.credential->name);
    }
    return login;
}
