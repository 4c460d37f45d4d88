#include "core/store/key_exchange.h"

#include "core/store/config_file.h"
#include "core/store/password_codec.h"
#include "core/store/secret_setting.h"
#include "core/store/team_list.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// What an exported key is: one line of printable ASCII without blanks, no
// shorter than a key this program makes.
bool looks_like_a_key(const QByteArray &key)
{
    return key.size() >= 16 && key.size() <= 4096
        && std::all_of(key.cbegin(), key.cend(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

QString export_key_file(const QString &path, const QByteArray &key, bool force)
{
    // Typed instead of an import on the second computer, it would destroy
    // the key brought along.
    if (QFileInfo::exists(path) && !force)
        return QStringLiteral("%1 已存在，未覆盖（确要覆盖时加 --force）").arg(QDir::toNativeSeparators(path));
    if (const QString refusal = refusal_to_write(path); !refusal.isEmpty())
        return refusal;
    return write_file_atomically(path, key + '\n');
}

std::optional<QByteArray> read_key_file(const QString &path, const QString &list_file,
                                        const std::optional<TeamListAddress> &team, const QString &team_password,
                                        QString *error)
{
    FileBytes read = read_file_bytes(path);
    if (read.error.isEmpty() && !read.exists) {
        *error = QStringLiteral("文件 %1 不存在").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    QByteArray key = read.bytes.trimmed();
    if (!read.error.isEmpty() || !looks_like_a_key(key)) {
        *error = QStringLiteral("%1 不是 --export-key 或“导出密钥…”写出的密钥文件%2")
                     .arg(QDir::toNativeSeparators(path),
                          read.error.isEmpty() ? QStringLiteral("（应为一行至少 16 个字母、数字或符号）")
                                               : u'（' + read.error + u'）');
        return std::nullopt;
    }
    // A key that does not open the list's passwords would only hide them.
    const ParseResult list = read_config_file(list_file);
    if (written_with_another_key(list.data, PasswordCodec(key))) {
        *error = QStringLiteral("此密钥不是保存 %1 时的密钥（密钥校验不符），未导入").arg(QFileInfo(list_file).fileName());
        return std::nullopt;
    }
    // The same for the team's list: its key check is in the database.
    if (team) {
        bool matches = true;
        if (const QString failed = TeamList::key_matches(*team, team_password, PasswordCodec(key), &matches);
            !failed.isEmpty()) {
            *error = QStringLiteral("无法核对团队列表的密钥（%1），未导入").arg(failed);
            return std::nullopt;
        }
        if (!matches) {
            *error = QStringLiteral("此密钥不是团队列表 %1 的密钥（密钥校验不符），未导入").arg(team->short_text());
            return std::nullopt;
        }
    }
    return key;
}

QString keep_imported_key(const QByteArray &key, bool force, QString *where, QString *backup, bool *needs_force)
{
    *needs_force = false;
    // Replacing another key hides every password saved under it: only when
    // asked to, and never without keeping the old one.
    const std::optional<QByteArray> old_key = kept_enc_secret();
    if (old_key && *old_key != key) {
        if (!force) {
            *needs_force = true;
            return QStringLiteral("本机已保存另一个密码密钥，替换后用它保存的密码将无法读取，未导入。"
                                  "确要替换时加 --force（旧密钥会备份到仅本用户可读的文件）");
        }
        if (const QString error = back_up_enc_secret(*old_key, backup); !error.isEmpty())
            return QStringLiteral("无法备份旧密钥（%1），未导入").arg(error);
    }
    return keep_enc_secret(key, where);
}
