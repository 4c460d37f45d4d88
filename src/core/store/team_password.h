#pragma once

#include "core/store/team_address.h"

#include <QString>

#include <optional>

// A team list's database password, kept by the system as the password key
// is: Windows' Credential Manager (a generic credential of the program's
// own, "remote-server-manager/team-list/user@host:port/db"), the Secret
// Service on Linux, or where none answers the owner-only settings file.
// Never the plain settings of Windows, never a command line.
namespace team_password {

std::optional<QString> find(const TeamListAddress &address);
// Keeps it; returns where (for the status line), or nullopt with `error`.
std::optional<QString> keep(const TeamListAddress &address, const QString &password, QString *error);
void forget(const TeamListAddress &address);

} // namespace team_password
