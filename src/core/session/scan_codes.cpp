#include "core/session/scan_codes.h"

#include <Qt>

#include <array>
#include <utility>

namespace scan_codes {

std::optional<quint16> from_x11_keycode(quint32 keycode)
{
    if (keycode < 8)
        return std::nullopt;
    const quint32 evdev = keycode - 8;
    // Escape to F10, the letters, digits and the keypad: set 1's own numbers.
    if (evdev >= 1 && evdev <= 83)
        return quint16(evdev);
    static constexpr std::array<std::pair<quint32, quint16>, 22> kOthers{{
        {86, 0x56},               // the key beside the left Shift on ISO keyboards
        {87, 0x57},               // F11
        {88, 0x58},               // F12
        {96, kExtended | 0x1C},   // keypad Enter
        {97, kExtended | 0x1D},   // right Ctrl
        {98, kExtended | 0x35},   // keypad /
        {99, kExtended | 0x37},   // Print Screen
        {100, kExtended | 0x38},  // right Alt
        {102, kExtended | 0x47},  // Home
        {103, kExtended | 0x48},  // Up
        {104, kExtended | 0x49},  // Page Up
        {105, kExtended | 0x4B},  // Left
        {106, kExtended | 0x4D},  // Right
        {107, kExtended | 0x4F},  // End
        {108, kExtended | 0x50},  // Down
        {109, kExtended | 0x51},  // Page Down
        {110, kExtended | 0x52},  // Insert
        {111, kExtended | 0x53},  // Delete
        {119, 0x45},              // Pause (sent as its make code)
        {125, kExtended | 0x5B},  // left Windows key
        {126, kExtended | 0x5C},  // right Windows key
        {127, kExtended | 0x5D},  // Menu
    }};
    for (const auto &[code, scan] : kOthers) {
        if (code == evdev)
            return scan;
    }
    return std::nullopt;
}

std::optional<quint16> from_qt_key(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        static constexpr quint16 kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
        return kLetters[key - Qt::Key_A];
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        return quint16(0x02 + (key - Qt::Key_1));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F10)
        return quint16(0x3B + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_0: return 0x0B;
    case Qt::Key_Escape: return 0x01;
    case Qt::Key_Minus: return 0x0C;
    case Qt::Key_Equal: return 0x0D;
    case Qt::Key_Backspace: return 0x0E;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x0F;
    case Qt::Key_BracketLeft: return 0x1A;
    case Qt::Key_BracketRight: return 0x1B;
    case Qt::Key_Return: return 0x1C;
    case Qt::Key_Control: return 0x1D;
    case Qt::Key_Semicolon: return 0x27;
    case Qt::Key_Apostrophe: return 0x28;
    case Qt::Key_QuoteLeft: return 0x29;
    case Qt::Key_Shift: return 0x2A;
    case Qt::Key_Backslash: return 0x2B;
    case Qt::Key_Comma: return 0x33;
    case Qt::Key_Period: return 0x34;
    case Qt::Key_Slash: return 0x35;
    case Qt::Key_Alt: return 0x38;
    case Qt::Key_Space: return 0x39;
    case Qt::Key_CapsLock: return 0x3A;
    case Qt::Key_F11: return 0x57;
    case Qt::Key_F12: return 0x58;
    case Qt::Key_Enter: return kExtended | 0x1C;
    case Qt::Key_Home: return kExtended | 0x47;
    case Qt::Key_Up: return kExtended | 0x48;
    case Qt::Key_PageUp: return kExtended | 0x49;
    case Qt::Key_Left: return kExtended | 0x4B;
    case Qt::Key_Right: return kExtended | 0x4D;
    case Qt::Key_End: return kExtended | 0x4F;
    case Qt::Key_Down: return kExtended | 0x50;
    case Qt::Key_PageDown: return kExtended | 0x51;
    case Qt::Key_Insert: return kExtended | 0x52;
    case Qt::Key_Delete: return kExtended | 0x53;
    case Qt::Key_Meta: return kExtended | 0x5B;
    case Qt::Key_Menu: return kExtended | 0x5D;
    default: return std::nullopt;
    }
}

} // namespace scan_codes
