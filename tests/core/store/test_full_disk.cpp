/*
 * Fills a tiny in-memory disk and checks that saving to it fails with the disk-full message while
 * the previous file keeps its exact bytes. The tests put their starting files down first, then
 * call fill_disk(), then attempt the write; in the other order the starting files would not fit.
 * The atomic writer, the credentials file and the team list copy are called directly, while import
 * and key export go through the console command inside this process. The tests share the one
 * mounted disk, which is emptied between them.
 */
#include "app/command_line.h"
#include "core/store/config_file.h"
#include "core/store/credential_file.h"
#include "core/store/password_codec.h"
#include "core/store/team_list_copy.h"
#include "support/test_workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>

// Writes on a full disk: the old file stays whole and the failure is said.
// Runs in a mount namespace of its own (CTest starts it under `unshare -rm`)
// on a 64 KB tmpfs.
class TestFullDisk final : public QObject
{
    Q_OBJECT

    QTemporaryDir mount_point_;
    // Empty until initTestCase() has mounted the disk; on_disk() builds its paths from it.
    QString disk_;

    QString on_disk(const QString &name) const { return QDir(disk_).filePath(name); }

    // The flush matters: a small write only reaches the buffer, so a lack of room would otherwise
    // go unnoticed here. A failed check returns from this helper alone, and the calling test runs
    // on.
    static void put(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush());
    }

    // The marker keeps an unreadable or absent file from comparing equal to an empty one.
    static QByteArray bytes_of(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Leaves one page free: room for a lock file, not for a list.
    void fill_disk()
    {
        // Reserves the page before the filler takes the rest. Unbuffered writes make the loop see
        // the first short or failed write at once.
        put(on_disk(QStringLiteral("room")), QByteArray(4096, 'r'));
        QFile filler(on_disk(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
        // Removed only now that the filler has hit the limit; any earlier and the filler would
        // have taken this page too.
        QFile::remove(on_disk(QStringLiteral("room")));
    }

    void free_disk() { QFile::remove(on_disk(QStringLiteral("filler"))); }

    struct Run
    {
        int status = 0;
        QString out;
        QString err;
    };

    // Output is collected as bytes and decoded once at the end, so a multi-byte character split
    // between two writes still comes out whole.
    static Run run(TestWorkspace &ws, const QString &list, const QStringList &arguments)
    {
        CommandLineContext context;
        context.config_file = list;
        context.enc_secret = kTestSecret;
        context.launch.client_search_paths = {ws.bin_dir()};
        context.name_resolver = test_names();
        QByteArray out, err;
        context.write_out = [&](QByteArrayView bytes) { out += bytes; };
        context.write_err = [&](QByteArrayView bytes) { err += bytes; };
        Run result;
        // The first element stands where argv[0] would; the command's own arguments follow it.
        result.status = run_console_command(QStringList{"remote-server-manager"} + arguments, context);
        result.out = QString::fromUtf8(out);
        result.err = QString::fromUtf8(err);
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(mount_point_.isValid());
        disk_ = mount_point_.path();
        // 64 KB is sixteen pages of 4096 bytes, so the filler needs few writes. Mounting takes
        // privileges that the separate namespace grants.
        QVERIFY2(::mount("tmpfs", QFile::encodeName(disk_).constData(), "tmpfs", 0, "size=64k") == 0,
                 "cannot mount a tmpfs: run under unshare -rm");
    }

    // Unmounts before mount_point_ is destroyed, since a directory cannot be removed while
    // something is mounted on it.
    void cleanupTestCase() { ::umount(QFile::encodeName(disk_).constData()); }

    // Runs after every test and every data row, also failed ones, so a leftover filler or hidden
    // file never shrinks the next one's disk.
    void cleanup()
    {
        const QStringList left = QDir(disk_).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : left)
            QFile::remove(on_disk(name));
    }

    void a_write_that_does_not_fit_keeps_the_old_file_data()
    {
        QTest::addColumn<int>("old_size");
        QTest::addColumn<int>("new_size");
        // Below Qt's 16 KB write buffer a write only fills the buffer; one
        // page is free.
        QTest::newRow("small file, no old one") << 0 << 6000;
        // 9000 bytes need three pages of 4096 and one is free.
        QTest::newRow("small file over a small one") << 300 << 9000;
        // 20000 bytes exceed the 16384-byte buffer, so the disk can refuse during the write itself
        // and not only at the flush.
        QTest::newRow("above the buffer") << 4000 << 20000;
    }

    void a_write_that_does_not_fit_keeps_the_old_file()
    {
        QFETCH(int, old_size);
        QFETCH(int, new_size);
        const QString path = on_disk(QStringLiteral("server_config.txt"));
        const QByteArray old_bytes(old_size, 'o');
        if (old_size > 0)
            put(path, old_bytes);
        fill_disk();

        const QString error = write_file_atomically(path, QByteArray(new_size, 'n'));
        QVERIFY2(error.contains(QStringLiteral("磁盘已满")), qPrintable(error));
        if (old_size > 0)
            QCOMPARE(bytes_of(path), old_bytes);
        else
            QVERIFY(!QFile::exists(path));
        // The filler and the old list make two files; without an old list only the filler remains.
        QCOMPARE(QDir(disk_).entryList(QDir::Files).size(), old_size > 0 ? 2 : 1); // no temporary left

        free_disk();
        // The same call succeeds once there is room, so the failed attempt left nothing behind
        // that blocks a later save.
        QCOMPARE(write_file_atomically(path, QByteArray(new_size, 'n')), QString());
        QCOMPARE(bytes_of(path), QByteArray(new_size, 'n'));
    }

    void an_import_into_a_full_disk_fails_and_keeps_the_list()
    {
        TestWorkspace ws;
        const QString list = on_disk(QStringLiteral("server_config.txt"));
        const PasswordCodec codec(kTestSecret);
        const QByteArray before = "#GROUPS|生产\n127.0.0.1|3389|administrator|" + codec.encrypt_password("first").toUtf8()
                                  + "|在线|主库|生产\n";
        put(list, before);
        QByteArray csv = "IP地址,端口,用户名,密码,状态,备注,分组\n";
        for (int i = 1; i <= 30; ++i)
            csv += QStringLiteral("127.0.1.%1,3389,ops,pw%1,未检测,第 %1 台,生产\n").arg(i).toUtf8();
        ws.write_file(QStringLiteral("servers.csv"), csv);
        fill_disk();

        const Run result = run(ws, list, {QStringLiteral("--import"), ws.file_path(QStringLiteral("servers.csv"))});
        QVERIFY2(result.status != 0, qPrintable(result.out));
        QVERIFY2(result.err.contains(QStringLiteral("磁盘已满")), qPrintable(result.err));
        QVERIFY2(!result.out.contains(QStringLiteral("已添加")), qPrintable(result.out));
        QCOMPARE(bytes_of(list), before);
    }

    void an_exported_key_is_whole_or_not_there()
    {
        TestWorkspace ws;
        const QString key_file = on_disk(QStringLiteral("key.txt"));
        fill_disk();
        // No room at all.
        QFile last(on_disk(QStringLiteral("last")));
        QVERIFY(last.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // A key could fit in the page fill_disk() leaves, so single bytes use that up as well. An
        // empty file could still be created, hence the check below that none exists.
        while (last.write("x", 1) == 1) {
        }

        const Run result = run(ws, ws.file_path(QStringLiteral("server_config.txt")),
                               {QStringLiteral("--export-key"), key_file});
        QVERIFY(result.status != 0);
        QVERIFY2(result.err.contains(QStringLiteral("磁盘已满")), qPrintable(result.err));
        QVERIFY(!result.out.contains(QStringLiteral("已写入")));
        QVERIFY(!QFile::exists(key_file));
    }

    void the_credentials_file_and_the_team_lists_copy_stay_whole()
    {
        const auto codec = std::make_shared<const PasswordCodec>(kTestSecret);
        const CredentialFile credentials(on_disk(QStringLiteral("server_config.credentials")), codec);
        const auto add = [](const QString &name) {
            // Captures the name by value because this lambda outlives the call that made it. The
            // password is sealed for the same id the credential carries; an empty string returned
            // means no error.
            return [name](CredentialSet &set, const CredentialFile::Sealer &seal) {
                NamedCredential credential;
                credential.id = name;
                credential.name = name;
                credential.account = QStringLiteral("ops");
                credential.sealed_password = seal(name, QStringLiteral("secret"));
                set.add(credential);
                return QString();
            };
        };
        QCOMPARE(credentials.update(add(QStringLiteral("域账号"))), QString());
        const QByteArray credentials_before = bytes_of(credentials.path());

        const QString copy_path = on_disk(QStringLiteral("team.copy"));
        TeamListCopy copy;
        copy.identity = QStringLiteral("1:2");
        copy.groups = {QStringLiteral("生产")};
        copy.numbers = {{1, 1}};
        copy.records = {ServerRecord{QStringLiteral("127.0.0.1"), QStringLiteral("3389"), QStringLiteral("ops"), {},
                                     ServerStatus::Unchecked, QStringLiteral("r"), QStringLiteral("生产")}};
        QCOMPARE(team_list_copy::write(copy_path, copy, kTestSecret), QString());
        const QByteArray copy_before = bytes_of(copy_path);
        fill_disk();

        const QString credential_error = credentials.update(add(QStringLiteral("第二个")));
        QVERIFY2(credential_error.contains(QStringLiteral("磁盘已满")), qPrintable(credential_error));
        QCOMPARE(bytes_of(credentials.path()), credentials_before);
        QCOMPARE(credentials.read().credentials.all().size(), 1);

        copy.records.append(copy.records.first());
        copy.records.last().ip = QStringLiteral("127.0.0.2");
        // Keeps numbers the same length as records, which has just grown to two.
        copy.numbers.append({2, 1});
        // In UTF-8 these names alone come to 9890 bytes, well over the one free page.
        for (int i = 0; i < 1000; ++i)
            copy.groups.append(QStringLiteral("分组 %1").arg(i));
        const QString copy_error = team_list_copy::write(copy_path, copy, kTestSecret);
        QVERIFY2(copy_error.contains(QStringLiteral("磁盘已满")), qPrintable(copy_error));
        QCOMPARE(bytes_of(copy_path), copy_before);
    }
};

QTEST_MAIN(TestFullDisk)
#include "test_full_disk.moc"
