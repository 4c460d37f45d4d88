#include "core/store/team_list_copy.h"

#include "core/store/config_file.h"
#include "core/store/large_pages.h"
#include "core/store/regular_file.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QtEndian>

#include <cstring>
#include <QDir>
#include <QStandardPaths>

namespace {

constexpr char kMagic[] = "rsm team list copy";
// 2: the rows as list file lines, read by the list file's parser.
// 3: the salt of the list's cipher after its key check.
// 4: the named credentials after the salt.
constexpr qint32 kFormat = 4;
// Far beyond any list, short of what a damaged count would make us allocate.
constexpr qint64 kMostRows = 20'000'000;
// Past this the opening reads the whole list from the database instead.
constexpr qint64 kMostBytes = 4LL * 1024 * 1024 * 1024;

// The rows as lines of the list file (the parser that reads a list of
// 100,000 fastest then reads them), every field escaped: the database may
// hold any text. The status is not kept.
QByteArray rows_text(const QList<ServerRecord> &records)
{
    using namespace config_format;
    QString text;
    text.reserve(records.size() * 96);
    for (const ServerRecord &r : records) {
        text += escape_first_field(r.ip) + u'|' + escape_field(r.port) + u'|' + escape_field(r.username) + u'|'
              + escape_field(r.encoded_password) + u"||" + escape_field(r.remark) + u'|' + escape_field(r.group)
              + u'|' + escape_settings_field(r.settings) + u'\n';
    }
    return text.toUtf8();
}

QByteArray row_numbers(const QList<RowNumbers> &rows)
{
    QByteArray numbers;
    numbers.reserve(rows.size() * 16);
    for (const RowNumbers &row : rows) {
        const qint64 pair[2] = {qToLittleEndian(row.id), qToLittleEndian(row.version)};
        numbers.append(reinterpret_cast<const char *>(pair), sizeof pair);
    }
    return numbers;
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
        Q_ASSERT(copy.numbers.size() == copy.records.size());
        const QByteArray numbers = row_numbers(copy.numbers);
        const QByteArray text = rows_text(copy.records);
        out << kFormat << copy.identity << copy.last_seq << copy.key_check.has_value()
            << copy.key_check.value_or(QString()) << copy.salt << copy.credentials << copy.groups << copy.read_at << qint64(copy.records.size())
            << qint64(text.size());
        // Raw, after the header: read in place, without a copy.
        out.writeRawData(numbers.constData(), int(numbers.size()));
        out.writeRawData(text.constData(), int(text.size()));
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
    if (opened.size > kMostBytes)
        return damaged(QStringLiteral("文件过大"));
    // In one read into a buffer of the file's size (readAll grows its buffer
    // step by step, three times as slow at 10 MB); a short read shows as
    // damage below.
    QByteArray bytes(opened.size, Qt::Uninitialized);
    prefer_large_pages(bytes.data(), bytes.size());
    bytes.truncate(std::max<qint64>(opened.file->read(bytes.data(), bytes.size()), 0));
    opened.file.reset();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    char magic[sizeof kMagic] = {};
    qint32 format = 0;
    if (in.readRawData(magic, int(sizeof magic)) != int(sizeof magic) || memcmp(magic, kMagic, sizeof magic) != 0)
        return damaged(QStringLiteral("不是本程序的副本文件"));
    in >> format;
    if (format > kFormat || format < 2)
        return damaged(QStringLiteral("由其他版本的本程序写入（格式 %1）").arg(format));
    TeamListCopy copy;
    bool has_check = false;
    QString check;
    qint64 count = 0;
    qint64 text_size = 0;
    in >> copy.identity >> copy.last_seq >> has_check >> check;
    if (format >= 3)
        in >> copy.salt;
    if (format >= 4)
        in >> copy.credentials;
    in >> copy.groups >> copy.read_at >> count >> text_size;
    const qint64 header = in.device() ? in.device()->pos() : 0;
    if (in.status() != QDataStream::Ok || count < 0 || count > kMostRows || text_size < 0
        || text_size > bytes.size() || header + count * 16 + text_size != bytes.size())
        return damaged(QStringLiteral("文件已损坏"));
    if (has_check)
        copy.key_check = check;
    const char *number = bytes.constData() + header;
    const QByteArray text = QByteArray::fromRawData(number + count * 16, text_size);
    // Kept for the process, as the list file is at start: the fields are
    // views into one text, not 100,000 × 9 allocations.
    ParseResult parsed = parse_config(text, TextStorage::KeptForProcess);
    QList<ServerRecord> &servers = parsed.data.servers;
    if (!parsed.error.isEmpty() || parsed.data.short_lines > 0 || servers.size() != count)
        return damaged(QStringLiteral("文件已损坏"));
    copy.numbers.resize(count);
    RowNumbers *numbers = copy.numbers.data();
    ServerRecord *records = servers.data();
    for (qsizetype i = 0; i < count; ++i) {
        qint64 pair[2];
        memcpy(pair, number + i * 16, sizeof pair);
        numbers[i] = RowNumbers{qFromLittleEndian(pair[0]), qFromLittleEndian(pair[1])};
        ServerRecord &record = records[i];
        record.status = ServerStatus::Unchecked;
        // The list file's parser keeps these two as written.
        if (record.encoded_password.contains(u'%'))
            record.encoded_password = config_format::unescape(record.encoded_password);
        if (record.settings.contains(u'%'))
            record.settings = config_format::unescape(record.settings);
    }
    copy.records = std::move(servers);
    return copy;
}

} // namespace team_list_copy
