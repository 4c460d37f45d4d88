#pragma once

#include <QtGlobal>

#include <optional>

// A key as the server's keyboard sees it: its place on a PC keyboard (the
// scan code of set 1, bit 8 for an extended key), never the character a
// layout or an input method makes of it here, so that a Chinese input
// method never reaches the server as text by accident.
namespace scan_codes {

constexpr quint16 kExtended = 0x100;

// From the X server's key code (as Qt's native scan code gives it on X11
// and Wayland: the evdev code plus 8); nullopt for keys without a place.
std::optional<quint16> from_x11_keycode(quint32 keycode);
// From Qt's key where no native code is known (the offscreen platform, keys
// a program sends): as on a US keyboard.
std::optional<quint16> from_qt_key(int key);

} // namespace scan_codes
