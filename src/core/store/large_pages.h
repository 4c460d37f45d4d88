#pragma once

#include <QtGlobal>

// Asks the system to back the whole 2 MB blocks inside a large buffer that
// is about to be written with huge pages. A 100,000-server list touches
// tens of megabytes in one go at start-up; with 4 KB pages that is some
// 10,000 page faults, which under virtualisation cost more than the parse.
// Only a hint: where the system has no such pages (or on Windows, where
// they need a privilege), nothing changes.
void prefer_large_pages(void *data, qsizetype bytes);
