// The Windows credential store, written where the Remote Desktop client
// reads it, without a process or a command line.
#include "core/launch/credential.h"

#include <QTest>

using namespace std::chrono_literals;

class TestCredential final : public QObject
{
    Q_OBJECT

    const QString ip_ = QStringLiteral("127.0.0.77");

private slots:
    void init() { delete_credential(ip_); }
    void cleanup() { delete_credential(ip_); }

    void written_read_back_and_overwritten()
    {
        seed_credential(ip_, "administrator", "first", 1s, nullptr, {});
        std::optional<StoredCredential> stored = read_credential(ip_);
        QVERIFY(stored);
        QVERIFY(stored->generic);
        QVERIFY(stored->local_machine);
        QCOMPARE(stored->user, QStringLiteral("administrator"));
        QCOMPARE(stored->password, QStringLiteral("first"));

        seed_credential(ip_, QStringLiteral("域\\管理员"), QStringLiteral("pä ss|wörd 密码 😀"), 1s, nullptr, {});
        stored = read_credential(ip_);
        QVERIFY(stored);
        QCOMPARE(stored->user, QStringLiteral("域\\管理员"));
        QCOMPARE(stored->password, QStringLiteral("pä ss|wörd 密码 😀"));
    }

    void empty_or_oversized_passwords_are_not_stored()
    {
        seed_credential(ip_, "administrator", "", 1s, nullptr, {});
        QVERIFY(!read_credential(ip_));
        seed_credential(ip_, "administrator", QString(kMaxCredentialPasswordLength + 1, u'x'), 1s, nullptr, {});
        QVERIFY(!read_credential(ip_));
        seed_credential(ip_, "administrator", QString(kMaxCredentialPasswordLength, u'x'), 1s, nullptr, {});
        QVERIFY(read_credential(ip_));
    }
};

QTEST_GUILESS_MAIN(TestCredential)
#include "test_credential.moc"
