#include "gui/window_geometry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QWidget>

namespace {

int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

} // namespace

QPoint centered_position(QSize screen, QSize window)
{
    return {floor_half(screen.width() - window.width()), floor_half(screen.height() - window.height())};
}

QPoint window_position(const QRect &screen, const QRect &available, QSize window)
{
    QPoint corner = screen.topLeft() + centered_position(screen.size(), window);
    // Centred, a window larger than the screen would put its title bar out
    // of reach: it starts at the usable area's edge instead.
    if (window.width() > available.width())
        corner.setX(available.left());
    if (window.height() > available.height())
        corner.setY(available.top());
    return corner;
}

void center_window(QWidget *window, std::optional<int> width, std::optional<int> height)
{
    if (!window)
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;

    // Let pending layout work settle so the size is known.
    window->ensurePolished();
    if (window->layout())
        window->layout()->activate();

    QSize size;
    if (width && height) {
        size = QSize(*width, *height);
    } else {
        size = window->size();
        if (!size.isValid() || size.isEmpty())
            size = window->sizeHint();
    }
    window->resize(size);
    window->move(window_position(screen->geometry(), screen->availableGeometry(), size));
}

void show_modal(QWidget *window, QWidget *focus)
{
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->raise();
    window->activateWindow();
    if (focus)
        focus->setFocus();
}
