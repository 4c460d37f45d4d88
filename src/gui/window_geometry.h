#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// The top-left corner that centres a w × h window on a screen of the given
// size, rounding towards minus infinity (larger windows go negative).
QPoint centered_position(QSize screen, QSize window);

// Where a window of this size goes: centred on the screen, except that a
// window larger than the usable area along a side starts at that area's edge.
QPoint window_position(const QRect &screen, const QRect &available, QSize window);

// The size a window of `wanted` size gets on a screen whose usable area is
// `available`, with `frame` the room its title bar and borders take: the
// wanted size where it fits, else no larger than the area (however the
// screen is scaled), but never below `minimum`.
QSize fitted_size(QSize wanted, QSize minimum, QSize available, QSize frame);

// Shows `window` modal for the application, in front, with the keyboard
// focus in `focus` where one is given.
void show_modal(QWidget *window, QWidget *focus = nullptr);

// Centres `window` on its screen, at the given size where both are given,
// else at its current size, made to fit the screen's usable area (see
// fitted_size). Failures leave the window where it is.
void center_window(QWidget *window, std::optional<int> width = std::nullopt,
                   std::optional<int> height = std::nullopt);
