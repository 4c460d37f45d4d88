/*
 * Checks how a launch request becomes a session file and FreeRDP arguments. The expected output
 * starts from one reference file held as a Qt resource; the data-driven tests swap or insert the
 * few lines a case should change, then compare whole lists, so an unexpected change anywhere fails
 * too. Other tests take the generated lines further: to UTF-16 bytes, to the message that is
 * signed and the signature line added at the end, and to a temporary file on disk. No RDP client
 * is started and no connection is made.
 */
#include "core/launch/client_launch.h"
#include "core/launch/session_file.h"
#include "core/launch/session_signing.h"

#include <QFile>
#include <QTest>

// QtTest runs each private slot as a test, and a slot named like another plus _data feeds it rows.
// The two static helpers stand outside the slots section, so they are not run as tests.
class TestSessionFile final : public QObject
{
    Q_OBJECT

    // The reference: the whole file for 管理员 at 127.0.0.1:3389, 1024x768,
    // with the local drives.
    static QStringList reference_lines()
    {
        QFile file(QStringLiteral(":/session_1024x768_drives.rdp.txt"));
        // An unreadable resource gives an empty list, which the size check in the reference test
        // reports before any line is compared.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The final newline would otherwise leave an empty last entry that no generated line
        // matches. The split is on LF alone, so a CR in the resource would stay at the end of its
        // line and break the comparison.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Sets just the address, port and user; the other fields keep the defaults of LaunchRequest.
    // That is enough for the tests that look at refused values.
    static LaunchRequest request_for(const QString &ip, const QString &username)
    {
        LaunchRequest request;
        request.ip = ip;
        request.port = "3389";
        request.username = username;
        return request;
    }

private slots:
    void the_reference_request_writes_the_reference_file()
    {
        const QStringList reference = reference_lines();
        QCOMPARE(reference.size(), 47);
        // The fields are filled by position, so inserting or reordering members of LaunchRequest
        // changes what this means. The last two are the window's resolution and the local drives.
        // The password is a distinctive word so that the search at the end of this test can show
        // it never reaches the file.
        const LaunchRequest request{"127.0.0.1", "3389", "管理员", "secret-pw", false, {}, true, "1024x768", true};
        const QStringList lines = session_file_lines(request);
        QCOMPARE(lines, reference);

        const QByteArray bytes = session_file_bytes(lines);
        // FF FE is the byte order mark of UTF-16LE.
        QVERIFY(bytes.startsWith("\xFF\xFE"));
#ifdef Q_OS_WIN
        const QString eol = "\r\n";
#else
        const QString eol = "\n";
#endif
        // Skips the two bytes of the mark and halves the rest, because fromUtf16 counts 16-bit
        // units, not bytes. Without a mark it assumes the byte order of the host, so this reading
        // relies on a little-endian machine.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        // The added eol at the end matters: the last line is terminated as well, not just
        // separated from the one before.
        QCOMPARE(text, lines.join(eol) + eol);
        QVERIFY(!text.contains("secret-pw"));
    }

    void a_signature_covers_the_protected_lines_in_the_clients_order()
    {
        const LaunchRequest request{"127.0.0.1", "3390", "管理员", "pw", false, {}, true, "1024x768", true};
        const QStringList lines = session_file_lines(request);
        // The input already carries a signscope and a signature line, as a file signed before
        // would. Both must be gone from signing.lines.
        const SessionSigning signing = prepare_session_signing(lines + QStringList{"signscope:s:Full Address", "signature:s:AAAA"});
        // The alternate address is added; an older signature never stays.
        QCOMPARE(signing.lines, lines + QStringList{"alternate full address:s:127.0.0.1:3390"});
        const QString scope = "Full Address,Alternate Full Address,Use Redirection Server Name,Negotiate Security Layer,"
                              "AutoReconnection Enabled,GatewayHostname,GatewayUsageMethod,GatewayProfileUsageMethod,"
                              "GatewayCredentialsSource,PromptCredentialOnce,Alternate Shell,Shell Working Directory,"
                              "RemoteApplicationMode,Prompt For Credentials,Authentication Level,AudioMode,"
                              "RedirectPrinters,RedirectCOMPorts,RedirectSmartCards,RedirectPOSDevices,RedirectClipboard,"
                              "DrivesToRedirect,RDGIsKDCProxy,KDCProxyName";
        // The names are compared with their capitals, although the lines of the file spell them in
        // lower case. The scope text itself is part of the signed message, so a change of spelling
        // or order changes what is signed.
        QCOMPARE(signing.scope, scope);

        // What is signed: UTF-16LE, the protected lines in scope order with
        // CR LF, the signscope line, one NUL.
        QCOMPARE(signing.message.size() % 2, 0);
        // The explicit length keeps the closing NUL in the string, where the check of the ending
        // needs it.
        const QString message = QString::fromUtf16(reinterpret_cast<const char16_t *>(signing.message.constData()),
                                                   signing.message.size() / 2);
        // The alternate address is the last of signing.lines but second here, which shows that the
        // message follows the scope and not the file.
        QVERIFY(message.startsWith("full address:s:127.0.0.1:3390\r\nalternate full address:s:127.0.0.1:3390\r\n"
                                   "use redirection server name:i:0\r\n"));
        QVERIFY(message.contains("\r\ndrivestoredirect:s:*\r\nrdgiskdcproxy:i:0\r\nkdcproxyname:s:\r\n"));
        QVERIFY(message.endsWith("\r\nsignscope:s:" + scope + QStringLiteral("\r\n") + QChar(u'\0')));
        // The scope has 24 names and so 23 commas. Each name brings one line ending in CR LF, and
        // the signscope line brings one more: 23 + 2 = 25.
        QCOMPARE(message.count("\r\n"), scope.count(u',') + 2);
        // The user name is in the file but outside the signature, so changing it does not alter
        // the signed message.
        QVERIFY(!message.contains("username"));

        // The three bytes DER are passed as the signature. The file's lines must come out
        // untouched, followed by signscope and then signature.
        const QStringList written = signed_session_lines(signing, "DER");
        QCOMPARE(written.mid(0, written.size() - 2), signing.lines);
        QCOMPARE(written[written.size() - 2], "signscope:s:" + scope);
        QVERIFY(written.last().startsWith("signature:s:"));
        // 12 is the length of "signature:s:", so what remains is the Base64 text. It decodes to 12
        // leading bytes and the 3 given ones. The size 15 is spelled out because the zero bytes
        // would end a plain C string, and the literal is split before DER because D and E are hex
        // digits that would otherwise join the \x00 escape.
        QCOMPARE(QByteArray::fromBase64(written.last().sliced(12).toLatin1()),
                 QByteArray("\x01\x00\x01\x00\x01\x00\x00\x00\x03\x00\x00\x00" "DER", 15));
    }

    // What a request changes: these lines, and no other.
    void lines_that_vary_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<bool>("drives");
        QTest::addColumn<QStringList>("changed"); // "name:type:value", replacing the reference's line

        QTest::newRow("800x600, no drives") << "127.0.0.1" << "3389" << "管理员" << "800x600" << false
                                            << QStringList{"desktopwidth:i:800", "desktopheight:i:600", "drivestoredirect:s:"};
        QTest::newRow("1920x1080") << "127.0.0.1" << "3389" << "管理员" << "1920x1080" << true
                                   << QStringList{"desktopwidth:i:1920", "desktopheight:i:1080"};
        // Full screen changes the screen mode and sets both sizes to 0; the drives line stays as
        // in the reference because drives are on.
        QTest::newRow("full screen, drives") << "127.0.0.1" << "3389" << "管理员" << "全屏幕" << true
                                             << QStringList{"screen mode id:i:2", "desktopwidth:i:0", "desktopheight:i:0"};
        QTest::newRow("full screen, no drives")
            << "127.0.0.1" << "3389" << "管理员" << "全屏幕" << false
            << QStringList{"screen mode id:i:2", "desktopwidth:i:0", "desktopheight:i:0", "drivestoredirect:s:"};
        QTest::newRow("address, port and user") << "127.0.0.9" << "13389" << "DOMAIN\\ops" << "1024x768" << true
                                                << QStringList{"full address:s:127.0.0.9:13389", "username:s:DOMAIN\\ops"};
    }

    void lines_that_vary()
    {
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, resolution);
        QFETCH(bool, drives);
        QFETCH(QStringList, changed);
        QStringList expected = reference_lines();
        for (const QString &line : changed) {
            const QString name = line.section(u':', 0, 1) + u':';
            const auto at = std::find_if(expected.begin(), expected.end(), [&](const QString &l) { return l.startsWith(name); });
            // Must come before the assignment below, since writing through end() is undefined. A
            // failure leaves the test at once and names the line.
            QVERIFY2(at != expected.end(), qPrintable(name));
            *at = line;
        }
        const LaunchRequest request{ip, port, user, "pw", false, {}, true, resolution, drives};
        QCOMPARE(session_file_lines(request), expected);
    }

    // A server's own settings: the lines of the session file and FreeRDP's
    // arguments for each value, over the reference request (1024x768, the
    // local drives). A server without settings gets exactly the reference.
    void each_setting_changes_its_lines_and_arguments_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("resolution"); // the window's; only a screen setting makes it differ from the reference's
        QTest::addColumn<QStringList>("changed"); // replacing the line of that name, or added
        QTest::addColumn<QStringList>("arguments"); // FreeRDP's, after the ones every launch has

        const QStringList full{"screen mode id:i:2", "desktopwidth:i:0", "desktopheight:i:0"};
        QTest::newRow("none") << "" << "1024x768" << QStringList{} << QStringList{};
        // A key that is not known is skipped without an error, and the result is the same as with
        // no settings.
        QTest::newRow("unknown keys only") << "zoom=150" << "1024x768" << QStringList{} << QStringList{};
        QTest::newRow("full screen") << "screen=full" << "1024x768" << full << QStringList{"/f"};
        // The server's own size wins over the window's full screen. The screen mode line is not
        // listed, so it must keep the reference's value.
        QTest::newRow("window") << "screen=1280x720" << "全屏幕"
                                << QStringList{"desktopwidth:i:1280", "desktopheight:i:720"}
                                << QStringList{"/size:1280x720"};
        QTest::newRow("fit, the window's size") << "screen=fit" << "800x600"
                                                << QStringList{"desktopwidth:i:800", "desktopheight:i:600", "smart sizing:i:1"}
                                                << QStringList{"/smart-sizing", "/size:800x600"};
        QTest::newRow("fit, a size of its own") << "screen=fit:1600x900" << "800x600"
                                                << QStringList{"desktopwidth:i:1600", "desktopheight:i:900", "smart sizing:i:1"}
                                                << QStringList{"/smart-sizing", "/size:1600x900"};
        // Fitting to a window set to full screen has no size to use: the file gets 0 by 0 without
        // the full-screen mode, and FreeRDP gets /workarea in place of /size.
        QTest::newRow("fit, the client's screen") << "screen=fit" << "全屏幕"
                                                  << QStringList{"desktopwidth:i:0", "desktopheight:i:0", "smart sizing:i:1"}
                                                  << QStringList{"/smart-sizing", "/workarea"};
        // Choosing monitors implies full screen, so the 1280x720 beside it is dropped from both
        // the file and the arguments.
        QTest::newRow("all monitors, in full screen") << "screen=1280x720;monitors=all" << "1024x768"
                                                      << full + QStringList{"use multimon:i:1"}
                                                      << QStringList{"/f", "/multimon"};
        QTest::newRow("chosen monitors") << "monitors=0,2" << "1024x768"
                                         << full + QStringList{"use multimon:i:1", "selectedmonitors:s:0,2"}
                                         << QStringList{"/f", "/multimon", "/monitors:0,2"};
        QTest::newRow("clipboard off") << "clipboard=off" << "1024x768" << QStringList{"redirectclipboard:i:0"}
                                       << QStringList{"-clipboard"};
        // The text in parentheses is a marker for the test, not a FreeRDP argument; it makes the
        // expected list lose its /drives.
        QTest::newRow("no drives") << "drives=none" << "1024x768" << QStringList{"drivestoredirect:s:"}
                                   << QStringList{"(no /drives)"};
        QTest::newRow("printers") << "printers=on" << "1024x768" << QStringList{"redirectprinters:i:1"}
                                  << QStringList{"/printer"};
        QTest::newRow("smart cards") << "smartcards=on" << "1024x768" << QStringList{"redirectsmartcards:i:1"}
                                     << QStringList{"/smartcard"};
        QTest::newRow("sound there") << "sound=remote" << "1024x768" << QStringList{"audiomode:i:1"}
                                     << QStringList{"/audio-mode:1"};
        QTest::newRow("no sound") << "sound=none" << "1024x768" << QStringList{"audiomode:i:2"}
                                  << QStringList{"/audio-mode:2"};
        QTest::newRow("admin session") << "admin=on" << "1024x768" << QStringList{"administrative session:i:1"}
                                       << QStringList{"/admin"};
        QTest::newRow("gateway, always") << "gateway=127.0.0.9:8443" << "1024x768"
                                         << QStringList{"gatewayhostname:s:127.0.0.9:8443", "gatewayusagemethod:i:1",
                                                        "gatewayprofileusagemethod:i:1"}
                                         << QStringList{"/g:127.0.0.9:8443"};
        // The own login shows in the session file alone. No FreeRDP argument expresses it, and
        // freerdp_problem has to report this row.
        QTest::newRow("gateway, fallback, own login")
            << "gateway=rdg.test;gateway_use=fallback;gateway_login=own" << "1024x768"
            << QStringList{"gatewayhostname:s:rdg.test", "gatewayusagemethod:i:2", "gatewayprofileusagemethod:i:1",
                           "promptcredentialonce:i:0"}
            << QStringList{"/g:rdg.test", "/gateway-usage-method:detect"};
    }

    void each_setting_changes_its_lines_and_arguments()
    {
        QFETCH(QString, settings);
        QFETCH(QString, resolution);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, arguments);

        // An added line goes after the one it belongs with.
        const QHash<QString, QString> added_after{{"selectedmonitors", "use multimon"},
                                                  {"smart sizing", "desktopheight"},
                                                  {"administrative session", "full address"}};
        QStringList expected = reference_lines();
        for (const QString &line : changed) {
            // The name alone is matched here, in full, so "full address" cannot hit a longer name
            // that contains it.
            const QString name = line.section(u':', 0, 0);
            const auto named = [&](const QString &wanted) {
                return std::find_if(expected.begin(), expected.end(),
                                    [&](const QString &l) { return l.section(u':', 0, 0) == wanted; });
            };
            if (const auto at = named(name); at != expected.end()) {
                *at = line;
            } else {
                // A name absent from both the reference and the table above is a mistake in the
                // row, so it fails here with that name.
                QVERIFY2(added_after.contains(name), qPrintable(name));
                // The position is looked up anew for each line because an insertion invalidates
                // earlier iterators. "smart sizing:i:1", for example, lands right after the
                // desktopheight line, which was already replaced but kept its name. The neighbour
                // has to exist in the list, as end() + 1 is not a valid position.
                expected.insert(named(added_after[name]) + 1, line);
            }
        }
        LaunchRequest request{"127.0.0.1", "3389", "管理员", "pw", false, {}, true, resolution, true};
        // Set apart from the positional list above, which stops before the settings member.
        request.settings = read_connection_settings(settings);
        QCOMPARE(session_file_lines(request), expected);
        QCOMPARE(session_file_problem(request), std::nullopt);

        // /drives has to stay last, as removeLast below takes it away for the marker row. The
        // order of the whole list is compared, and the reference's 1024x768 brings no size
        // argument.
        QStringList expected_arguments{"f.rdp", "/cert:tofu,deny", "/from-stdin:force", "/drives"};
        if (arguments == QStringList{"(no /drives)"})
            expected_arguments.removeLast();
        else
            expected_arguments += arguments;
        QCOMPARE(freerdp_arguments("f.rdp", true, request), expected_arguments);
        // Ties the refusal to that one setting in both directions: the row with it must report a
        // problem, and the other rows must not.
        QCOMPARE(freerdp_problem(request).has_value(), settings.contains("gateway_login=own"));
    }

    // The file holds one setting per line, so a line break inside a value would start a setting of
    // its own: the second user name below would add "prompt for credentials:i:1". The address is
    // checked as well as the user name, even for a break at its very end. Backslashes and
    // non-ASCII letters remain allowed.
    void line_breaks_in_values_are_refused()
    {
        QVERIFY(!session_file_problem(request_for("127.0.0.1", "DOMAIN\\用户")).has_value());
        QVERIFY(session_file_problem(request_for("127.0.0.1", "a\nprompt for credentials:i:1")).has_value());
        QVERIFY(session_file_problem(request_for("127.0.0.1", "a\rb")).has_value());
        QVERIFY(session_file_problem(request_for("127.0.0.1\n", "a")).has_value());
        // Nor does anything that another program would read as a control.
        for (const QString &user : {QStringLiteral("a\u2028b"), QStringLiteral("a\u202Eb"), QString::fromUtf16(u"a\0b", 3),
                                    QStringLiteral("a\u0085b"), QStringLiteral("a\x1b[2Jb")})
            QCOMPARE(session_file_problem(request_for("127.0.0.1", user)), QStringLiteral("用户名中含有控制字符"));
    }

    void written_file_is_new_private_and_ends_in_rdp()
    {
        QString error;
        const auto first = write_session_file("\xFF\xFE", &error);
        const auto second = write_session_file("\xFF\xFE", &error);
        // Both results are optional, so this has to hold before they are dereferenced below.
        QVERIFY(first && second);
        // The same bytes written twice must give two files; a call does not reuse or overwrite the
        // earlier one.
        QVERIFY(*first != *second);
        QVERIFY(first->endsWith(".rdp"));
#ifdef Q_OS_UNIX // owner-only; Windows keeps it in the user's own temporary folder
        QCOMPARE(QFile::permissions(*first) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
#endif
        // The files outlive write_session_file, so removing them is left to the caller.
        QFile::remove(*first);
        QFile::remove(*second);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSessionFile)
#include "test_session_file.moc"
