/*
 * Checks how a window is centered on a screen, first as plain arithmetic on sizes, then on a real
 * widget. Qt Test runs centered_position() once for each row of centered_position_data(). The
 * widget test takes most of its expected positions from the same function, so it relies on those
 * rows.
 */
#include "app/window_geometry.h"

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
        // (1001 - 400) / 2 = 300.5 gives 300, and (651 - 300) / 2 = 175.5 gives 175.
        QTest::newRow("odd difference rounds down") << QSize(1001, 651) << QSize(400, 300) << QPoint(300, 175);
        // (800 - 1001) / 2 = -100.5 must give -101: halves round down, not toward zero as C++
        // integer division would.
        QTest::newRow("larger than the screen goes negative") << QSize(800, 600) << QSize(1001, 650) << QPoint(-101, -25);
    }

    void centered_position()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(QPoint, expected);
        // The :: is needed, since the slot of the same name hides the free function.
        QCOMPARE(::centered_position(screen, window), expected);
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

        window.resize(screen.width() + 100, screen.height() + 60);
        center_window(&window);
        QCOMPARE(window.pos(), screen.topLeft() + QPoint(-50, -30));
    }
};

QTEST_MAIN(TestWindowGeometry)
#include "test_window_geometry.moc"
