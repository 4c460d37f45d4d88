// The Windows credential store, written where the Remote Desktop client
// reads it, without a process or a command line.
#include "core/launch/credential.h"

#include <QTest>

#include <windows.h>
#include <wincred.h>

using namespace std::chrono_literals;

class TestCredential final : public QObject
{
    Q_OBJECT

    const QString ip_ = QStringLiteral("127.0.0.77");

    // What became of the password, as the launch hears it.
    QString seed(const QString &user, const QString &password)
    {
        QString problem = QStringLiteral("not called");
        seed_credential(ip_, user, password, 1s, nullptr, [&](const QString &p) { problem = p; });
        return problem;
    }

private slots:
    void init() { delete_credential(ip_); }
    void cleanup() { delete_credential(ip_); }

    void written_read_back_and_overwritten()
    {
        seed("administrator", "first");
        std::optional<StoredCredential> stored = read_credential(ip_);
        QVERIFY(stored);
        QVERIFY(stored->generic);
        QVERIFY(stored->local_machine);
        QCOMPARE(stored->user, QStringLiteral("administrator"));
        QCOMPARE(stored->password, QStringLiteral("first"));

        seed(QStringLiteral("域\\管理员"), QStringLiteral("pä ss|wörd 密码 😀"));
        stored = read_credential(ip_);
        QVERIFY(stored);
        QCOMPARE(stored->user, QStringLiteral("域\\管理员"));
        QCOMPARE(stored->password, QStringLiteral("pä ss|wörd 密码 😀"));
    }

    void empty_or_oversized_passwords_are_not_stored()
    {
        QCOMPARE(seed("administrator", ""), QString());
        QVERIFY(!read_credential(ip_));
        QCOMPARE(seed("administrator", QString(kMaxCredentialPasswordLength, u'x')), QString());
        QVERIFY(read_credential(ip_));
    }

    // A credential that cannot be written never leaves an older one for the
    // address in its place, and the launch is told why.
    void an_older_credential_goes_when_a_new_one_cannot_be_written()
    {
        QCOMPARE(seed("administrator", "older"), QString());
        QCOMPARE(seed("administrator", QString(kMaxCredentialPasswordLength + 1, u'x')),
                 QStringLiteral("密码超过 1280 个字符，未保存凭据，请在远程桌面窗口中输入密码"));
        QVERIFY(!read_credential(ip_));

        QCOMPARE(seed("administrator", "older"), QString());
        QCOMPARE(seed(QString(CRED_MAX_USERNAME_LENGTH + 1, u'u'), "newer"),
                 QStringLiteral("用户名超过 513 个字符，未保存凭据，请在远程桌面窗口中输入密码"));
        QVERIFY(!read_credential(ip_));
    }
};

QTEST_GUILESS_MAIN(TestCredential)
#include "test_credential.moc"
