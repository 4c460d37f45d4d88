#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

extern const char *const kWindowIconBase64;

// Decodes a one-image ICO whose image is a PNG. Returns a null image and
// sets `error` on failure.
QImage decode_png_icon(const QByteArray &ico, QString *error);
