#include "gui/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

class TestWindowGeometry final : public QObject
{
    Q_OBJECT

private slots:
    void centered_position_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("fits") << QSize(1920, 1080) << QSize(1000, 650) << QPoint(460, 215);
        QTest::newRow("odd difference rounds down") << QSize(1001, 651) << QSize(400, 300) << QPoint(300, 175);
        // Halving rounds down, not towards zero: (800 - 1001) / 2 is -100.5 and must give -101,
        // where plain integer division would give -100.
        QTest::newRow("larger than the screen goes negative") << QSize(800, 600) << QSize(1001, 650) << QPoint(-101, -25);
    }

    void centered_position()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(QPoint, expected);
        // The leading :: is needed, since the test slot of the same name hides the free function.
        QCOMPARE(::centered_position(screen, window), expected);
    }

    void window_position_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("expected");
        const QRect panel_on_top(0, 30, 1024, 570); // of a 1024 x 600 screen
        QTest::newRow("fits: centred on the screen") << panel_on_top << QSize(400, 300) << QPoint(312, 150);
        QTest::newRow("too high: top edge of the usable area") << panel_on_top << QSize(1000, 650) << QPoint(12, 30);
        // Centring alone would give (-38, -25); both coordinates are raised to the usable area's
        // corner, (0, 30).
        QTest::newRow("too wide and too high") << panel_on_top << QSize(1100, 650) << QPoint(0, 30);
    }

    void window_position()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, window);
        QFETCH(QPoint, expected);
        QCOMPARE(::window_position(QRect(0, 0, 1024, 600), available, window), expected);
    }

    void center_window_uses_given_sizes_over_the_current_size()
    {
        QWidget window;
        window.resize(200, 100);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        center_window(&window, 400, 300);
        QCOMPARE(window.size(), QSize(400, 300));
        QCOMPARE(window.pos(), screen.topLeft() + ::centered_position(screen.size(), QSize(400, 300)));

        center_window(&window);
        QCOMPARE(window.size(), QSize(400, 300));
        QCOMPARE(window.pos(), screen.topLeft() + ::centered_position(screen.size(), QSize(400, 300)));

        // Larger than the usable area (150 % scaling on a small laptop
        // screen): made to fit it, title bar and all.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        window.resize(available.width() + 100, available.height() + 60);
        center_window(&window);
        QVERIFY(window.width() < available.width() && window.height() < available.height());
        QVERIFY(available.contains(QRect(window.pos(), window.size())));
    }

    void a_window_fits_the_usable_area_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("expected");
        const QSize wanted(1000, 650);
        QTest::newRow("fits: the wanted size") << QSize(1920, 1040) << QSize(600, 400) << wanted;
        // 1920 × 1080 at 150 %: 1280 × 720 logical, less the task bar.
        QTest::newRow("1080p at 150 %") << QSize(1280, 680) << QSize(600, 400) << QSize(1000, 640);
        // The 1000-pixel screen at 144 DPI.
        QTest::newRow("too high and too wide") << QSize(900, 640) << QSize(600, 400) << QSize(884, 600);
        QTest::newRow("never below the minimum") << QSize(1280, 680) << QSize(1100, 400) << QSize(1100, 640);
    }

    void a_window_fits_the_usable_area()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, minimum);
        QFETCH(QSize, expected);
        QCOMPARE(fitted_size(QSize(1000, 650), minimum, available, QSize(16, 40)), expected);
    }
};

QTEST_MAIN(TestWindowGeometry)
#include "test_window_geometry.moc"
