#include "core/store/personal_logins.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// A member's own logins for a team list's personal credentials: kept by the
// system (Windows' Credential Manager) or, where it is not asked, sealed in
// an owner-only settings file.
class TestPersonalLogins final : public QObject
{
    Q_OBJECT

    static inline const QByteArray kKey = QByteArrayLiteral("TestSecretKey123456");
    static inline const QString kList = QStringLiteral("rsm_team@127.0.0.1:5432/rsm_team");

private slots:
    void kept_found_and_forgotten_by_list_and_credential_data()
    {
        QTest::addColumn<bool>("system_store");
        QTest::newRow("settings file") << false;
#ifdef Q_OS_WIN
        // The Secret Service has its own test of the key; Credential Manager
        // works under Wine.
        QTest::newRow("Credential Manager") << true;
#endif
    }
    void kept_found_and_forgotten_by_list_and_credential()
    {
        QFETCH(bool, system_store);
        QTemporaryDir dir;
        const QString file = dir.filePath("settings.ini");
        const PersonalLogins mine(kKey, file, system_store);
        const PersonalLogins::Login login{QStringLiteral("CORP\\alice"), QStringLiteral("Alice-Secret-1")};
        QString error;
        QVERIFY2(mine.keep(kList, QStringLiteral("c1"), login, &error), qPrintable(error));
        QCOMPARE(mine.find(kList, QStringLiteral("c1")), std::optional(login));
        QCOMPARE(mine.find(kList, QStringLiteral("c2")), std::nullopt);
        QCOMPARE(mine.find(QStringLiteral("rsm_team@127.0.0.2:5432/other"), QStringLiteral("c1")), std::nullopt);
        if (!system_store) {
            QFile kept(file);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            const QByteArray text = kept.readAll();
            kept.close(); // Windows replaces no file held open
            QVERIFY(!text.contains("Alice-Secret-1") && !text.contains("alice"));
#ifndef Q_OS_WIN // where the file system has such bits
            QVERIFY(!(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
#endif
            // Another user's key opens nothing; a value moved to another
            // credential does not open either.
            QCOMPARE(PersonalLogins(QByteArrayLiteral("SomeoneElsesKey0000"), file, false).find(kList, QStringLiteral("c1")),
                     std::nullopt);
            const QStringList keys = QSettings(file, QSettings::IniFormat).allKeys();
            QCOMPARE(keys.size(), 1);
            QVERIFY2(mine.keep(kList, QStringLiteral("c2"), {QStringLiteral("b"), QStringLiteral("p")}, &error), qPrintable(error));
            {
                QSettings settings(file, QSettings::IniFormat);
                for (const QString &key : settings.allKeys()) {
                    if (key != keys.first())
                        settings.setValue(key, settings.value(keys.first()));
                }
            }
            QCOMPARE(mine.find(kList, QStringLiteral("c2")), std::nullopt);
        }
        mine.forget(kList, QStringLiteral("c1"));
        QCOMPARE(mine.find(kList, QStringLiteral("c1")), std::nullopt);
        mine.forget(kList, QStringLiteral("c2"));
    }
};

QTEST_GUILESS_MAIN(TestPersonalLogins)
#include "test_personal_logins.moc"
