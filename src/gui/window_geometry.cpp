#include "gui/window_geometry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QLayout>
#include <QWidget>

#include <algorithm>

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

QSize fitted_size(QSize wanted, QSize minimum, QSize available, QSize frame)
{
    const QSize room = (available - frame).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room).expandedTo(minimum);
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
    // Its title bar and borders, which the system adds: the style's title
    // bar and a border on each side. A window's position is its frame's.
    const int border = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, window) + 4;
    const QSize frame(2 * border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + 2 * border);
    const QRect area = screen->availableGeometry();
    size = fitted_size(size, window->minimumSize(), area.size(), frame);
    window->resize(size);
    // Centred as always where it fits; moved only as far as keeps its frame
    // within the usable area.
    const QSize outer = size + frame;
    QPoint corner = window_position(screen->geometry(), area, size);
    corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    window->move(corner);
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
