#pragma once

#include <QFontMetrics>
#include <QWidget>

// Width of `chars` characters of the widget's font: entries and buttons are
// sized in characters.
inline int char_width(const QWidget *widget, int chars) { return widget->fontMetrics().horizontalAdvance(u'0') * chars; }
