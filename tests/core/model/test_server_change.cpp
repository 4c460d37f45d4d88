/*
 * Follows an edit from a form to the records. ServerChange::between keeps only the fields in which
 * the edited values differ from those the form started with, change_problem tests these values,
 * conflicts_of compares them with the record's present state, and applied lays them over it.
 * ServerBook does the last step for many records by id, together with an edit of single connection
 * settings. merge_record_fields makes the same kind of three-way comparison on whole records.
 */
#include "core/model/server_book.h"
#include "core/model/server_change.h"
#include "core/model/server_rules.h"
#include "core/model/text_safety.h"

#include <QTest>

// What a form hands back, how it meets the record as it is now, and the
// one field merge both stores share.
class TestServerChange final : public QObject
{
    Q_OBJECT

    static ServerFields fields(const QString &ip, const QString &user, const QString &remark)
    {
        // Password and settings are not set. The records compared below are copies of one base, so
        // these two cannot show up as differences.
        ServerFields f;
        f[ServerField::Ip] = ip;
        f[ServerField::Port] = QStringLiteral("3389");
        f[ServerField::Username] = user;
        f[ServerField::Remark] = remark;
        f[ServerField::Group] = group_name::fallback;
        return f;
    }

private slots:
    void a_change_holds_only_what_differs_from_the_base()
    {
        const ServerFields base = fields("127.0.0.4", "user4", "r");
        ServerFields edited = base;
        // A form confirmed without an edit gives an empty change, and so overwrites nothing.
        QVERIFY(ServerChange::between(base, edited).isEmpty());
        edited[ServerField::Username] = "user4b";
        const ServerChange change = ServerChange::between(base, edited);
        QVERIFY(change.changes(ServerField::Username));
        // Every field is tested, not just the edited one: a field wrongly marked as changed would
        // put the form's old value over a newer one.
        for (ServerField f : kServerFields)
            QCOMPARE(change.changes(f), f == ServerField::Username);
    }

    void a_change_meets_the_record_as_it_is_now_data()
    {
        QTest::addColumn<QString>("field_here");
        QTest::addColumn<QString>("value_here");
        QTest::addColumn<QString>("field_there");
        QTest::addColumn<QString>("value_there");
        QTest::addColumn<QString>("conflict"); // the field in conflict, or ""
        QTest::addColumn<QString>("remark_after");
        QTest::addColumn<QString>("user_after");

        // Different fields do not collide, and both edits survive: the remark from there, the
        // account from here.
        QTest::newRow("other fields") << "user" << "user4b" << "remark" << "L-only" << "" << "L-only" << "user4b";
        // The conflict is reported, but applying the change still takes "mine" and drops "theirs".
        // Whoever wants to ask first must call conflicts_of before applied.
        QTest::newRow("same field, other values") << "remark" << "mine" << "remark" << "theirs" << "remark" << "mine" << "user4";
        // Both sides differ from the base but agree with each other, so there is nothing to
        // decide.
        QTest::newRow("same field, same value") << "remark" << "same" << "remark" << "same" << "" << "same" << "user4";
        QTest::newRow("nothing there") << "remark" << "mine" << "" << "" << "" << "mine" << "user4";
        QTest::newRow("address there, remark here") << "remark" << "mine" << "ip" << "127.0.0.40" << "" << "mine" << "user4";
    }

    void a_change_meets_the_record_as_it_is_now()
    {
        QFETCH(QString, field_here);
        QFETCH(QString, value_here);
        QFETCH(QString, field_there);
        QFETCH(QString, value_there);
        QFETCH(QString, conflict);
        QFETCH(QString, remark_after);
        QFETCH(QString, user_after);
        // Any name but "user" and "ip" gives the remark, even an empty one, so empty names must be
        // caught before this is called.
        const auto field_of = [](const QString &name) {
            return name == "user" ? ServerField::Username : name == "ip" ? ServerField::Ip : ServerField::Remark;
        };
        const ServerFields base = fields("127.0.0.4", "user4", "r");
        ServerFields now = base;
        // Without this test the row "nothing there" would set the remark to "" and make a conflict
        // that is not meant.
        if (!field_there.isEmpty())
            now[field_of(field_there)] = value_there;
        ServerFields edited = base;
        edited[field_of(field_here)] = value_here;
        const ServerChange change = ServerChange::between(base, edited);

        const QList<FieldConflict> conflicts = conflicts_of(base, now, change);
        if (conflict.isEmpty()) {
            QCOMPARE(conflicts, QList<FieldConflict>());
        } else {
            // Also guards the index below, since a failed QCOMPARE leaves the function.
            QCOMPARE(conflicts.size(), 1);
            QCOMPARE(conflicts[0].field, field_of(conflict));
            QCOMPARE(conflicts[0].mine, value_here);
            QCOMPARE(conflicts[0].theirs, value_there);
        }
        const ServerFields after = applied(now, change);
        QCOMPARE(after[ServerField::Remark], remark_after);
        QCOMPARE(after[ServerField::Username], user_after);
        QCOMPARE(after[ServerField::Ip], field_there == "ip" ? value_there : QStringLiteral("127.0.0.4"));
    }

    void the_merge_counts_each_field_changed_on_both_sides()
    {
        const ServerRecord base{"127.0.0.1", "3389", "u", {}, ServerStatus::Online, "r", "G", "e1", {}};
        ServerRecord mine = base;
        mine.remark = "mine";
        mine.username = "mine-u";
        mine.status = ServerStatus::Offline;
        ServerRecord theirs = base;
        theirs.remark = "theirs";
        theirs.username = "theirs-u";
        theirs.group = "H";
        theirs.encoded_password = "e2";
        int conflicts = 0;
        // A field changed on one side takes that side's value; one changed on both, to different
        // values, takes mine and counts as a conflict. Group and encoded password differ from the
        // base only in theirs, so they arrive as H and e2 uncounted.
        const ServerRecord merged = merge_record_fields(base, mine, theirs, conflicts);
        QCOMPARE(conflicts, 2); // remark and account: one each
        QCOMPARE(merged.remark, QStringLiteral("mine"));
        QCOMPARE(merged.username, QStringLiteral("mine-u"));
        QCOMPARE(merged.group, QStringLiteral("H"));
        QCOMPARE(merged.encoded_password, QStringLiteral("e2"));
        QCOMPARE(merged.status, ServerStatus::Offline); // the caller's to decide
        // Remark, account, group and encoded password. The status differs too, Offline against
        // Online, but is not counted.
        QCOMPARE(differing_fields(mine, theirs), 4);
    }

    void the_rules_are_one_for_every_form_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // The beginning of the expected message; empty means that the value is accepted.
        QTest::addColumn<QString>("problem");
        QTest::newRow("port 3389") << "port" << "3389" << "";
        QTest::newRow("port 03389") << "port" << "03389" << "";
        QTest::newRow("port 65535") << "port" << "65535" << "";
        QTest::newRow("port 0") << "port" << "0" << kPortOutOfRangeText;
        QTest::newRow("port 99999") << "port" << "99999" << kPortOutOfRangeText;
        // The value is 3389 and within range, yet the text is refused for its length, while the
        // single leading zero of 03389 is accepted.
        QTest::newRow("port 000003389") << "port" << "000003389" << kPortOutOfRangeText;
        QTest::newRow("port 33a") << "port" << "33a" << kPortNotNumberText;
        QTest::newRow("port empty") << "port" << "" << kPortNotNumberText;
        QTest::newRow("port fullwidth") << "port" << QStringLiteral("３３８９") << kPortNotNumberText;
        QTest::newRow("address") << "ip" << "127.0.0.1" << "";
        QTest::newRow("address with a name") << "ip" << "host" << kInvalidIpText;
        QTest::newRow("empty account") << "user" << "" << kUsernameMissingText;
        // A remark may have several lines; the same text as an account is refused in the next row.
        QTest::newRow("remark with lines") << "remark" << "a\nb" << "";
        QTest::newRow("account with a line") << "user" << "a\nb" << kUnsafeInputText;
        // U+202E makes the text after it display from right to left, so a name could look like
        // another one.
        QTest::newRow("group with an override") << "group" << QStringLiteral("a\u202Eb") << kUnsafeInputText;
        QTest::newRow("remark too long") << "remark" << QString(1001, u'x') << QStringLiteral("备注过长（超过 1000 个字符）");
        // Only the prefix is compared; what follows it describes the fault found in the settings
        // text.
        QTest::newRow("bad settings") << "settings" << "gateway=-x" << "连接选项：";
    }

    void the_rules_are_one_for_every_form()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        // A row with a name missing here would not fail by itself: value() returns a default field
        // for an unknown key.
        const QHash<QString, ServerField> by_name{{"port", ServerField::Port},     {"ip", ServerField::Ip},
                                                  {"user", ServerField::Username}, {"remark", ServerField::Remark},
                                                  {"group", ServerField::Group},   {"settings", ServerField::Settings}};
        ServerChange change;
        // Only this field is in the change, and only changed fields are tested: otherwise a good
        // port would fail for the missing address and account.
        change[by_name.value(field)] = value;
        const std::optional<QString> found = change_problem(change);
        if (problem.isEmpty())
            QCOMPARE(found, std::nullopt);
        else
            QVERIFY2(found && found->startsWith(problem), qPrintable(found.value_or("none")));
    }

    void the_book_applies_a_change_to_each_record_as_it_is_now()
    {
        ServerBook book;
        const ServerBook::RecordId a =
            book.add({"127.0.0.1", "3389", "u", "pw", ServerStatus::Online, "one", "G", {}, "clipboard=off"});
        const ServerBook::RecordId b = book.add({"127.0.0.2", "3389", "v", {}, ServerStatus::Offline, "two", "H", {}, {}});
        ServerChange change;
        change[ServerField::Remark] = "bulk";
        ConnectionSettingsEdit settings;
        // The flag says which setting is touched, and values holds what it becomes. All other
        // members of values are defaults, so without flags the clipboard of the first record would
        // be switched back on.
        settings.sets[ConnectionSettingsEdit::Admin] = true;
        settings.values.admin_session = true;
        book.apply({a, b, 999}, change, settings); // 999: gone meanwhile
        QCOMPARE(book.record(a)->remark, QStringLiteral("bulk"));
        QCOMPARE(book.record(a)->username, QStringLiteral("u")); // untouched fields stay
        QCOMPARE(book.record(a)->group, QStringLiteral("G"));
        // The edit is laid over each record's own settings: the first had clipboard=off and keeps
        // it, the second had none and gets only admin=on.
        QCOMPARE(book.record(a)->settings, QStringLiteral("clipboard=off;admin=on"));
        QCOMPARE(book.record(b)->settings, QStringLiteral("admin=on"));
        // It was Online before: apply resets the status even though address and port stayed the
        // same.
        QCOMPARE(book.record(a)->status, ServerStatus::Unchecked);
        QCOMPARE((*book.fields(a))[ServerField::Password], QStringLiteral("pw"));
        // An id without a record gives an empty optional, so the result must be tested before it
        // is used as above.
        QVERIFY(!book.fields(999));
    }

    void the_book_says_which_addresses_are_taken()
    {
        ServerBook book;
        const ServerBook::RecordId a = book.add({"127.0.0.1", "3389", "u", {}, {}, "r", "G", {}, {}});
        const ServerBook::RecordId b = book.add({"127.0.0.2", "3389", "u", {}, {}, "r", "G", {}, {}});
        book.add({"127.0.0.2", "3390", "u", {}, {}, "r", "G", {}, {}});
        QVERIFY(!book.taken_by_other({"127.0.0.1", "3389"}, a)); // its own
        QVERIFY(book.taken_by_other({"127.0.0.2", "3389"}, a));
        QVERIFY(!book.taken_by_other({"127.0.0.9", "3389"}, a));
        QCOMPARE(book.clashes_with_port({b}, "3390"), QStringList{"127.0.0.2:3390"});
        QCOMPARE(book.clashes_with_port({a, b}, "4000"), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestServerChange)
#include "test_server_change.moc"
