#include "core/store/team_list_copy.h"

#include "core/store/config_file.h"
#include "core/store/large_pages.h"
#include "core/store/regular_file.h"
#include "core/store/team_cipher.h"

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
// 5: sealed whole after the format number; the credentials' binding, the
//    rows' bindings and authors.
constexpr qint32 kFormat = 5;
constexpr char kSealPurpose[] = "remote-server-manager team list copy AES-256-GCM v1";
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

QString write(const QString &path, const TeamListCopy &copy, QByteArrayView key)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        Q_ASSERT(copy.numbers.size() == copy.records.size());
        const QByteArray numbers = row_numbers(copy.numbers);
        const QByteArray text = rows_text(copy.records);
        // The authors by the index of their role, beside each row's id.
        QStringList roles;
        QList<std::pair<qint64, std::pair<qint32, QDateTime>>> authors;
        authors.reserve(copy.authors.size());
        for (auto it = copy.authors.cbegin(); it != copy.authors.cend(); ++it) {
            qsizetype role = roles.indexOf(it.value().role);
            if (role < 0) {
                role = roles.size();
                roles.append(it.value().role);
            }
            authors.append({it.key(), {qint32(role), it.value().at}});
        }
        out << copy.identity << copy.last_seq << copy.key_check.has_value() << copy.key_check.value_or(QString())
            << copy.salt << copy.credentials << copy.credentials_mac << copy.binds << copy.groups << copy.read_at
            << QList<qint64>(copy.unbound.cbegin(), copy.unbound.cend()) << roles << qint64(authors.size());
        for (const auto &[row, author] : std::as_const(authors))
            out << row << author.first << author.second;
        out << qint64(copy.records.size()) << qint64(text.size());
        // Raw, after the header: read in place, without a copy.
        out.writeRawData(numbers.constData(), int(numbers.size()));
        out.writeRawData(text.constData(), int(text.size()));
    }
    const QByteArray salt = TeamCipher::random_salt();
    QByteArray bytes(kMagic, int(sizeof kMagic));
    bytes += QByteArray::number(kFormat) + '\n' + salt;
    const QByteArray sealed = seal_bytes(key, salt, kSealPurpose, body, QByteArray(bytes + QFileInfo(path).fileName().toUtf8()));
    if (sealed.isEmpty() || salt.isEmpty())
        return QStringLiteral("无法加密团队列表在本机的副本");
    bytes += sealed;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("无法建立文件夹 %1").arg(QDir::toNativeSeparators(folder));
    // Only its owner may list what lists this user has.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return write_file_atomically(path, bytes, Readers::OwnerOnly);
}

std::optional<TeamListCopy> read(const QString &path, QByteArrayView key, QString *error)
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
    QByteArray file_bytes(opened.size, Qt::Uninitialized);
    file_bytes.truncate(std::max<qint64>(opened.file->read(file_bytes.data(), file_bytes.size()), 0));
    opened.file.reset();
    const QByteArray magic(kMagic, int(sizeof kMagic));
    if (!file_bytes.startsWith(magic))
        return damaged(QStringLiteral("不是本程序的副本文件"));
    const qsizetype line_end = file_bytes.indexOf('\n', magic.size());
    bool is_number = false;
    const int format = line_end < 0 ? 0 : file_bytes.mid(magic.size(), line_end - magic.size()).toInt(&is_number);
    // Older formats were not sealed: read whole from the database instead.
    if (!is_number || format != kFormat)
        return damaged(QStringLiteral("由其他版本的本程序写入"));
    const qsizetype sealed_at = line_end + 1 + TeamCipher::kSaltSize;
    if (file_bytes.size() < sealed_at)
        return damaged(QStringLiteral("文件已损坏"));
    std::optional<QByteArray> body =
        open_bytes(key, QByteArrayView(file_bytes).sliced(line_end + 1, TeamCipher::kSaltSize), kSealPurpose,
                   QByteArrayView(file_bytes).sliced(sealed_at),
                   QByteArray(file_bytes.left(sealed_at) + QFileInfo(path).fileName().toUtf8()));
    file_bytes.clear();
    if (!body)
        return damaged(QStringLiteral("文件已被改动，或是用另一个密码密钥写入的"));
    const QByteArray &bytes = *body;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    TeamListCopy copy;
    bool has_check = false;
    QString check;
    qint64 count = 0;
    qint64 text_size = 0;
    QList<qint64> unbound;
    QStringList roles;
    qint64 author_count = 0;
    in >> copy.identity >> copy.last_seq >> has_check >> check >> copy.salt >> copy.credentials >> copy.credentials_mac
        >> copy.binds >> copy.groups >> copy.read_at >> unbound >> roles >> author_count;
    if (in.status() != QDataStream::Ok || author_count < 0 || author_count > kMostRows)
        return damaged(QStringLiteral("文件已损坏"));
    copy.unbound = QSet<qint64>(unbound.cbegin(), unbound.cend());
    copy.authors.reserve(author_count);
    for (qint64 i = 0; i < author_count && in.status() == QDataStream::Ok; ++i) {
        qint64 row = 0;
        qint32 role = 0;
        QDateTime at;
        in >> row >> role >> at;
        copy.authors.insert(row, RowAuthor{roles.value(role), at});
    }
    in >> count >> text_size;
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
