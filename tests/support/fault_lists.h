#pragma once

#include <QByteArray>

// Two different large list files (as bytes) that the save-fault tests write
// in turn; `variant` 0 or 1.
QByteArray fault_list_bytes(int variant, int count = 20000);
