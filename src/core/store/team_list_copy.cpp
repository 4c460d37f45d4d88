#include "core/store/team_list_copy.h"

#include "core/store/config_file.h"
#include "core/store/regular_file.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QStandardPaths>

namespace {

constexpr char kMagic[] = "rsm team list copy";
constexpr qint32 kFormat = 1;
// Far beyond any list, short of what a damaged count would make us allocate.
constexpr qint64 kMostRows = 20'000'000;

void write_record(QDataStream &out, const StoredRow &row)
{
    const ServerRecord &r = row.record;
    out << row.id << row.version << r.ip << r.port << r.username << r.encoded_password << r.remark << r.group
        << r.settings;
}

void read_record(QDataStream &in, StoredRow &row)
{
    ServerRecord &r = row.record;
    in >> row.id >> row.version >> r.ip >> r.port >> r.username >> r.encoded_password >> r.remark >> r.group
        >> r.settings;
}

} // namespace

namespace team_list_copy {

QString path(const QString &folder, const TeamListAddress &address)
{
    // The address names a list, not a password: hashed, it makes a name
    // that any file system takes.
    const QByteArray name = QCryptographicHash::hash(address.short_text().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(folder).filePath(QString::fromLatin1(name.left(32)) + QStringLiteral(".teamcopy"));
}

QString default_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("team-lists"));
}

QString write(const QString &path, const TeamListCopy &copy)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out.writeRawData(kMagic, int(sizeof kMagic));
        out << kFormat << copy.identity << copy.last_seq << copy.key_check.has_value()
            << copy.key_check.value_or(QString()) << copy.groups << copy.read_at << qint64(copy.rows.size());
        for (const StoredRow &row : copy.rows)
            write_record(out, row);
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("无法建立文件夹 %1").arg(QDir::toNativeSeparators(folder));
    // Only its owner may list what lists this user has.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return write_file_atomically(path, bytes, Readers::OwnerOnly);
}

std::optional<TeamListCopy> read(const QString &path, QString *error)
{
    RegularFile opened = open_regular_file(path);
    if (!opened.exists)
        return std::nullopt;
    const auto damaged = [&](const QString &why) {
        *error = QStringLiteral("无法读取团队列表在本机的副本 %1：%2").arg(QDir::toNativeSeparators(path), why);
        return std::nullopt;
    };
    if (!opened.file)
        return damaged(opened.error);
    QDataStream in(opened.file.get());
    in.setVersion(QDataStream::Qt_6_0);
    char magic[sizeof kMagic] = {};
    qint32 format = 0;
    if (in.readRawData(magic, int(sizeof magic)) != int(sizeof magic) || memcmp(magic, kMagic, sizeof magic) != 0)
        return damaged(QStringLiteral("不是本程序的副本文件"));
    in >> format;
    if (format != kFormat)
        return damaged(QStringLiteral("由其他版本的本程序写入（格式 %1）").arg(format));
    TeamListCopy copy;
    bool has_check = false;
    QString check;
    qint64 count = 0;
    in >> copy.identity >> copy.last_seq >> has_check >> check >> copy.groups >> copy.read_at >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > kMostRows)
        return damaged(QStringLiteral("文件已损坏"));
    if (has_check)
        copy.key_check = check;
    copy.rows.reserve(qsizetype(std::min<qint64>(count, opened.size / 16 + 1)));
    for (qint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        StoredRow row;
        read_record(in, row);
        copy.rows.append(std::move(row));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return damaged(QStringLiteral("文件已损坏"));
    return copy;
}

} // namespace team_list_copy
