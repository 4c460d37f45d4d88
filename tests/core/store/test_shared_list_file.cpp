#include "core/store/password_codec.h"
#include "core/store/shared_list_file.h"

#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <future>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Two copies of the list on one file, in one process: each a book and its
// file, as two windows have them; the test plays the other writers too.
class TestSharedListFile final : public QObject
{
    Q_OBJECT

    struct Copy
    {
        explicit Copy(const QString &path, const QByteArray &key = QByteArrayLiteral("TestSecretKey123456"))
            : codec(std::make_shared<PasswordCodec>(key)),
              book([this](QStringView encoded) { return codec->decrypt_password(encoded); }),
              file(path, &book, codec)
        {
            const ParseResult loaded = file.load();
            if (!loaded.error.isEmpty())
                qWarning("load: %s", qPrintable(loaded.error));
        }
        std::shared_ptr<PasswordCodec> codec;
        ServerBook book;
        SharedListFile file;
    };

    static ServerRecord server(const QString &ip, const QString &remark = QStringLiteral("r"))
    {
        return ServerRecord{ip, QStringLiteral("3389"), QStringLiteral("u"), QStringLiteral("pw"), ServerStatus::Unchecked,
                            remark, group_name::fallback, {}};
    }

    // "ip remark" of each record, in list order.
    static QStringList shown(const ServerBook &book)
    {
        QStringList out;
        for (const ServerRecord &r : book.records())
            out.append(r.ip + u' ' + r.remark);
        return out;
    }

    static QStringList in_file(const QString &path)
    {
        ServerBook book;
        SharedListFile file(path, &book, nullptr);
        file.load();
        return shown(book);
    }

    static QByteArray read_bytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QVERIFY(write_file_atomically(path, bytes).isEmpty());
    }

    static ServerBook::RecordId id_of(const ServerBook &book, const QString &ip)
    {
        for (qsizetype i = 0; i < book.size(); ++i) {
            if (book.at(i).ip == ip)
                return book.id_at(i);
        }
        return 0;
    }

    QTemporaryDir dir_;
    QString path_;

private slots:
    void init()
    {
        path_ = dir_.filePath(QStringLiteral("server_config.txt"));
        QFile::remove(path_);
        write(path_, "127.0.0.1|3389|u||未检测|one|默认分组\n127.0.0.2|3389|u||未检测|two|默认分组\n");
    }

    void additions_on_both_sides_are_kept()
    {
        Copy a(path_), b(path_);
        b.book.add(server("127.0.0.41"));
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        a.book.add(server("127.0.0.42"));
        const SharedListFile::SaveResult saved = a.file.save_and_wait();
        QVERIFY(saved.error.isEmpty());
        QVERIFY(saved.merged);
        QCOMPARE(saved.conflicts, 0);
        const QStringList expected{"127.0.0.1 one", "127.0.0.2 two", "127.0.0.42 r", "127.0.0.41 r"};
        QCOMPARE(shown(a.book), expected);
        QCOMPARE(in_file(path_), expected);
        // The password a merge carried over reads back.
        QCOMPARE(a.book.password(id_of(a.book, "127.0.0.41")), QStringLiteral("pw"));
    }

    // A copy with another key finds the list's key check line different,
    // once, when it loads or when another copy's save brings the line;
    // its saves keep the line and the passwords it cannot read, and write
    // none of its own.
    void a_copy_with_another_key_keeps_the_files_passwords()
    {
        Copy a(path_);
        a.book.replace(id_of(a.book, "127.0.0.2"), server("127.0.0.2", "two")); // with a password
        QVERIFY(a.file.save_and_wait().error.isEmpty()); // and so the key check line
        Copy b(path_, QByteArrayLiteral("AnotherKey987654321"));
        QVERIFY(b.file.written_with_another_key());
        QVERIFY(!a.file.written_with_another_key());
        b.book.replace(id_of(b.book, "127.0.0.1"), server("127.0.0.1", "b typed a password"));
        const QByteArray before = read_bytes(path_);
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        const QByteArray after = read_bytes(path_);
        QCOMPARE(after.count(QByteArray("#KEYCHECK|" + a.codec->key_check().toLatin1())), 1);
        // The other server's line is as it was; b's new password is not there.
        const QByteArray other_line = before.mid(before.indexOf("127.0.0.2|"));
        QVERIFY(after.contains(other_line.left(other_line.indexOf('\n'))));
        QVERIFY(after.contains("127.0.0.1|3389|u||"));
        a.file.check_and_wait();
        QCOMPARE(a.book.password(id_of(a.book, "127.0.0.2")), QStringLiteral("pw"));

        // A copy that loaded a list without passwords learns of the other key
        // when a save brings the line.
        write(path_, "127.0.0.5|3389|u||未检测|r|g\n");
        Copy c(path_, QByteArrayLiteral("AnotherKey987654321"));
        QSignalSpy found(&c.file, &SharedListFile::other_key_found);
        QVERIFY(!c.file.written_with_another_key());
        Copy d(path_);
        d.book.replace(id_of(d.book, "127.0.0.5"), server("127.0.0.5", "with a password"));
        QVERIFY(d.file.save_and_wait().error.isEmpty());
        c.file.check_and_wait();
        QCOMPARE(found.size(), 1);
        QVERIFY(c.file.written_with_another_key());
    }

    void an_edit_there_survives_a_delete_here()
    {
        Copy a(path_), b(path_);
        b.book.replace(id_of(b.book, "127.0.0.1"), server("127.0.0.1", "changed by b"));
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        a.book.remove({id_of(a.book, "127.0.0.2")});
        QVERIFY(a.file.save_and_wait().error.isEmpty());
        QCOMPARE(in_file(path_), QStringList{"127.0.0.1 changed by b"});
        QCOMPARE(shown(a.book), in_file(path_));
    }

    void a_field_changed_on_both_sides_is_a_conflict_that_this_copy_wins()
    {
        Copy a(path_), b(path_);
        b.book.replace(id_of(b.book, "127.0.0.1"), server("127.0.0.1", "b"));
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        a.book.replace(id_of(a.book, "127.0.0.1"), server("127.0.0.1", "a"));
        const SharedListFile::SaveResult saved = a.file.save_and_wait();
        QCOMPARE(saved.conflicts, 1);
        QCOMPARE(in_file(path_), (QStringList{"127.0.0.1 a", "127.0.0.2 two"}));
    }

    void a_save_made_on_a_worker_merges_first_and_is_the_base_of_the_next()
    {
        Copy a(path_), b(path_);
        b.book.add(server("127.0.0.43"));
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        a.book.add(server("127.0.0.41"));
        std::optional<SharedListFile::SaveResult> result;
        a.file.save([&](const SharedListFile::SaveResult &r) { result = r; }, ListStore::SaveWork::Beside);
        a.book.add(server("127.0.0.44")); // while the worker writes: for the next save
        QTRY_VERIFY(result);
        QVERIFY(result->error.isEmpty());
        QVERIFY(result->merged);
        QCOMPARE(in_file(path_), (QStringList{"127.0.0.1 one", "127.0.0.2 two", "127.0.0.41 r", "127.0.0.43 r"}));
        const SharedListFile::SaveResult next = a.file.save_and_wait();
        QVERIFY(next.error.isEmpty());
        QVERIFY(!next.merged); // the file is the one this copy wrote
        QCOMPARE(in_file(path_), shown(a.book));
        QCOMPARE(in_file(path_).size(), 5);
    }

    void a_watching_copy_shows_changes_and_keeps_its_records()
    {
        Copy a(path_), b(path_);
        a.file.watch(std::chrono::milliseconds(200));
        QSignalSpy changed(&a.file, &SharedListFile::changed_elsewhere);
        const ServerBook::RecordId first = a.book.id_at(0);
        QSignalSpy removing(&a.book, &ServerBook::records_about_to_be_removed);
        QSignalSpy edited(&a.book, &ServerBook::records_changed);

        b.book.add(server("127.0.0.3"));
        b.book.replace(id_of(b.book, "127.0.0.1"), server("127.0.0.1", "edited"));
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        QVERIFY(changed.wait(5000));
        QCOMPARE(shown(a.book), (QStringList{"127.0.0.1 edited", "127.0.0.2 two", "127.0.0.3 r"}));
        // The same record, changed in place: its row, selection and "测试中"
        // stay, as for any change that is not an edit here.
        QCOMPARE(a.book.id_at(0), first);
        QCOMPARE(removing.size(), 0);
        QCOMPARE(edited.size(), 1);
        QCOMPARE(edited.first().at(1).value<ServerBook::Change>(), ServerBook::Change::Other);

        // An editor deletes a line: gone here too.
        write(path_, "127.0.0.1|3389|u||未检测|edited|默认分组\n127.0.0.3|3389|u||未检测|r|默认分组\n");
        QVERIFY(changed.wait(5000));
        QCOMPARE(shown(a.book), (QStringList{"127.0.0.1 edited", "127.0.0.3 r"}));
    }

    void a_change_that_cannot_be_read_is_not_saved_over()
    {
        Copy a(path_);
        a.file.watch(std::chrono::milliseconds(200));
        QSignalSpy unreadable(&a.file, &SharedListFile::unreadable);
        const QByteArray broken = "127.0.0.1|3389|u||未检测|one|默认分组\n127.0.0.9|3389|u||\xff|x|默认分组\n";
        write(path_, broken);
        QVERIFY(unreadable.wait(5000));
        QCOMPARE(unreadable.size(), 1);
        QCOMPARE(shown(a.book), (QStringList{"127.0.0.1 one", "127.0.0.2 two"})); // nothing taken

        a.book.add(server("127.0.0.5"));
        QVERIFY(!a.file.save_and_wait().error.isEmpty());
        QCOMPARE(QFile(path_).size(), broken.size());
        {
            QFile file(path_);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), broken);
        }

        // Mended: the next save merges as usual and keeps the window's change.
        write(path_, "127.0.0.1|3389|u||未检测|one|默认分组\n127.0.0.9|3389|u||未检测|x|默认分组\n");
        QVERIFY(a.file.save_and_wait().error.isEmpty());
        QCOMPARE(in_file(path_), (QStringList{"127.0.0.1 one", "127.0.0.5 r", "127.0.0.9 x"}));
    }

    void a_file_gone_or_emptied_in_place_is_not_an_empty_list()
    {
        for (const bool remove : {true, false}) {
            init();
            Copy a(path_);
            if (remove) {
                QVERIFY(QFile::remove(path_));
            } else {
                QFile file(path_);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            }
            a.file.check_and_wait();
            QCOMPARE(a.book.size(), 2);
            QVERIFY(a.file.save_and_wait().error.isEmpty());
            QCOMPARE(in_file(path_), (QStringList{"127.0.0.1 one", "127.0.0.2 two"}));
        }
    }

    void a_list_emptied_by_a_copy_empties_the_other()
    {
        Copy a(path_), b(path_);
        b.book.remove({b.book.id_at(0), b.book.id_at(1)});
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        QVERIFY(QFileInfo(path_).size() > 0);
        a.file.check_and_wait();
        QCOMPARE(a.book.size(), 0);
    }

    void groups_merge_as_sets()
    {
        write(path_, "#GROUPS|A,B\n");
        Copy a(path_), b(path_);
        b.book.add_custom_group(QStringLiteral("FromB"));
        QVERIFY(b.file.save_and_wait().error.isEmpty());
        a.book.delete_group(QStringLiteral("A"));
        QVERIFY(a.file.save_and_wait().error.isEmpty());
        QCOMPARE(a.book.custom_groups(), (QStringList{"B", "FromB"}));
        Copy check(path_);
        QCOMPARE(check.book.custom_groups(), (QStringList{"B", "FromB"}));
    }

#ifdef Q_OS_UNIX
    // What another user of the machine may plant in a shared folder: a link
    // to a file of this user's, a list of their own, a list anyone may read.
    void a_planted_link_or_another_users_list_is_read_but_never_written()
    {
        const QString notes = dir_.filePath(QStringLiteral("notes.txt"));
        QFile::remove(notes);
        write(notes, "127.0.0.8|3389|u||未检测|in notes|默认分组\n");
        QFile::setPermissions(notes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(path_);
        QVERIFY(QFile::link(notes, path_));
        {
            Copy a(path_);
            QCOMPARE(shown(a.book), QStringList{"127.0.0.8 in notes"}); // read as usual
            a.book.add(server("127.0.0.9"));
            const QString error = a.file.save_and_wait().error;
            QVERIFY2(error.contains(QStringLiteral("符号链接")), qPrintable(error));
            QCOMPARE(in_file(notes), QStringList{"127.0.0.8 in notes"});
            QVERIFY(QFileInfo(path_).isSymLink());
        }

        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QFile::remove(path_);
        write(path_, "127.0.0.7|3389|u||未检测|theirs|默认分组\n");
        QCOMPARE(::chown(QFile::encodeName(path_).constData(), 65534, 65534), 0);
        Copy b(path_);
        b.book.add(server("127.0.0.9"));
        const QString error = b.file.save_and_wait().error;
        QVERIFY2(error.contains(QStringLiteral("属于其他用户")), qPrintable(error));
        QCOMPARE(in_file(path_), QStringList{"127.0.0.7 theirs"});
    }

    // Reads `path` on a thread of its own; a read that blocks is let go
    // (a writer opens the FIFO) after 3 s and reported.
    static FileBytes read_within_3_seconds(const QString &path, bool *blocked)
    {
        std::promise<FileBytes> promise;
        std::future<FileBytes> result = promise.get_future();
        std::thread reader([&] { promise.set_value(read_file_bytes(path)); });
        *blocked = result.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
        if (*blocked) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        reader.join();
        return result.get();
    }

    void fifos_and_devices_are_refused_without_blocking()
    {
        QFile::remove(path_);
        QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
        bool blocked = false;
        FileBytes read = read_within_3_seconds(path_, &blocked);
        QVERIFY(!blocked);
        QVERIFY2(read.error.contains(QStringLiteral("不是普通文件")), qPrintable(read.error));
        {
            Copy a(path_); // a window on it: nothing loaded, nothing hangs
            QCOMPARE(a.book.size(), 0);
        }

        QFile::remove(path_);
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path_));
        read = read_within_3_seconds(path_, &blocked);
        QVERIFY(!blocked);
        QVERIFY2(read.error.contains(QStringLiteral("不是普通文件")), qPrintable(read.error));
    }

    void the_list_is_always_written_owner_only()
    {
        QFile::setPermissions(path_, QFileDevice::Permissions(0x6666)); // rw for everyone
        Copy a(path_);
        a.book.add(server("127.0.0.9"));
        QVERIFY(a.file.save_and_wait().error.isEmpty());
        QCOMPARE(QFile::permissions(path_) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
#endif

    void a_save_meets_another_writers_lock()
    {
        Copy a(path_);
        QLockFile other(path_ + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        a.book.add(server("127.0.0.6"));
        const SharedListFile::SaveResult refused = a.file.save_and_wait();
        QVERIFY2(refused.error.contains(QStringLiteral("正被另一个程序保存")), qPrintable(refused.error));
        QCOMPARE(in_file(path_).size(), 2);
        other.unlock();
        QVERIFY(a.file.save_and_wait().error.isEmpty());
        QCOMPARE(in_file(path_).size(), 3);

#ifdef Q_OS_UNIX
        // A lock of another user's (in a shared folder) is named as theirs.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(other.tryLock(0));
        QCOMPARE(::chown(QFile::encodeName(path_ + QStringLiteral(".lock")).constData(), 65534, 65534), 0);
        a.book.add(server("127.0.0.7"));
        const SharedListFile::SaveResult theirs = a.file.save_and_wait();
        QVERIFY(theirs.busy);
        QVERIFY2(theirs.error.contains(QStringLiteral("server_config.txt.lock 属于用户 %1").arg(QFileInfo(path_ + ".lock").owner())),
                 qPrintable(theirs.error));
        other.unlock();
#endif
    }

#ifdef Q_OS_UNIX
    // A copy killed while it held the lock, and another killed while it made
    // the guard for taking such a lock over (an empty file): a save still
    // gets through, well before either would count as old.
    void a_lock_of_a_killed_copy_is_taken_over_past_an_empty_guard()
    {
        Copy a(path_);
        const QString lock = path_ + QStringLiteral(".lock");
        if (fork() == 0) {
            QLockFile held(lock);
            _exit(held.tryLock(0) ? 0 : 1); // leaves the file, as a kill does
        }
        int status = 1;
        wait(&status);
        QCOMPARE(status, 0);
        QVERIFY(QFileInfo::exists(lock));
        QFile guard(lock + QStringLiteral(".rmlock"));
        QVERIFY(guard.open(QIODevice::WriteOnly));
        QVERIFY(guard.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime));
        guard.close();

        a.book.add(server("127.0.0.7"));
        const SharedListFile::SaveResult saved = a.file.save_and_wait();
        QVERIFY2(saved.error.isEmpty(), qPrintable(saved.error));
        QCOMPARE(in_file(path_).size(), 3);
    }
#endif
};

QTEST_GUILESS_MAIN(TestSharedListFile)
#include "test_shared_list_file.moc"
