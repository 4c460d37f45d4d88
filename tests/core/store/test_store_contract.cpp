// The same cases on both stores: whoever holds the book must not be able to
// tell the list file from a team's database by what the store does.
#include "core/model/server_book.h"
#include "core/store/password_codec.h"
#include "core/store/shared_list_file.h"
#include "core/store/team_list.h"
#include "support/team_server.h"
#include "support/test_workspace.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

enum class Kind { File, Team };

// Where both copies of one case keep their list.
struct Place
{
    Kind kind;
    QString file;            // Kind::File
    TeamListAddress address; // Kind::Team
    QString password;
};

// One copy of the list: a book and the store that keeps it.
struct Copy
{
    Copy(const Place &place, const QByteArray &key = kTestSecret)
        : codec(std::make_shared<PasswordCodec>(key)),
          // As the window holds it: the list file's codec cannot tell a
          // wrong key by itself, its store can.
          book([this](QStringView encoded) {
              return store && store->written_with_another_key() ? QString() : codec->decrypt_password(encoded);
          })
    {
        if (place.kind == Kind::File) {
            auto *file = new SharedListFile(place.file, &book, codec);
            store.reset(file);
            error = file->load().error;
        } else {
            auto *team = new TeamList(place.address, place.password, &book, codec);
            store.reset(team);
            error = team->open();
        }
    }
    ServerBook::RecordId id_of(const QString &ip) const
    {
        for (qsizetype i = 0; i < book.size(); ++i) {
            if (book.at(i).ip == ip)
                return book.id_at(i);
        }
        return 0;
    }
    QString remark_of(const QString &ip) const { return book.record(id_of(ip))->remark; }
    void set_remark(const QString &ip, const QString &remark)
    {
        ServerChange change;
        change[ServerField::Remark] = remark;
        book.apply({id_of(ip)}, change);
    }

    std::shared_ptr<PasswordCodec> codec;
    ServerBook book;
    std::unique_ptr<ListStore> store;
    QString error;
};

ServerRecord server(const QString &ip, const QString &password = QStringLiteral("pw"))
{
    return {ip, QStringLiteral("3389"), QStringLiteral("u"), password, ServerStatus::Unchecked,
            QStringLiteral("备注"), group_name::fallback, {}};
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestStoreContract : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    int cases_ = 0;

    // A new, empty list of the row's kind.
    Place fresh_place()
    {
        QFETCH(Kind, kind);
        const QString name = QStringLiteral("rsm_contract_%1").arg(++cases_);
        if (kind == Kind::File)
            return {kind, dir_.filePath(name + QStringLiteral(".txt")), {}, {}};
        const std::optional<TeamServer> server = TeamServer::find();
        return {kind, {}, server->fresh_database(name), server->password()};
    }

    void kinds()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("list file") << Kind::File;
        QTest::newRow("team list") << Kind::Team;
    }

    // Skips the team's row where this run has no database.
    bool ready()
    {
        QFETCH(Kind, kind);
        if (kind == Kind::Team && !TeamServer::find()) {
            if (TeamServer::required())
                qFatal("RSM_REQUIRE_POSTGRES is set, but the test run's PostgreSQL server is not there");
            return false;
        }
        return true;
    }

private slots:
    void a_saved_list_reads_back_whole_data() { kinds(); }
    void a_saved_list_reads_back_whole()
    {
        if (!ready())
            QSKIP("no PostgreSQL server in this run");
        const Place place = fresh_place();
        {
            Copy a(place);
            QCOMPARE(a.error, QString());
            QCOMPARE(a.book.size(), 0);
            a.book.add(server(QStringLiteral("127.0.0.1"), QStringLiteral("p,w|1")));
            a.book.add(server(QStringLiteral("127.0.0.2")));
            QCOMPARE(a.store->save_and_wait().error, QString());
        }
        Copy b(place);
        QCOMPARE(b.error, QString());
        QCOMPARE(b.book.size(), 2);
        QCOMPARE(b.book.password(b.id_of(QStringLiteral("127.0.0.1"))), QStringLiteral("p,w|1"));
        QCOMPARE(b.remark_of(QStringLiteral("127.0.0.2")), QStringLiteral("备注"));
        QVERIFY(!b.store->written_with_another_key());
        QCOMPARE(b.store->read_only_reason(), QString());
    }

    void a_colleagues_change_comes_in_data() { kinds(); }
    void a_colleagues_change_comes_in()
    {
        if (!ready())
            QSKIP("no PostgreSQL server in this run");
        const Place place = fresh_place();
        Copy a(place);
        a.book.add(server(QStringLiteral("127.0.0.1")));
        QCOMPARE(a.store->save_and_wait().error, QString());
        Copy b(place);
        QCOMPARE(b.book.size(), 1);

        b.set_remark(QStringLiteral("127.0.0.1"), QStringLiteral("改过"));
        b.book.add(server(QStringLiteral("127.0.0.3")));
        QCOMPARE(b.store->save_and_wait().error, QString());
        QSignalSpy changed(a.store.get(), &ListStore::changed_elsewhere);
        a.store->check_and_wait();
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toInt(), 0); // no conflicts
        QCOMPARE(a.book.size(), 2);
        QCOMPARE(a.remark_of(QStringLiteral("127.0.0.1")), QStringLiteral("改过"));
    }

    // Both changed the same field: the save merges, this copy's value wins,
    // and the conflict is counted.
    void both_changing_one_server_merge_data() { kinds(); }
    void both_changing_one_server_merge()
    {
        if (!ready())
            QSKIP("no PostgreSQL server in this run");
        const Place place = fresh_place();
        Copy a(place);
        a.book.add(server(QStringLiteral("127.0.0.1")));
        a.book.add(server(QStringLiteral("127.0.0.2")));
        QCOMPARE(a.store->save_and_wait().error, QString());
        Copy b(place);

        b.set_remark(QStringLiteral("127.0.0.1"), QStringLiteral("b 的"));
        b.set_remark(QStringLiteral("127.0.0.2"), QStringLiteral("只有 b 改"));
        QCOMPARE(b.store->save_and_wait().error, QString());
        a.set_remark(QStringLiteral("127.0.0.1"), QStringLiteral("a 的"));
        const ListStore::SaveResult saved = a.store->save_and_wait();
        QCOMPARE(saved.error, QString());
        QVERIFY(saved.merged);
        QCOMPARE(saved.conflicts, 1);
        QCOMPARE(a.remark_of(QStringLiteral("127.0.0.1")), QStringLiteral("a 的"));
        // A save takes in what it wrote over; the rest of others' changes
        // comes with the next look (the list file's save took it already).
        a.store->check_and_wait();
        QCOMPARE(a.remark_of(QStringLiteral("127.0.0.2")), QStringLiteral("只有 b 改"));

        Copy c(place);
        QCOMPARE(c.remark_of(QStringLiteral("127.0.0.1")), QStringLiteral("a 的"));
        QCOMPARE(c.remark_of(QStringLiteral("127.0.0.2")), QStringLiteral("只有 b 改"));
    }

    // A copy with another key reads the servers, says so, and never writes
    // a password it could not read over the right one.
    void another_key_is_said_and_kept_data() { kinds(); }
    void another_key_is_said_and_kept()
    {
        if (!ready())
            QSKIP("no PostgreSQL server in this run");
        const Place place = fresh_place();
        {
            Copy a(place);
            a.book.add(server(QStringLiteral("127.0.0.1"), QStringLiteral("Right-Key-Pw")));
            QCOMPARE(a.store->save_and_wait().error, QString());
        }
        {
            Copy other(place, QByteArrayLiteral("AnotherKeyEntirely9"));
            QCOMPARE(other.book.size(), 1);
            QVERIFY(other.store->written_with_another_key());
            QVERIFY(other.store->state().other_key);
            QCOMPARE(other.book.password(other.id_of(QStringLiteral("127.0.0.1"))), QString());
            other.set_remark(QStringLiteral("127.0.0.1"), QStringLiteral("另一密钥的副本改的"));
            other.store->save_and_wait(); // refused or written: either way the password stays
        }
        Copy again(place);
        QVERIFY(!again.store->written_with_another_key());
        QCOMPARE(again.book.password(again.id_of(QStringLiteral("127.0.0.1"))), QStringLiteral("Right-Key-Pw"));
    }

    // A credential made by one copy reaches the other with its password, by
    // the store's own signal; another key opens none of them.
    void a_colleagues_credential_comes_in_data() { kinds(); }
    void a_colleagues_credential_comes_in()
    {
        if (!ready())
            QSKIP("no PostgreSQL server in this run");
        const Place place = fresh_place();
        Copy a(place);
        Copy b(place);
        QVERIFY(b.store->credentials().isEmpty());
        QSignalSpy heard(b.store.get(), &ListStore::credentials_changed);
        const NamedCredential admin{QStringLiteral("c1"), QStringLiteral("管理员"), QStringLiteral("CORP\\admin")};
        std::optional<QString> written;
        a.store->update_credentials(
            [&](CredentialSet &set, const CredentialFile::Sealer &seal) {
                NamedCredential added = admin;
                added.sealed_password = seal(admin.id, QStringLiteral("Shared-Pw-1"));
                return set.add(added) ? QString() : QStringLiteral("taken");
            },
            [&](const QString &error) { written = error; });
        QTRY_VERIFY(written);
        QCOMPARE(*written, QString());

        b.store->check_and_wait();
        QTRY_VERIFY(!heard.isEmpty());
        const NamedCredential *seen = b.store->credentials().find(admin.id);
        QVERIFY(seen);
        QCOMPARE(seen->account, admin.account);
        QCOMPARE(b.store->credential_password(*seen), std::optional<QString>(QStringLiteral("Shared-Pw-1")));
        QCOMPARE(b.store->credentials_problem(), QString());

        Copy other(place, QByteArrayLiteral("AnotherKeyEntirely9"));
        QVERIFY(other.store->credentials_other_key());
        if (const NamedCredential *c = other.store->credentials().find(admin.id))
            QCOMPARE(other.store->credential_password(*c), std::nullopt);
    }

    // Saves refused for a reason stay refused with it, and write nothing.
    void refused_saves_write_nothing_data() { kinds(); }
    void refused_saves_write_nothing()
    {
        if (!ready())
            QSKIP("no PostgreSQL server in this run");
        const Place place = fresh_place();
        Copy a(place);
        a.book.add(server(QStringLiteral("127.0.0.1")));
        QCOMPARE(a.store->save_and_wait().error, QString());
        a.store->refuse_saves(QStringLiteral("不可写"));
        a.book.add(server(QStringLiteral("127.0.0.2")));
        QVERIFY(a.store->save_and_wait().error.contains(QStringLiteral("不可写")));
        Copy b(place);
        QCOMPARE(b.book.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStoreContract)
#include "test_store_contract.moc"
