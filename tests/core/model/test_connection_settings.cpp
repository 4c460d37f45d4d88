/*
 * Checks the text in which connection settings are written: key=value pairs joined by ";", holding
 * only what differs from the defaults. Reading and writing must undo each other, and pairs that
 * are not understood travel along in kept, so that rewriting a text does not lose them.
 * normalized_settings_text brings a text into the one written form. The range check and the
 * summary work on the struct, not on the text.
 */
#include "core/model/connection_settings.h"

#include <QTest>

using S = ConnectionSettings;

class TestConnectionSettings final : public QObject
{
    Q_OBJECT

    static S with(const std::function<void(S &)> &change)
    {
        // Starting from the defaults lets each row name just what it changes, which is also just
        // what its text may contain.
        S settings;
        change(settings);
        return settings;
    }

private slots:
    // Each setting's values and their text, both ways.
    void each_value_reads_and_writes_data()
    {
        QTest::addColumn<S>("settings");
        QTest::addColumn<QString>("text");

        QTest::newRow("defaults") << S{} << "";
        QTest::newRow("full screen") << with([](S &s) { s.screen = S::Screen::FullScreen; }) << "screen=full";
        QTest::newRow("window") << with([](S &s) {
            s.screen = S::Screen::Window;
            s.width = 1024;
            s.height = 768;
        }) << "screen=1024x768";
        QTest::newRow("fit") << with([](S &s) { s.screen = S::Screen::Fit; }) << "screen=fit";
        // The size is optional for this mode: without one the text is "fit" alone, as in the row
        // above.
        QTest::newRow("fit, a size of its own") << with([](S &s) {
            s.screen = S::Screen::Fit;
            s.width = 1600;
            s.height = 900;
        }) << "screen=fit:1600x900";
        QTest::newRow("all monitors") << with([](S &s) { s.monitors = S::Monitors::All; }) << "monitors=all";
        QTest::newRow("chosen monitors") << with([](S &s) {
            s.monitors = S::Monitors::Chosen;
            s.chosen_monitors = {0, 2};
        }) << "monitors=0,2";
        QTest::newRow("clipboard off") << with([](S &s) { s.clipboard = false; }) << "clipboard=off";
        QTest::newRow("all drives") << with([](S &s) { s.drives = S::Drives::All; }) << "drives=all";
        QTest::newRow("no drives") << with([](S &s) { s.drives = S::Drives::None; }) << "drives=none";
        QTest::newRow("printers") << with([](S &s) { s.printers = true; }) << "printers=on";
        QTest::newRow("smart cards") << with([](S &s) { s.smart_cards = true; }) << "smartcards=on";
        QTest::newRow("sound there") << with([](S &s) { s.sound = S::Sound::There; }) << "sound=remote";
        QTest::newRow("no sound") << with([](S &s) { s.sound = S::Sound::None; }) << "sound=none";
        QTest::newRow("admin") << with([](S &s) { s.admin_session = true; }) << "admin=on";
        QTest::newRow("gateway") << with([](S &s) { s.gateway = "gw.example.test:8443"; })
                                 << "gateway=gw.example.test:8443";
        QTest::newRow("gateway, fallback, own login") << with([](S &s) {
            s.gateway = "gw";
            s.gateway_use = S::GatewayUse::Fallback;
            s.gateway_login = S::GatewayLogin::Own;
        }) << "gateway=gw;gateway_use=fallback;gateway_login=own";
        // Set here as admin, clipboard, screen but written as screen, clipboard, admin: the order
        // is fixed, so equal settings give equal text.
        QTest::newRow("several, in the written order") << with([](S &s) {
            s.admin_session = true;
            s.clipboard = false;
            s.screen = S::Screen::FullScreen;
        }) << "screen=full;clipboard=off;admin=on";
        // An empty value keeps its "=", or "colour" would no longer read as a pair.
        QTest::newRow("unknown keys kept after, in their order")
            << with([](S &s) {
                   s.clipboard = false;
                   s.kept = {{"zoom", "150"}, {"colour", ""}};
               })
            << "clipboard=off;zoom=150;colour=";
        // The keys are known but their values are not, so screen and monitors stay at their
        // defaults and the pairs go to kept. One bad item spoils the whole list: "1,x" does not
        // become monitor 1.
        QTest::newRow("a value not understood is kept as read")
            << with([](S &s) { s.kept = {{"screen", "huge"}, {"monitors", "1,x"}}; }) << "screen=huge;monitors=1,x";
        // Escaped in keys and values alike, so that a separator inside them cannot cut a pair
        // apart: ";" becomes %3B, a tab %09, and a character that does not fit two hex digits
        // takes the longer form, U+3000 as %u3000. A comma stays as it is, as the row above shows.
        QTest::newRow("escaped ; = | % and blanks")
            << with([](S &s) { s.kept = {{"a=b;c", "x|y%z = w\t\u3000"}}; })
            << "a%3Db%3Bc=x%7Cy%25z%20%3D%20w%09%u3000";
    }

    void each_value_reads_and_writes()
    {
        QFETCH(S, settings);
        QFETCH(QString, text);
        QCOMPARE(connection_settings_text(settings), text);
        // With the line above this is the full round trip. The comparison takes in kept too, so a
        // lost unknown pair fails here.
        QCOMPARE(read_connection_settings(text), settings);
        // Text already in the written form must come back unchanged, so normalizing twice gives
        // the same as once.
        QCOMPARE(normalized_settings_text(text), text);
    }

    void other_spellings_read_as_the_same_settings()
    {
        // Defaults spelt out are not written back; a later key wins; empty pairs are nothing.
        QCOMPARE(normalized_settings_text(u";clipboard=on;;printers=off;sound=local;monitors=one;"), QString());
        QCOMPARE(normalized_settings_text(u"admin=off;admin=on"), QStringLiteral("admin=on"));
        // The blank and the second 2 are dropped, but the list is not sorted: the order of first
        // mention stays.
        QCOMPARE(normalized_settings_text(u"monitors=2, 0,2"), QStringLiteral("monitors=2,0"));
        QCOMPARE(normalized_settings_text(u"screen=1024x768;screen=full;monitors=0,2;monitors=all"),
                 QStringLiteral("screen=full;monitors=all"));
        // A value not understood leaves the earlier one standing, and is kept.
        QCOMPARE(normalized_settings_text(u"screen=1024x768;screen=huge"), QStringLiteral("screen=1024x768;screen=huge"));
        // A size needs both numbers. With one missing the pair is not taken as plain "fit" but
        // kept whole.
        QCOMPARE(normalized_settings_text(u"screen=fit:1600"), QStringLiteral("screen=fit:1600"));
        // How a gateway is used means nothing without one.
        QCOMPARE(normalized_settings_text(u"gateway_use=fallback;gateway_login=own"), QString());
        // "%" that starts no code is itself; a lone surrogate code is text.
        QCOMPARE(read_connection_settings(u"k=50%;j=%uD800%zz").kept,
                 (QList<std::pair<QString, QString>>{{"k", "50%"}, {"j", "%uD800%zz"}}));
        // Text without "=" in a pair is not settings (a CSV cell of something else).
        QCOMPARE(normalized_settings_text(u"full screen"), std::nullopt);
        // Empty text is valid and means all defaults; only the text above, which is no settings at
        // all, gives nullopt. Callers must keep the two apart.
        QCOMPARE(normalized_settings_text(u""), QString());
    }

    void out_of_range_values_are_problems_data()
    {
        QTest::addColumn<S>("settings");
        QTest::addColumn<bool>("problem");
        const auto window = [](int w, int h) {
            return with([=](S &s) {
                s.screen = S::Screen::Window;
                s.width = w;
                s.height = h;
            });
        };
        const auto gateway = [](const QString &name) { return with([=](S &s) { s.gateway = name; }); };
        // Both limits belong to the range: 200 and 8192 pass, 199 and 8193 do not.
        QTest::newRow("smallest window") << window(200, 200) << false;
        QTest::newRow("largest window") << window(8192, 8192) << false;
        QTest::newRow("too narrow") << window(199, 600) << true;
        QTest::newRow("too tall") << window(800, 8193) << true;
        QTest::newRow("no monitor chosen") << with([](S &s) { s.monitors = S::Monitors::Chosen; }) << true;
        QTest::newRow("gateway name and port") << gateway("rdg-01.corp.test:443") << false;
        QTest::newRow("gateway address") << gateway("127.0.0.1") << false;
        QTest::newRow("gateway port too large") << gateway("gw:65536") << true;
        QTest::newRow("gateway with a space") << gateway("gw /admin") << true;
        // A leading "-" could make a program that gets the name as an argument take it for an
        // option.
        QTest::newRow("gateway as an option") << gateway("-gw") << true;
        // In an option whose parts are separated by commas, "u:x" would become a part of its own.
        QTest::newRow("gateway with a comma") << gateway("gw,u:x") << true;
        // A session file has one setting a line, as name:type:value, so this name would bring in a
        // user name line of its own.
        QTest::newRow("gateway with a line break") << gateway("gw\nusername:s:x") << true;
    }

    void out_of_range_values_are_problems()
    {
        QFETCH(S, settings);
        QFETCH(bool, problem);
        // Only whether there is a problem is compared, not its wording.
        QCOMPARE(connection_settings_problem(settings).has_value(), problem);
    }

    void the_summary_names_what_differs()
    {
        QCOMPARE(connection_settings_summary(S{}), QString());
        // The unknown pair x=1 is counted as one other item and not shown by name.
        QCOMPARE(connection_settings_summary(read_connection_settings(u"screen=1024x768;clipboard=off;x=1")),
                 QStringLiteral("窗口 1024×768，剪贴板关闭，其他 1 项"));
    }
};

QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "test_connection_settings.moc"
