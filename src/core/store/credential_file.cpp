/*
 * Stores a list's credentials as one JSON file, with each password sealed under the codec's key
 * and a salt kept in that file. Reading checks size, JSON and format first, then builds a cipher
 * from the key and the stored salt and compares its key check, which tells whether the passwords
 * can open here. Both writers take the lock, read the file again, change that fresh copy and
 * replace the whole file, so neither writes from an earlier reading. The salt ties these steps
 * together: sealing, opening and the key check must all use the one stored beside the passwords.
 */
#include "core/store/credential_file.h"

#include "core/model/text_safety.h"
#include "core/store/config_file.h"
#include "core/store/file_lock.h"
#include "core/store/password_codec.h"
#include "core/store/team_cipher.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace {

// Written to each file as "format". Reading refuses a greater number, so a 2 is turned away, while
// a file without the field reads as 0 and is accepted.
constexpr int kFormat = 1;
// Longer than any name or account a person types.
constexpr qsizetype kMostCredentialText = 256;

// A password opens only for the credential it was sealed for: one moved to
// another entry of the file does not.
TeamCipher::Binding binding_of(const QString &id)
{
    return {QStringLiteral("credential:") + id, {}, {}, {}};
}

QString text_of(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// Entries that are not strings are skipped, and a missing or non-object value gives an empty map,
// so an absent section is not an error.
QHash<QString, QString> map_of(const QJsonValue &value)
{
    QHash<QString, QString> map;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isString())
            map.insert(it.key(), it.value().toString());
    }
    return map;
}

QJsonObject object_of(const QHash<QString, QString> &map)
{
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

CredentialFile::CredentialFile(QString path, std::shared_ptr<const PasswordCodec> codec)
    : path_(std::move(path)), codec_(std::move(codec))
{
}

// Only the last suffix is replaced: "team.a.txt" gives "team.a.credentials" in the same folder.
QString CredentialFile::path_beside(const QString &list_path)
{
    const QFileInfo info(list_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".credentials"));
}

QJsonObject credentials_json(const CredentialSet &credentials)
{
    QJsonArray list;
    for (const NamedCredential &c : credentials.all()) {
        QJsonObject o{{QStringLiteral("id"), c.id},
                      {QStringLiteral("name"), c.name},
                      {QStringLiteral("account"), c.account},
                      {QStringLiteral("password"), c.sealed_password}};
        // Written only when true; reading takes a missing "personal" as false.
        if (c.personal)
            o.insert(QStringLiteral("personal"), true);
        list.append(o);
    }
    return QJsonObject{{QStringLiteral("credentials"), list},
                       {QStringLiteral("group_defaults"), object_of(credentials.group_defaults())}};
}

CredentialSet credentials_from_json(const QJsonObject &root)
{
    CredentialSet set;
    for (const QJsonValue &value : root.value(QLatin1String("credentials")).toArray()) {
        const QJsonObject o = value.toObject();
        // A missing or non-string field becomes an empty string here. The sealed password may be
        // longer than the other texts, up to 4 * 256 = 1024 characters, because the sealed form
        // takes more room than the password.
        NamedCredential c{text_of(o, "id"), text_of(o, "name"), text_of(o, "account"), text_of(o, "password"),
                          o.value(QLatin1String("personal")).toBool()};
        // Anyone who may write a team list could store any text: a name or an
        // account no one could type (a control character, a second line for
        // a session file) is not read.
        if (c.id.size() > 64 || c.name.size() > kMostCredentialText || c.account.size() > kMostCredentialText
            || c.sealed_password.size() > 4 * kMostCredentialText || has_unsafe_character(c.id) || has_unsafe_character(c.name)
            || has_unsafe_character(c.account))
            continue;
        // One that cannot be told apart from another is dropped, never merged.
        set.add(std::move(c));
    }
    // The credentials have to be in the set before this loop: a default is kept only if its id is
    // found there, so one that points to a credential dropped above is dropped too.
    for (const auto &[group, id] : map_of(root.value(QLatin1String("group_defaults"))).asKeyValueRange()) {
        if (set.find(id))
            set.set_group_default(group, id);
    }
    return set;
}

TeamCipher::Binding credential_binding(const QString &id)
{
    return binding_of(id);
}

// `key_check` must come from a cipher made with this same `salt`; otherwise the next read takes
// the file for one written with another key. "used_by" is added here because credentials_json
// leaves it out.
QByteArray credential_file_text(const CredentialSet &credentials, const QByteArray &salt, const QString &key_check)
{
    QJsonObject root = credentials_json(credentials);
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("salt"), QString::fromLatin1(salt.toBase64()));
    root.insert(QStringLiteral("key_check"), key_check);
    root.insert(QStringLiteral("used_by"), object_of(credentials.used_by()));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

CredentialFile::Reading CredentialFile::read() const
{
    Reading reading;
    const QString name = QFileInfo(path_).fileName();
    // Checked before the bytes are loaded, since read_file_bytes by itself would accept a much
    // larger file. A missing file has size 0 and goes on to the `exists` test below.
    if (QFileInfo(path_).size() > kMaxBytes) {
        reading.error = QStringLiteral("凭据文件 %1 过大，未读取").arg(name);
        return reading;
    }
    const FileBytes bytes = read_file_bytes(path_);
    if (!bytes.error.isEmpty()) {
        reading.error = bytes.error;
        return reading;
    }
    if (!bytes.exists)
        return reading;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.bytes, &parse_error);
    const QJsonObject root = document.object();
    if (parse_error.error != QJsonParseError::NoError || !document.isObject()) {
        reading.error = QStringLiteral("凭据文件 %1 已损坏（%2）").arg(name, parse_error.errorString());
        return reading;
    }
    if (root.value(QLatin1String("format")).toInt() > kFormat) {
        reading.error = QStringLiteral("凭据文件 %1 由更新版本的程序写入，请先升级本程序").arg(name);
        return reading;
    }
    reading.salt = QByteArray::fromBase64(text_of(root, "salt").toLatin1());
    const TeamCipher cipher(codec_->key(), reading.salt);
    // A key mismatch is not an error: the credentials are still returned, so they can be listed
    // although their passwords do not open.
    reading.other_key = !cipher.valid() || text_of(root, "key_check") != cipher.key_check();
    reading.credentials = credentials_from_json(root);
    reading.credentials.set_used_by(map_of(root.value(QLatin1String("used_by"))));
    return reading;
}

// The lock belongs to the caller, so it is still held after this returns and covers the write that
// follows. The refusal is tested first, before a lock file is made beside a path that must not be
// written.
QString CredentialFile::read_locked(QLockFile &lock, Reading *now) const
{
    if (const QString refusal = refusal_to_write(path_); !refusal.isEmpty())
        return refusal;
    if (!take_lock(lock))
        return lock_failure(lock, path_);
    *now = read();
    return now->error;
}

QString CredentialFile::update(const std::function<QString(CredentialSet &, const Sealer &)> &change,
                               Reading *after) const
{
    QLockFile lock(lock_path(path_));
    Reading now;
    if (QString error = read_locked(lock, &now); !error.isEmpty())
        return error;
    // Writing here would put this key's check over passwords sealed with the other key, and they
    // would then no longer be recognised as such.
    if (now.other_key && QFileInfo::exists(path_)) {
        return QStringLiteral("凭据文件 %1 是用另一个密码密钥保存的，本机不能修改它（可用 --import-key 导入那台电脑的密钥）")
            .arg(QFileInfo(path_).fileName());
    }
    // A new file has no salt yet and gets one here. A salt of the right size is kept, because the
    // passwords that the change leaves alone were sealed with it.
    if (now.salt.size() != TeamCipher::kSaltSize)
        now.salt = TeamCipher::random_salt();
    const TeamCipher cipher(codec_->key(), now.salt);
    if (!cipher.valid())
        return QStringLiteral("无法加密凭据的密码");
    // The sealer returns "" both for an empty password and for a failure, so this flag tells them
    // apart. Once set it stays set, and one failed seal stops the whole write even if `change`
    // ignores it.
    bool sealing_failed = false;
    const Sealer seal = [&](const QString &id, const QString &password) {
        if (password.isEmpty())
            return QString();
        QString sealed = cipher.seal(password, binding_of(id));
        sealing_failed |= sealed.isEmpty();
        return sealed;
    };
    // Runs while the lock is held, so `change` must not call update() or reseal_under() for the
    // same file: they would find the lock taken.
    if (const QString refused = change(now.credentials, seal); !refused.isEmpty())
        return refused;
    if (sealing_failed)
        return QStringLiteral("无法加密凭据的密码");
    if (const QString error = write_file_atomically(path_, credential_file_text(now.credentials, now.salt, cipher.key_check()));
        !error.isEmpty())
        return error;
    now.other_key = false;
    if (after)
        *after = std::move(now);
    return {};
}

// `salt` must come from the same Reading as the credential, since reseal_under gives the file a
// new one.
std::optional<QString> CredentialFile::password(const NamedCredential &credential, const QByteArray &salt) const
{
    if (credential.sealed_password.isEmpty())
        return QString();
    const TeamCipher cipher(codec_->key(), salt);
    return cipher.open(credential.sealed_password, binding_of(credential.id));
}

// The codec must still hold the old key when this runs, because the passwords are opened with it.
// Under the new key the key check would not match, and the file would be left as it is.
QString CredentialFile::reseal_under(const QByteArray &new_key) const
{
    QLockFile lock(lock_path(path_));
    Reading now;
    if (QString error = read_locked(lock, &now); !error.isEmpty())
        return error;
    if (now.other_key || now.credentials.isEmpty())
        return {};
    // Kept apart from `now.salt`, which is still needed to open the old passwords in the loop
    // below.
    const QByteArray salt = TeamCipher::random_salt();
    const TeamCipher cipher(new_key, salt);
    if (!cipher.valid())
        return QStringLiteral("无法加密凭据的密码");
    // Goes through a copy of the list, because set_sealed_password changes the set during the
    // loop.
    for (const NamedCredential &c : QList<NamedCredential>(now.credentials.all())) {
        // One that does not open under the old key either stays unusable: dropped.
        const QString plain = password(c, now.salt).value_or(QString());
        const QString sealed = plain.isEmpty() ? QString() : cipher.seal(plain, binding_of(c.id));
        if (!plain.isEmpty() && sealed.isEmpty())
            return QStringLiteral("无法加密凭据的密码");
        now.credentials.set_sealed_password(c.id, sealed);
    }
    return write_file_atomically(path_, credential_file_text(now.credentials, salt, cipher.key_check()));
}
