/*
 * Runs CSV text through the import chain step by step: parse_import makes entries, plan_import
 * turns them into plan lines, and link_import_credentials edits those lines in place and returns
 * the credentials it had to make. Linking therefore comes after planning, and the entries are
 * moved out of the parse result on the way. The tests start from the small set that existing()
 * builds, whose one credential has the id c1. They cover matching by name, consent for personal
 * credentials, and the way from servers_to_csv back into parse_import.
 */
#include "core/exchange/credential_import.h"
#include "core/exchange/export_csv.h"
#include "core/exchange/import_formats.h"
#include "core/model/connection_settings.h"

#include <QTest>

// A CSV's 凭据 column: out by name, in matched to the list's credentials or
// made once, never a foreign id kept.
class TestCredentialImport final : public QObject
{
    Q_OBJECT

    static CredentialSet existing()
    {
        CredentialSet set;
        // The tests look for this id, name and account literally, so a change here has to be
        // carried into their expected values.
        set.add({QStringLiteral("c1"), QStringLiteral("域管理员"), QStringLiteral("CORP\\admin"), QStringLiteral("g1:x")});
        return set;
    }

private slots:
    void names_are_matched_or_made_once()
    {
        // One line for each case: a name the set has, a name it lacks, that new name again with
        // another account, and no name but a credential id in the options.
        const QByteArray csv = "IP地址,用户名,密码,连接选项,凭据\n"
                               "127.0.0.1,x,p1,clipboard=off,域管理员\n"
                               "127.0.0.2,ops,Ops-Pw,,运维\n"
                               "127.0.0.3,later,other,,运维\n"
                               "127.0.0.4,own,pw,credential=elsewhere;clipboard=off,\n";
        ImportParse parsed = parse_import(csv, QStringLiteral("s.csv"));
        QCOMPARE(parsed.entries.size(), 4);
        QCOMPARE(parsed.entries.at(1).credential, QStringLiteral("运维"));
        // The entries are moved into the plan, so anything to be checked on parsed has to be read
        // before this line.
        ImportPlan plan = plan_import({ImportSource{{}, std::move(parsed.entries)}}, ServerBook::KeyCounts{});
        const QList<ImportedCredential> made = link_import_credentials(plan, existing());

        // One made, from the first line that names it.
        QCOMPARE(made.size(), 1);
        QCOMPARE(made.first().credential.name, QStringLiteral("运维"));
        QCOMPARE(made.first().credential.account, QStringLiteral("ops"));
        QCOMPARE(made.first().password, QStringLiteral("Ops-Pw"));
        // The id is made during linking and cannot be written down beforehand, so the table below
        // takes it from the result.
        const QString made_id = made.first().credential.id;

        const struct
        {
            QString credential;
            QString account;
            QString note;
        } expected[] = {{"c1", "CORP\\admin", "使用已有凭据“域管理员”"},
                        {made_id, "ops", "新建凭据“运维”"},
                        {made_id, "ops", "使用本次新建的凭据“运维”"},
                        {"", "own", ""}};
        for (int i = 0; i < 4; ++i) {
            const ImportLine &line = plan.lines.at(i);
            QCOMPARE(read_connection_settings(line.entry.settings).credential, expected[i].credential);
            QCOMPARE(line.entry.username, expected[i].account);
            QCOMPARE(line.note, expected[i].note);
            // A server of a credential keeps no password of its own.
            QCOMPARE(line.entry.password.isEmpty(), !expected[i].credential.isEmpty());
        }
        QCOMPARE(plan.lines.at(3).entry.settings, QStringLiteral("clipboard=off")); // the foreign id dropped

        // A list that keeps no credentials: said, not linked.
        ImportParse again = parse_import(csv, QStringLiteral("s.csv"));
        ImportPlan team = plan_import({ImportSource{{}, std::move(again.entries)}}, ServerBook::KeyCounts{});
        // The third argument says that the list keeps no credentials. Nothing is made, and the
        // line gets a note in place of a reference.
        QVERIFY(link_import_credentials(team, {}, false).isEmpty());
        QVERIFY(team.lines.at(1).note.contains(QStringLiteral("未导入")));
        QCOMPARE(read_connection_settings(team.lines.at(1).entry.settings).credential, QString());
    }

    // Anyone can write a file that names a team's credentials: a shared one
    // is taken and said line by line, a member's personal one only with a
    // yes, by name or by a list file's id alike.
    void a_file_takes_no_personal_credential_without_a_yes_data()
    {
        QTest::addColumn<bool>("by_id");
        QTest::newRow("a CSV's 凭据 column") << false;
        QTest::newRow("a list file's reference by id (导入到团队列表)") << true;
    }

    void a_file_takes_no_personal_credential_without_a_yes()
    {
        QFETCH(bool, by_id);
        CredentialSet set = existing();
        // The last field marks this credential as personal; the one from existing() leaves it out
        // and counts as shared.
        set.add({QStringLiteral("p1"), QStringLiteral("我的域账号"), {}, {}, true});
        for (const bool yes : {false, true}) {
            ImportParse parsed = parse_import("IP地址,用户名,密码,凭据\n127.0.0.66,u,p,我的域账号\n127.0.0.67,u,p,域管理员\n",
                                              QStringLiteral("s.csv"));
            QCOMPARE(parsed.entries.size(), 2);
            if (by_id) {
                // Rewrites the parsed entries into the form a list file has, an id in the
                // settings, and clears the name so that only the id can lead to the credential.
                for (ImportEntry &entry : parsed.entries) {
                    entry.settings = QStringLiteral("credential=") + (entry.credential == QStringLiteral("域管理员") ? "c1" : "p1");
                    entry.credential.clear();
                }
            }
            ImportPlan plan = plan_import({ImportSource{{}, std::move(parsed.entries)}}, ServerBook::KeyCounts{});
            // Asked before linking, so the names can be shown while the answer is still open. It
            // gives the name even when the file used the id, and leaves the shared credential out.
            QCOMPARE(personal_credentials_named(plan, set), QStringList{QStringLiteral("我的域账号")});
            // Empty for both answers: a refused personal credential is not replaced by a new one
            // of the same name.
            QVERIFY(link_import_credentials(plan, set, true, yes).isEmpty());
            const ImportLine &personal = plan.lines.at(0);
            QCOMPARE(read_connection_settings(personal.entry.settings).credential, yes ? QStringLiteral("p1") : QString());
            QCOMPARE(personal.personal_refused, !yes);
            QCOMPARE(personal.existing_credential, yes);
            QVERIFY2(personal.note.contains(yes ? QStringLiteral("使用您的个人凭据") : QStringLiteral("没有使用个人凭据")),
                     qPrintable(personal.note));
            // The shared line comes out the same for either value of yes, so a refusal touches
            // only the personal line.
            const ImportLine &shared = plan.lines.at(1);
            QCOMPARE(read_connection_settings(shared.entry.settings).credential, QStringLiteral("c1"));
            QVERIFY(shared.existing_credential);
            QCOMPARE(shared.note, QStringLiteral("使用已有凭据“域管理员”"));
        }
    }

    void an_export_names_the_credential_and_reads_back()
    {
        ServerRecord used{"127.0.0.1", "3389", "CORP\\admin", {}, ServerStatus::Online, "r", "g"};
        used.settings = QStringLiteral("clipboard=off;credential=c1");
        const ServerRecord own{"127.0.0.2", "3389", "me", {}, ServerStatus::Online, "r", "g"};
        const QByteArray csv = servers_to_csv({used, own}, false, existing());
        // The id has meaning only inside its own list, so the export writes the name and takes
        // credential=c1 out of the options. That is why only clipboard=off comes back below.
        QVERIFY(!csv.contains("c1"));
        const ImportParse back = parse_import(csv, QStringLiteral("x.csv"));
        QCOMPARE(back.entries.at(0).credential, QStringLiteral("域管理员"));
        QCOMPARE(back.entries.at(0).settings, QStringLiteral("clipboard=off"));
        QCOMPARE(back.entries.at(1).credential, QString());
        // No credential in use: the columns as they always were.
        QVERIFY(!servers_to_csv({own}, false, existing()).contains(QStringLiteral("凭据").toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestCredentialImport)
#include "test_credential_import.moc"
