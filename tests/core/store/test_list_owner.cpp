#include "core/store/list_owner.h"
#include "core/store/password_codec.h"

#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The owner writes the book's edits by itself: nobody calls a save after a
// change, and what is not an edit of this copy is not written.
class TestListOwner final : public QObject
{
    Q_OBJECT

    struct Owned
    {
        explicit Owned(const QString &path)
            : codec(std::make_shared<PasswordCodec>(QByteArrayLiteral("TestSecretKey123456"))),
              book([this](QStringView encoded) { return codec->decrypt_password(encoded); }), owner(&book, codec)
        {
            owner.open_file(path);
        }
        std::shared_ptr<PasswordCodec> codec;
        ServerBook book;
        ListOwner owner;
    };

    static ServerRecord server(const QString &ip)
    {
        return ServerRecord{ip, QStringLiteral("3389"), QStringLiteral("u"), QStringLiteral("pw"),
                            ServerStatus::Unchecked, QStringLiteral("r"), group_name::fallback, {}};
    }

    QByteArray read() const
    {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    QString path_;

private slots:
    void init()
    {
        path_ = dir_.filePath(QStringLiteral("server_config.txt"));
        QFile::remove(path_);
        QFile file(path_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.1|3389|u||未检测|r|默认分组\n");
    }

    void edits_are_written_and_nothing_else()
    {
        Owned o(path_);
        QSignalSpy groups(&o.book, &ServerBook::groups_changed);
        o.book.add(server(QStringLiteral("127.0.0.2")));
        QVERIFY(read().contains("127.0.0.2|3389"));
        o.book.add_custom_group(QStringLiteral("空组"));
        QVERIFY(read().contains("空组"));
        QCOMPARE(groups.size(), 2);
        ServerChange remark;
        remark[ServerField::Remark] = QStringLiteral("edited");
        o.book.apply({o.book.id_at(0)}, remark);
        QVERIFY(read().contains("|edited|"));
        bool heard = false;
        o.owner.when_saved([&](bool saved) { heard = saved; });
        QVERIFY(heard); // a file's save is over when the edit returns

        // A measured status is written when asked for, not by itself.
        const QByteArray before = read();
        o.book.set_status(o.book.id_at(0), ServerKey{QStringLiteral("127.0.0.1"), QStringLiteral("3389")},
                          ServerStatus::Online);
        QCOMPARE(read(), before);
        QCOMPARE(groups.size(), 3); // the edit's; a status lists no group
        o.owner.save();
        QVERIFY(read().contains("|在线|"));
    }

    void held_edits_are_written_together_or_not_at_all()
    {
        Owned o(path_);
        const QByteArray before = read();
        o.owner.hold_saves();
        const QList<ServerBook::RecordId> ids = o.book.add_many({server("127.0.0.2"), server("127.0.0.3")});
        o.book.add_custom_group(QStringLiteral("导入"));
        QCOMPARE(read(), before);
        // Undone (an import cancelled): the release writes nothing.
        o.book.remove(ids);
        bool answered = false;
        o.owner.release_saves(false, false, [&](bool saved) { answered = saved; });
        QVERIFY(answered);
        QCOMPARE(read(), before);

        // Kept: one save, with a save asked for meanwhile answered by it.
        o.owner.hold_saves();
        o.book.add(server("127.0.0.4"));
        bool asked = false;
        o.owner.save([&](bool saved) { asked = saved; });
        QVERIFY(!asked);
        QCOMPARE(read(), before);
        o.owner.release_saves(true);
        QVERIFY(asked);
        QVERIFY(read().contains("127.0.0.4|3389"));
    }

    void a_lock_held_elsewhere_delays_the_save_without_waiting_here()
    {
        Owned o(path_);
        QLockFile other(path_ + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        QSignalSpy started(&o.owner, &ListOwner::save_started);
        QSignalSpy done(&o.owner, &ListOwner::all_saved);
        o.book.add(server("127.0.0.2"));
        // The edit returned with the save still to come.
        QCOMPARE(started.size(), 1);
        QVERIFY(o.owner.saving());
        std::optional<bool> heard;
        o.owner.when_saved([&](bool saved) { heard = saved; });
        o.book.add(server("127.0.0.3")); // joins the attempt to come
        QVERIFY(!heard);
        QVERIFY(!read().contains("127.0.0.2"));
        other.unlock();
        QVERIFY(done.wait(5000));
        QCOMPARE(heard, std::optional<bool>(true));
        QVERIFY(read().contains("127.0.0.2|3389"));
        QVERIFY(read().contains("127.0.0.3|3389"));
        QVERIFY(!o.owner.saving());
    }

    // Another list opened while a change waits for this one's lock: the
    // change is not written there, and its waiters hear it was not saved.
    void a_list_switched_while_a_save_waits_says_the_change_is_lost()
    {
        Owned o(path_);
        QLockFile other(path_ + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        QSignalSpy finished(&o.owner, &ListOwner::save_finished);
        o.book.add(server("127.0.0.2"));
        std::optional<bool> heard;
        o.owner.when_saved([&](bool saved) { heard = saved; });
        QVERIFY(o.owner.saving());

        const QString next = dir_.filePath(QStringLiteral("other.txt"));
        QFile file(next);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("127.0.0.9|3389|u||未检测|r|默认分组\n");
        file.close();
        o.owner.close();
        o.owner.open_file(next);
        QCOMPARE(heard, std::optional<bool>(false));
        QVERIFY(!finished.isEmpty());
        const auto result = finished.last().first().value<ListStore::SaveResult>();
        QVERIFY2(result.error.contains(QStringLiteral("没有保存")), qPrintable(result.error));
        QVERIFY(!o.owner.saving());
        // The lock wait's planned attempt went with the list: nothing is
        // left to write once the lock is free.
        for (const QTimer *timer : o.owner.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            QVERIFY(!timer->isActive());
        other.unlock();
        QFile after(next);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QVERIFY(!after.readAll().contains("127.0.0.2"));
        QVERIFY(!read().contains("127.0.0.2"));
    }
};

QTEST_MAIN(TestListOwner)
#include "test_list_owner.moc"
