#include "core/exchange/import_formats.h"
#include "core/exchange/manager_files.h"
#include "core/model/connection_settings.h"

#include <QTemporaryDir>
#include <QTest>

#include "support/foreign_sealing.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#endif

// The other managers' files, written here from their descriptions, with
// passwords sealed by this test's own use of OpenSSL (not the program's).
class TestManagerFiles final : public QObject
{
    Q_OBJECT

    // "ip|port|account|password|remark|group|settings|credential" of each entry;
    // "refused: why" for a refused one.
    static QStringList entries_of(const ImportParse &parsed)
    {
        QStringList out;
        for (const ImportEntry &e : parsed.entries) {
            out.append(!e.refusal.isEmpty() ? e.ip + QStringLiteral(" refused: ") + e.refusal
                                            : QStringList{e.ip, e.port, e.username, e.password, e.remark, e.group, e.settings,
                                                          e.credential}
                                                  .join(u'|'));
        }
        return out;
    }

    // A sample file of this test (fixtures/).
    static QString fixture(const char *name)
    {
        QFile file(QStringLiteral(":/") + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static ImportParse parse(const QString &text, const QString &name, const ImportContext &context = {})
    {
        return parse_import(text.toUtf8(), name, std::nullopt, nullptr, context);
    }

private slots:
    // Nested groups, inheritance from the parent (the file's block, a
    // group's, "None" breaking it), ports in the name and in the settings,
    // a named credential profile, both schema versions.
    void rdcman_files()
    {
        const QString v3 = fixture("rdcman_v3.rdg");
        const ImportParse parsed = parse(v3, QStringLiteral("servers.rdg"));
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.format, ImportFormat::RdcMan);
        const QString window = QStringLiteral("screen=1280x800");
        const QString web = window + QStringLiteral(";clipboard=off;drives=all;sound=none");
        QCOMPARE(entries_of(parsed),
                 (QStringList{
                     "127.0.0.11|3390|CORP\\ops||网站一|生产/Web|" + web + "|",
                     // Another Windows user's (here: no one's) DPAPI blob: no password.
                     "127.0.0.12|3395|CORP\\admin|||生产/Web|" + web + ";gateway=127.0.0.99|域管理员",
                     // The group's connectToConsole: its admin session.
                     "127.0.0.13|3391||||生产|screen=full;clipboard=off;drives=all;sound=none;admin=on|",
                     "127.0.0.14|3390|CORP\\ops||||" + window + "|",
                 }));
        QCOMPARE(parsed.unopened_passwords, 1);
        QVERIFY(parsed.entries.at(1).note.contains(QStringLiteral("无法在本机解开")));
        QVERIFY(parsed.entries.at(2).note.contains(QStringLiteral("全局的")));

        // 2.2: names directly in the server, passwords possibly in clear.
        const QString v1 = fixture("rdcman_v1.rdg");
        QCOMPARE(entries_of(parse(v1, QStringLiteral("old.rdg"))),
                 QStringList{"127.0.0.21||.\\root|Clear-Pw|旧服务器|机房||"});
        // A later schema that still parses is read; no version list.
        QString later = v1;
        later.replace(QStringLiteral("schemaVersion=\"1\""), QStringLiteral("schemaVersion=\"9\""));
        QCOMPARE(parse(later, QStringLiteral("later.rdg")).entries.size(), 1);
    }

#ifdef Q_OS_WIN
    // A password sealed by this Windows user (DPAPI, as RDCMan does it) opens.
    void an_rdcman_password_of_this_windows_user_opens()
    {
        const QString password = QStringLiteral("Dpapi-Pw-1");
        DATA_BLOB in{DWORD(password.size() * 2), reinterpret_cast<BYTE *>(const_cast<QChar *>(password.constData()))};
        DATA_BLOB out{};
        QVERIFY(CryptProtectData(&in, L"rdcman", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        const QByteArray blob(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
        LocalFree(out.pbData);
        const QString file = QStringLiteral(
                                 "<RDCMan programVersion=\"2.7\" schemaVersion=\"3\"><file><properties><name>f</name></properties>"
                                 "<server><properties><name>127.0.0.31</name></properties>"
                                 "<logonCredentials inherit=\"None\"><profileName scope=\"Local\">Custom</profileName>"
                                 "<userName>u</userName><password>%1</password><domain /></logonCredentials></server></file></RDCMan>")
                                 .arg(QString::fromLatin1(blob.toBase64()));
        const ImportParse parsed = parse(file, QStringLiteral("dpapi.rdg"));
        QCOMPARE(parsed.unopened_passwords, 0);
        QCOMPARE(entries_of(parsed), QStringList{"127.0.0.31||u|Dpapi-Pw-1||||"});
    }
#endif

    // The default master password and one of the user's own, inheritance
    // from the folder, other protocols skipped, the whole file sealed.
    void mremoteng_files_data()
    {
        QTest::addColumn<QByteArray>("master");
        QTest::addColumn<bool>("whole_file");
        QTest::newRow("default master password") << QByteArrayLiteral("mR3m") << false;
        QTest::newRow("a master password of the user's") << QByteArrayLiteral("Master-Pw-9") << false;
        QTest::newRow("the whole file sealed") << QByteArrayLiteral("Master-Pw-9") << true;
    }
    void mremoteng_files()
    {
        QFETCH(QByteArray, master);
        QFETCH(bool, whole_file);
        const QString nodes =
            fixture("mremoteng_nodes.xml")
                .arg(mrng_seal("Folder-Pw-1", master), mrng_seal("Own-Pw-2", master));
        const QString protection = mrng_seal(master == "mR3m" ? "ThisIsNotProtected" : "ThisIsProtected", master);
        const QString file = fixture("mremoteng_root.xml")
                                 .arg(whole_file ? QStringLiteral("true") : QStringLiteral("false"), protection,
                                      whole_file ? mrng_seal(nodes.toUtf8(), master) : nodes);
        const QStringList expected{
            "127.0.0.41|3390|CORP\\ops|Folder-Pw-1|网站一|生产/Web|screen=fit;clipboard=off|",
            // Its description (Descr) and the Remote Desktop settings this program has.
            "127.0.0.42|3395|admin@corp.example|Own-Pw-2|第二台|生产/Web|screen=1280x800;drives=all;printers=on;sound=none;admin=on;gateway=127.0.0.99;gateway_use=fallback|",
            "127.0.0.43 refused: 不是远程桌面连接（SSH2），未导入",
            "127.0.0.44|3389|solo||根下|||",
        };
        ImportParse parsed = parse(file, QStringLiteral("confCons.xml"));
        if (master == "mR3m") {
            QCOMPARE(parsed.error, QString());
            QCOMPARE(entries_of(parsed), expected);
            return;
        }
        // Asked for, then a wrong one refused whole, then the right one.
        QVERIFY(parsed.wants_master_password);
        QVERIFY(parsed.entries.isEmpty());
        parsed = parse(file, QStringLiteral("confCons.xml"), ImportContext{{}, QStringLiteral("wrong")});
        QVERIFY2(parsed.error.contains(QStringLiteral("主密码不正确")), qPrintable(parsed.error));
        QVERIFY(parsed.entries.isEmpty());
        parsed = parse(file, QStringLiteral("confCons.xml"), ImportContext{{}, QString::fromLatin1(master)});
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.format, ImportFormat::MRemoteNg);
        QCOMPARE(entries_of(parsed), expected);
    }

    // The files mRemoteNG's 1.7x versions wrote: ConfVersion 2.5, no engine
    // named, the older cipher; the whole file sealed as one Base64 block.
    void older_mremoteng_files_data()
    {
        QTest::addColumn<QByteArray>("master");
        QTest::addColumn<bool>("whole_file");
        QTest::newRow("the default master password") << QByteArrayLiteral("mR3m") << false;
        QTest::newRow("the whole file one sealed block") << QByteArrayLiteral("mR3m") << true;
        QTest::newRow("a master password of the user's, sealed whole") << QByteArrayLiteral("Old-Master-1") << true;
    }
    void older_mremoteng_files()
    {
        QFETCH(QByteArray, master);
        QFETCH(bool, whole_file);
        const QString file = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><Connections Name=\"Connections\""
                                            " Export=\"False\" Protected=\"%1\" ConfVersion=\"2.5\">"
                                            "<Node Name=\"db\" Type=\"Connection\" Descr=\"数据库\" Protocol=\"RDP\""
                                            " Hostname=\"127.0.0.45\" Port=\"3390\" Username=\"dba\" Domain=\"CORP\""
                                            " Password=\"%2\" /></Connections>")
                                 .arg(mrng_legacy_seal(master == "mR3m" ? "ThisIsNotProtected" : "ThisIsProtected", master),
                                      mrng_legacy_seal("Legacy-Pw-1", master));
        const QString text = whole_file ? mrng_legacy_seal(file.toUtf8(), master) : file;
        ImportParse parsed = parse(text, QStringLiteral("confCons.xml"));
        if (master != "mR3m") {
            QVERIFY(parsed.wants_master_password);
            QVERIFY(parsed.entries.isEmpty());
            parsed = parse(text, QStringLiteral("confCons.xml"), ImportContext{{}, QString::fromLatin1(master)});
        }
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.format, ImportFormat::MRemoteNg);
        QCOMPARE(entries_of(parsed), QStringList{"127.0.0.45|3390|CORP\\dba|Legacy-Pw-1|数据库|||"});
        // Never read as a list of addresses, whatever its length.
        QVERIFY(!whole_file || parsed.entries.size() == 1);
    }

    // Each distinct password is opened once however many connections
    // inherit it, and after a few that do not open the rest are not tried.
    void mremoteng_passwords_cost_one_derivation_each_and_give_up()
    {
        const QByteArray master = QByteArrayLiteral("mR3m");
        QString nodes = QStringLiteral("<Node Name=\"f\" Type=\"Container\" Password=\"%1\" Username=\"u\">")
                            .arg(mrng_seal("Shared-Pw-1", master));
        for (int i = 1; i <= 40; ++i)
            nodes += QStringLiteral("<Node Name=\"s%1\" Type=\"Connection\" Protocol=\"RDP\" Hostname=\"127.0.1.%1\""
                                    " InheritPassword=\"true\" InheritUsername=\"true\" />")
                         .arg(i);
        nodes += QStringLiteral("</Node>");
        // A damaged value (its tag altered) three times, then good ones.
        QString damaged = mrng_seal("Lost-Pw", master);
        damaged[40] = damaged[40] == u'A' ? u'B' : u'A';
        for (int i = 1; i <= 5; ++i) {
            const QString value = i <= 3 ? damaged + QString(i, u' ') : mrng_seal("Own-Pw", master);
            nodes += QStringLiteral("<Node Name=\"d%1\" Type=\"Connection\" Protocol=\"RDP\" Hostname=\"127.0.2.%1\""
                                    " Username=\"u\" Password=\"%2\" />")
                         .arg(i)
                         .arg(value);
        }
        const QString file = fixture("mremoteng_root.xml")
                                 .arg(QStringLiteral("false"), mrng_seal("ThisIsNotProtected", master), nodes);
        const ImportParse parsed = parse(file, QStringLiteral("confCons.xml"));
        QCOMPARE(parsed.error, QString());
        QCOMPARE(parsed.entries.size(), 45);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(parsed.entries.at(i).password, QStringLiteral("Shared-Pw-1"));
        QCOMPARE(parsed.unopened_passwords, 5);
        QVERIFY2(parsed.entries.at(42).note.contains(QStringLiteral("密码无法在本机解开")), qPrintable(parsed.entries.at(42).note));
        for (int i = 43; i < 45; ++i) {
            QCOMPARE(parsed.entries.at(i).password, QString());
            QVERIFY2(parsed.entries.at(i).note.contains(QStringLiteral("连续 3 个密码解不开，其余的没有再解密")),
                     qPrintable(parsed.entries.at(i).note));
        }
    }

    // One profile a file, the password in 3DES under remmina.pref's secret
    // or in the keyring, a folder at once.
    void remmina_profiles()
    {
        QTemporaryDir dir;
        const QByteArray secret = random_bytes(32);
        QFile pref(dir.filePath("remmina.pref"));
        QVERIFY(pref.open(QIODevice::WriteOnly));
        pref.write("[remmina_pref]\nsecret=" + secret.toBase64() + "\nsave_view_mode=true\n");
        pref.close();
        const auto profile = [&](const char *name, const QString &body) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(body.toUtf8());
        };
        profile("a.remmina", QStringLiteral("[remmina]\nname=数据库\nprotocol=RDP\nserver=127.0.0.51:3392\nusername=dba\n"
                                            "domain=CORP\ngroup=生产/DB\npassword=%1\nresolution_mode=0\nresolution_width=1600\n"
                                            "resolution_height=900\nsharefolder=/home/me/share\ngateway_server=127.0.0.98\n")
                                 .arg(remmina_seal("Remmina-Pw-1", secret)));
        profile("b.remmina", QStringLiteral("[remmina]\nname=keyring\nprotocol=RDP\nserver=127.0.0.52\nusername=me\npassword=.\n"));
        profile("c.remmina", QStringLiteral("[remmina]\nname=ssh\nprotocol=SSH\nserver=127.0.0.53\n"));
        profile("notes.md", QStringLiteral("not a profile"));

        const QStringList files = import_paths_in({dir.path()});
        QCOMPARE(files.size(), 3); // the profiles; remmina.pref and the notes are no lists
        QStringList seen;
        qsizetype unopened = 0;
        for (const QString &path : files) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            ImportContext context;
            context.path = path;
            context.remmina_keyring = [&dir](const QString &asked) -> std::optional<QString> {
                if (asked == dir.filePath("b.remmina"))
                    return QStringLiteral("Keyring-Pw-2");
                return std::nullopt;
            };
            const ImportParse parsed = parse_import(file.readAll(), QFileInfo(path).fileName(), std::nullopt, nullptr, context);
            QCOMPARE(parsed.error, QString());
            QCOMPARE(parsed.format, ImportFormat::Remmina);
            seen += entries_of(parsed);
            unopened += parsed.unopened_passwords;
        }
        QCOMPARE(seen, (QStringList{
                           "127.0.0.51|3392|CORP\\dba|Remmina-Pw-1|数据库|生产/DB|screen=1600x900;drives=all;gateway=127.0.0.98|",
                           "127.0.0.52||me|Keyring-Pw-2|keyring|||",
                           "127.0.0.53 refused: 不是远程桌面连接（SSH），未导入",
                       }));
        QCOMPARE(unopened, 0);

        // Another secret: no password, counted, said.
        ImportContext other;
        other.remmina_secret = QString::fromLatin1(random_bytes(32).toBase64());
        QFile a(dir.filePath("a.remmina"));
        QVERIFY(a.open(QIODevice::ReadOnly));
        const ImportParse parsed = parse_import(a.readAll(), QStringLiteral("a.remmina"), std::nullopt, nullptr, other);
        QCOMPARE(parsed.unopened_passwords, 1);
        QVERIFY(parsed.entries.first().password.isEmpty());
        QVERIFY(!parsed.entries.first().note.isEmpty());

#ifndef Q_OS_WIN // there such text is read in the ANSI code page
        // Text that is no UTF-8 is refused, as in every other import.
        const ImportParse damaged =
            parse_import("[remmina]\nprotocol=RDP\nserver=127.0.0.54\ngroup=a\xee\n", QStringLiteral("d.remmina"), std::nullopt, nullptr, other);
        QVERIFY2(damaged.entries.first().refusal.contains(QStringLiteral("无法识别的字符")), qPrintable(damaged.entries.first().refusal));
#endif
    }

    // Malformed XML says where; no DTD is ever used, and a billion laughs
    // are refused at once.
    void hostile_files_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");
        QTest::newRow("malformed") << QStringLiteral("<RDCMan schemaVersion=\"3\">\n<file>\n  <server>\n</file></RDCMan>")
                                   << QStringLiteral("第 4 行第 7 列");
        QTest::newRow("external entity")
            << QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE RDCMan [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                              "<RDCMan><file><server><properties><name>&x;</name></properties></server></file></RDCMan>")
            << QStringLiteral("DTD");
        QString laughs = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n");
        for (int i = 1; i < 10; ++i)
            laughs += QStringLiteral(" <!ENTITY lol%1 \"%2\">\n").arg(i).arg(QStringLiteral("&lol%1;").arg(i == 1 ? QString() : QString::number(i - 1)).repeated(10));
        laughs += QStringLiteral("]>\n<Connections>&lol9;</Connections>");
        QTest::newRow("billion laughs") << laughs << QStringLiteral("DTD");
        QTest::newRow("undeclared entity") << QStringLiteral("<Connections><Node Name=\"&x;\"/></Connections>")
                                           << QStringLiteral("第 1 行");
        QTest::newRow("another XML") << QStringLiteral("<html><body/></html>") << QStringLiteral("不认识的 XML 文件");
    }
    void hostile_files()
    {
        QFETCH(QString, text);
        QFETCH(QString, said);
        const ImportParse parsed = parse(text, QStringLiteral("hostile.xml"));
        QVERIFY2(parsed.error.contains(said), qPrintable(parsed.error));
        QVERIFY(parsed.entries.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestManagerFiles)
#include "test_manager_files.moc"
