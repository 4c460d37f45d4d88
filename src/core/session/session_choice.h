#pragma once

#include "core/model/connection_settings.h"

#include <QString>
#include <QStringList>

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
// "在会话窗口的标签页中打开" / "在独立窗口中打开".
QString where_text(Where where);
// The settings a session in a tab does not carry out yet, by their names in
// the settings box: they hold in the external client's window only.
QStringList settings_a_tab_leaves(const ConnectionSettings &settings);

} // namespace session_choice
