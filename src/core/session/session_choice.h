#pragma once

#include <QString>

#include <optional>

// Where a server's session opens: the external client's own window, or a
// tab of the session window. This user's own choice, kept on this computer
// (a team list's colleagues choose for themselves), per server and as a
// default that itself defaults to the window.
namespace session_choice {

enum class Where { Window, Tab };

Where default_where();
void set_default_where(Where where);
// The server's own choice ("127.0.0.5:3389"), or nullopt for the default.
std::optional<Where> for_server(const QString &place);
void set_for_server(const QString &place, std::optional<Where> where);
inline Where where(const QString &place)
{
    return for_server(place).value_or(default_where());
}

} // namespace session_choice
