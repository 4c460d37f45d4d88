#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The window icon: a one-image ICO holding a 256 x 256 PNG, drawn by
// scripts/make_icon.py.
inline constexpr char kWindowIconResource[] = ":/icons/remote-server-manager.ico";

// Decodes a one-image ICO whose image is a PNG. Returns a null image and
// sets `error` on failure.
QImage decode_png_icon(const QByteArray &ico, QString *error);
