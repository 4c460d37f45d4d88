#include "core/store/team_key_rotation.h"

#include "core/store/config_file.h"
#include "core/store/credential_file.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_list.h"

#include <QDir>

#include <algorithm>

namespace {

// The list file's passwords written with the old key, encoded with the new.
// `left`: some are still under the old key.
QString reencode_list_file(const QString &path, const PasswordCodec &old_codec, const PasswordCodec &new_codec,
                           bool *left)
{
    *left = true;
    const QString name = QDir::toNativeSeparators(path);
    ParseResult read = read_config_file(path);
    ConfigData &data = read.data;
    const bool has_passwords = std::any_of(data.servers.cbegin(), data.servers.cend(),
                                           [](const ServerRecord &r) { return !r.encoded_password.isEmpty(); });
    if (!has_passwords || written_with_another_key(data, old_codec)) {
        *left = false;
        return {}; // nothing of the old key's in it
    }
    // Rewritten only whole: a line it could not read would be lost.
    if (!read.error.isEmpty() || read.partial || data.short_lines > 0)
        return QStringLiteral("本地列表 %1 有读不出的行，没有改写：其中的密码仍是旧密钥保存的（旧密钥的备份可以读出）").arg(name);
    if (const QString refused = refusal_to_write(path); !refused.isEmpty())
        return QStringLiteral("本地列表 %1 没有改写（%2）：其中的密码仍是旧密钥保存的").arg(name, refused);
    decode_passwords(data.servers, old_codec);
    const QString error = write_file_atomically(path, serialize_config(data.servers, data.custom_groups, new_codec),
                                                Readers::AsBefore);
    if (!error.isEmpty())
        return QStringLiteral("无法改写本地列表 %1（%2）：其中的密码仍是旧密钥保存的").arg(name, error);
    *left = false;
    return QStringLiteral("本地列表 %1 中的密码已改用新密钥保存").arg(name);
}

} // namespace

TeamKeyRotation rotate_team_key(const TeamListAddress &address, const QString &database_password,
                                const QByteArray &old_key, const QString &list_file, const PersonalLogins *personal)
{
    TeamKeyRotation rotation;
    // The new key could not take its place: the variable would win.
    if (!qEnvironmentVariableIsEmpty(kSecretEnvVar)) {
        rotation.error = QStringLiteral("密码密钥来自环境变量 %1，无法更换；请先取消这个变量").arg(QLatin1String(kSecretEnvVar));
        return rotation;
    }
    const PasswordCodec old_codec(old_key);
    const PasswordCodec new_codec(generate_secret());
    // Kept before the list is sealed under it, and the old one kept too:
    // whatever fails after, no password is left under a key nobody has.
    if (QString error = keep_old_enc_secret(old_key, &rotation.old_key); !error.isEmpty()) {
        rotation.error = QStringLiteral("无法备份旧密钥（%1）").arg(error);
        return rotation;
    }
    if (QString error = keep_enc_secret(new_codec.key(), &rotation.kept_where); !error.isEmpty()) {
        rotation.error = error;
        return rotation;
    }
    if (QString error = TeamList::rotate_key(address, database_password, old_codec, new_codec, &rotation.dropped);
        !error.isEmpty()) {
        // Nothing changed: the old key stays the key, and needs no backup.
        if (keep_enc_secret(old_key).isEmpty()) {
            forget_old_enc_secret(rotation.old_key);
            rotation.error = error;
            return rotation;
        }
        // It must reach the user somehow: a file they can import.
        QString file;
        if (rotation.old_key.file.isEmpty() && back_up_enc_secret(old_key, &file).isEmpty())
            forget_old_enc_secret(rotation.old_key);
        rotation.error = QStringLiteral("%1；本机已保存的密钥无法改回旧密钥，旧密钥在 %2，请用 --import-key --force 导入")
                             .arg(error, QDir::toNativeSeparators(file.isEmpty() ? rotation.old_key.file : file));
        return rotation;
    }
    rotation.new_key = new_codec.key();
    bool left = false;
    if (!list_file.isEmpty()) {
        rotation.file_note = reencode_list_file(list_file, old_codec, new_codec, &left);
        const CredentialFile credentials(CredentialFile::path_beside(list_file),
                                         std::make_shared<const PasswordCodec>(old_key));
        if (const QString error = credentials.reseal_under(new_codec.key()); !error.isEmpty()) {
            left = true;
            rotation.file_note += QStringLiteral("%1凭据文件没有改写（%2）：其中的密码仍是旧密钥保存的")
                                      .arg(rotation.file_note.isEmpty() ? QString() : QStringLiteral("\n"), error);
        }
    }
    // This user's own logins, where the settings file keeps them sealed.
    const PersonalLogins kept_here(old_key);
    if (const int failed = (personal ? *personal : kept_here).reseal_under(new_codec.key()); failed > 0) {
        left = true;
        rotation.file_note += QStringLiteral("%1%2 个个人凭据的账号和密码没能改用新密钥保存，下次连接时将询问")
                                  .arg(rotation.file_note.isEmpty() ? QString() : QStringLiteral("\n"))
                                  .arg(failed);
    }
    // Nothing here is under the old key any more: it goes.
    rotation.old_key_kept = left;
    if (!left)
        forget_old_enc_secret(rotation.old_key);
    return rotation;
}

QString rotation_report(const TeamListAddress &address, const TeamKeyRotation &rotation)
{
    QString text = QStringLiteral("团队密钥已更换：团队列表 %1 中的密码已改用新密钥加密，新密钥保存在%2。\n")
                       .arg(address.short_text(), rotation.kept_where);
    text += rotation.old_key_kept
                ? QStringLiteral("旧密钥仍保存在%1：本机还有用它保存的密码（见下）。\n").arg(rotation.old_key.where)
                : QStringLiteral("本机已没有用旧密钥保存的密码，旧密钥已删除。\n");
    if (rotation.dropped > 0)
        text += QStringLiteral("有 %1 个密码用旧密钥也解不开（服务器在保存密码后被改指他处，或密码被改动），已清除。\n")
                    .arg(rotation.dropped);
    if (!rotation.file_note.isEmpty())
        text += rotation.file_note + QStringLiteral("。\n");
    text += QStringLiteral("请用 --export-key 写出新密钥，交给团队中仍在的成员，由他们用 --import-key 导入；"
                           "在此之前他们的程序会提示“团队密钥已更换，请导入新密钥”。\n");
    return text;
}
