/*
 * Pins the exact text of the .rdp file a launch produces, from the request to the file on disk. A
 * request becomes a list of lines, the lines become UTF-16 bytes, and the bytes go into a new
 * temporary file; each stage is tested separately. Values that contain line breaks must be
 * reported as a problem, because the format holds one setting per line.
 */
#include "launch/session_file.h"

#include <QFile>
#include <QTest>

class TestSessionFile final : public QObject
{
    Q_OBJECT

    static QStringList expected_lines(int mode, int width, int height, const QString &drives)
    {
        // Order matters, as the whole list is compared. Only the screen mode, the two desktop
        // sizes and the drives vary between rows; the address and user name match the request
        // built in lines().
        return {
            QStringLiteral("screen mode id:i:%1").arg(mode), "use multimon:i:0",
            QStringLiteral("desktopwidth:i:%1").arg(width), QStringLiteral("desktopheight:i:%1").arg(height),
            "session bpp:i:32", "winposstr:s:0,1,0,0,800,600", "compression:i:1", "keyboardhook:i:2",
            "audiocapturemode:i:0", "videoplaybackmode:i:1", "connection type:i:7", "networkautodetect:i:1",
            "bandwidthautodetect:i:1", "displayconnectionbar:i:1", "enableworkspacereconnect:i:0",
            "disable wallpaper:i:0", "allow font smoothing:i:0", "allow desktop composition:i:0",
            "disable full window drag:i:1", "disable menu anims:i:1", "disable themes:i:0",
            "disable cursor setting:i:0", "bitmapcachepersistenable:i:1", "full address:s:127.0.0.1:3389",
            "audiomode:i:0", "redirectprinters:i:0", "redirectcomports:i:0", "redirectsmartcards:i:0",
            "redirectclipboard:i:1", "redirectposdevices:i:0", "drivestoredirect:s:" + drives,
            "autoreconnection enabled:i:1", "authentication level:i:2", "prompt for credentials:i:0",
            "negotiate security layer:i:1", "remoteapplicationmode:i:0", "alternate shell:s:",
            "shell working directory:s:", "gatewayhostname:s:", "gatewayusagemethod:i:4",
            "gatewaycredentialssource:i:4", "gatewayprofileusagemethod:i:0", "promptcredentialonce:i:1",
            "use redirection server name:i:0", "rdgiskdcproxy:i:0", "kdcproxyname:s:", "username:s:管理员",
        };
    }

private slots:
    void lines_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<bool>("local_disk");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("1024x768, drives") << "1024x768" << true << expected_lines(1, 1024, 768, "*");
        QTest::newRow("800x600") << "800x600" << false << expected_lines(1, 800, 600, "");
        QTest::newRow("1920x1080") << "1920x1080" << false << expected_lines(1, 1920, 1080, "");
        // Full screen switches the mode from 1 to 2 and writes 0 for both sizes, as this text
        // holds no width and height to read.
        QTest::newRow("full screen, drives") << "全屏幕" << true << expected_lines(2, 0, 0, "*");
        QTest::newRow("full screen, no drives") << "全屏幕" << false << expected_lines(2, 0, 0, "");
    }

    void lines()
    {
        QFETCH(QString, resolution);
        QFETCH(bool, local_disk);
        QFETCH(QStringList, expected);
        // The password is recognisable text so that the last check can search the finished file
        // for it.
        LaunchRequest request{"127.0.0.1", "3389", "管理员", "secret-pw", false, {}, true, resolution, local_disk};
        const QStringList lines = session_file_lines(request);
        QCOMPARE(lines.size(), 47);
        QCOMPARE(lines, expected);

        const QByteArray bytes = session_file_bytes(lines);
        QVERIFY(bytes.startsWith("\xFF\xFE"));
#ifdef Q_OS_WIN
        const QString eol = "\r\n";
#else
        const QString eol = "\n";
#endif
        // Skips the two-byte byte order mark and halves the rest, because fromUtf16 counts 16-bit
        // units, not bytes. Reading the bytes in place assumes a little-endian machine, matching
        // the FF FE mark.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        // The last line is terminated too, hence the extra line ending after the join.
        QCOMPARE(text, lines.join(eol) + eol);
        QVERIFY(!text.contains("secret-pw"));
    }

    static LaunchRequest request_for(const QString &ip, const QString &username)
    {
        LaunchRequest request;
        request.ip = ip;
        request.port = "3389";
        request.username = username;
        return request;
    }

    // An empty optional means the request is acceptable. A backslash and non-ASCII letters pass,
    // while a line feed, a lone carriage return or a break at the very end of the address is
    // refused.
    void line_breaks_in_values_are_refused()
    {
        QVERIFY(!session_file_problem(request_for("127.0.0.1", "DOMAIN\\用户")).has_value());
        // Written out unchecked, this name would end its own line after "a" and add a second
        // credentials setting that contradicts the fixed "prompt for credentials:i:0".
        QVERIFY(session_file_problem(request_for("127.0.0.1", "a\nprompt for credentials:i:1")).has_value());
        QVERIFY(session_file_problem(request_for("127.0.0.1", "a\rb")).has_value());
        QVERIFY(session_file_problem(request_for("127.0.0.1\n", "a")).has_value());
    }

    void written_file_is_new_private_and_ends_in_rdp()
    {
        QString error;
        const auto first = write_session_file("\xFF\xFE", &error);
        const auto second = write_session_file("\xFF\xFE", &error);
        QVERIFY(first && second);
        // Equal contents must still give separate files, so one launch cannot overwrite the file
        // of another.
        QVERIFY(*first != *second);
        QVERIFY(first->endsWith(".rdp"));
#ifdef Q_OS_UNIX // owner-only; Windows keeps it in the user's own temporary folder
        QCOMPARE(QFile::permissions(*first) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
#endif
        QFile::remove(*first);
        QFile::remove(*second);
    }
};

QTEST_GUILESS_MAIN(TestSessionFile)
#include "test_session_file.moc"
