/*
 * Makes a personal certificate in the Windows store, finds it again by its thumbprint, signs a
 * session file with it and checks how unusable thumbprints are refused. The slots run in the order
 * they are declared and share thumbprint_: the first fills it and the second signs with it, so the
 * second cannot run alone. The third makes an expired certificate of its own and needs neither.
 */
#include "core/launch/session_file.h"
#include "core/launch/session_signing.h"
#include "core/launch/signing_certificate.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <qt_windows.h>
#include <wincrypt.h>

// The system's certificate store, through Windows' own calls (under Wine in
// the cross-built suite, whose prefix is the test's own: the certificates
// made stay there). The file signed here is left beside the test for
// scripts/verify-signed-session.py, which checks it with OpenSSL.
class TestSigningCertificate final : public QObject
{
    Q_OBJECT

    QString thumbprint_;

private slots:
    void a_personal_certificate_is_made_and_found_by_its_thumbprint()
    {
        QString problem;
        // The quotes have a meaning of their own in a textual X.500 name; the subject compared
        // below must come back with the same quotes and no escaping left in it.
        const std::optional<QString> thumbprint = make_personal_certificate(QStringLiteral("远程管理 \"测试\" 签名"), &problem);
        QVERIFY2(thumbprint, qPrintable(problem));
        // A SHA-1 hash is 20 bytes, two hexadecimal digits each.
        QCOMPARE(thumbprint->size(), 40);
        thumbprint_ = *thumbprint;

        // Found as the group policy would give it: lower case, with spaces.
        QString spaced;
        // Pairs of digits, each followed by a space: "AB12" becomes "ab 12 ", so the 40 characters
        // grow to 60, the last a space.
        for (qsizetype i = 0; i < thumbprint_.size(); i += 2)
            spaced += thumbprint_.mid(i, 2).toLower() + u' ';
        const std::optional<SigningCertificate> found = find_signing_certificate(spaced, &problem);
        QVERIFY2(found, qPrintable(problem));
        QCOMPARE(found->thumbprint, thumbprint_);
        QCOMPARE(found->subject, QStringLiteral("远程管理 \"测试\" 签名"));
        QVERIFY(found->has_private_key);
        QVERIFY(found->key_bits >= 2048);
        // The whole list is compared, so a second usage beside server authentication fails too.
        QCOMPARE(found->key_usages, QStringList{QString::fromLatin1(szOID_PKIX_KP_SERVER_AUTH)});
        QVERIFY(found->expires > QDateTime::currentDateTimeUtc().addYears(4));
        bool listed = false;
        // The store may hold certificates of earlier runs, so the list is searched, not compared
        // whole.
        for (const SigningCertificate &certificate : personal_certificates())
            listed |= certificate.thumbprint == thumbprint_;
        QVERIFY(listed);
    }

    void a_session_file_is_signed_with_it()
    {
        QVERIFY(!thumbprint_.isEmpty());
        // Not 127.0.0.1: the checker must change whatever address it finds.
        const LaunchRequest request{"127.0.4.21", "3390", "管理员", "pw", false, {}, true, "1024x768", true};
        const SessionSigning signing = prepare_session_signing(session_file_lines(request));
        QString problem;
        const std::optional<QByteArray> signature = sign_detached(thumbprint_, signing.message, &problem);
        QVERIFY2(signature, qPrintable(problem));
        QVERIFY(signature->size() > 500); // the signer's certificate goes with it
        const QStringList lines = signed_session_lines(signing, *signature);
        QFile sample(QCoreApplication::applicationDirPath() + QStringLiteral("/signed-session.rdp"));
        QVERIFY(sample.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The destructor flushes and closes the file as the slot ends.
        sample.write(session_file_bytes(lines));
    }

    void an_unknown_or_expired_certificate_signs_nothing_and_says_why()
    {
        QString made_problem;
        // Making a certificate that ended two days ago succeeds; the refusal comes at signing.
        const std::optional<QString> expired = make_personal_certificate(
            QStringLiteral("过期的签名"), &made_problem, QDateTime::currentDateTimeUtc().addDays(-2));
        QVERIFY2(expired, qPrintable(made_problem));
        QString expired_problem;
        QVERIFY(!sign_detached(*expired, "message", &expired_problem));
        // Only the two ends are compared, as the date between them changes with the day of the
        // run.
        QVERIFY2(expired_problem.startsWith(QStringLiteral("签名证书“过期的签名”已于 ")), qPrintable(expired_problem));
        QVERIFY(expired_problem.endsWith(QStringLiteral("过期")));

        QString problem;
        QVERIFY(!sign_detached(QString(40, u'0'), "message", &problem));
        QVERIFY(problem.startsWith(QStringLiteral("找不到指纹为 ")));
        // Cleared, or the message of the refusal above would satisfy the last check.
        problem.clear();
        QVERIFY(!find_signing_certificate(QStringLiteral("not hexadecimal"), &problem));
        QVERIFY(!problem.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSigningCertificate)
#include "test_signing_certificate.moc"
