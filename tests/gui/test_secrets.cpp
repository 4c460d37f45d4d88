/*
 * Runs the helper program on a server list with an encrypted password, then searches what it
 * leaves behind for the plain password and the key. A shell script stands in for mstsc: it copies
 * the session file it is handed and notes that file's mode, so both can be read once the helper
 * has ended. The second half spoils the list and searches the startup log. Both runs share one
 * directory, environment and process object, so their order matters.
 */
#include "core/store/password_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// No password and no codec key in the program's output, its start-up log or
// its session files.
class TestSecrets final : public QObject
{
    Q_OBJECT

    const QByteArray key_ = "SecretsTestKey98765";
    const QByteArray password_ = "Hunter2-密码-§";

    QByteArray list() const
    {
        // Encrypts with the key that the helper later gets in its environment, so that the helper
        // can recover the password and has something to leak.
        const PasswordCodec codec(key_);
        return "127.0.0.1|3389|administrator|" + codec.encrypt_password(QString::fromUtf8(password_)).toUtf8()
             + "|未检测|r|G\n";
    }

    void expect_clean(const QByteArray &text, const char *where) const
    {
        // A failure here returns from this function only; the calling test goes on to its next
        // check.
        QVERIFY2(!text.contains(password_), where);
        QVERIFY2(!text.contains(key_), where);
    }

private slots:
    void nothing_secret_is_printed_logged_or_written()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("bin");
        const QString copy = dir.filePath("session.copy");
        QFile mstsc(dir.filePath("bin/mstsc"));
        QVERIFY(mstsc.open(QIODevice::WriteOnly));
        mstsc.write("#!/bin/sh\ncp \"$1\" '" + copy.toUtf8() + "'\nstat -c %a \"$1\" > '" + copy.toUtf8() + ".mode'\n");
        mstsc.close();
        mstsc.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile list_file(dir.filePath("server_config.txt"));
        QVERIFY(list_file.open(QIODevice::WriteOnly));
        list_file.write(list());
        list_file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RSM_ENC_SECRET", QString::fromLatin1(key_));
        // The script's directory goes first, so a real mstsc further along the path is not picked.
        env.insert("PATH", dir.filePath("bin") + ":" + env.value("PATH"));
        const QString helper = QDir(QCoreApplication::applicationDirPath()).filePath("app_helper");

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(helper, {"use-secrets"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        expect_clean(process.readAllStandardOutput(), "stdout");
        expect_clean(process.readAllStandardError(), "stderr");

        QFile session(copy);
        QVERIFY(session.open(QIODevice::ReadOnly));
        const QByteArray bytes = session.readAll();
        expect_clean(bytes, "session file");
        // The search above looks for UTF-8 bytes and would miss the password in UTF-16, so the
        // bytes after the first two are decoded and searched again: 102 bytes give 50 code units.
        QVERIFY(!QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                     .contains(QString::fromUtf8(password_)));
        QFile mode(copy + ".mode");
        QVERIFY(mode.open(QIODevice::ReadOnly));
        QCOMPARE(mode.readAll().trimmed(), QByteArray("600"));

        // A failed start writes its log: the secrets stay out of it too.
        const QString exe = dir.filePath("app_helper");
        QVERIFY(QFile::copy(helper, exe));
        QVERIFY(list_file.open(QIODevice::Append));
        // The byte 0xFF cannot occur in UTF-8, which makes the list undecodable.
        list_file.write("\xFF\n");
        list_file.close();
        process.start(exe, {"fail-at-start"});
        QVERIFY(process.waitForFinished(30000));
        QFile log(dir.filePath("startup_error.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        expect_clean(log.readAll(), "startup log");
        expect_clean(process.readAllStandardOutput() + process.readAllStandardError(), "output of a failed start");
    }
};

QTEST_GUILESS_MAIN(TestSecrets)
#include "test_secrets.moc"
