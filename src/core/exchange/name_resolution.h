#pragma once

#include "core/exchange/import_plan.h"

#include <QString>

#include <chrono>
#include <functional>

// A server's name to its IPv4 address ("" where it has none). Blocking: run
// off the window's thread.
using NameResolver = std::function<QString(const QString &name)>;
// The system's resolver (its first IPv4 answer).
NameResolver system_name_resolver();

// Entries that name their server (`server1`, `db01.corp.example`) rather
// than give its address, as the other managers' files do: each name
// resolved once; the entry then holds the address (which the probe tries),
// keeps the name for its connection (the client's, whose certificate and
// Kerberos expect it) and says "名称 → 地址"; a name that does not resolve,
// or comes after `budget`, is refused and said. The list keeps addresses.
void resolve_import_names(QList<ImportSource> &sources, const NameResolver &resolve,
                          std::chrono::milliseconds budget = std::chrono::seconds(20));
