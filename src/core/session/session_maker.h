#pragma once

#include "core/session/remote_session.h"

#include <memory>

// The one place that knows what draws a session in a tab on this system:
// our engine (FreeRDP) on Linux, the system's control on Windows.
namespace session_maker {

// Sessions in tabs are offered here. `engine`: the engine program's path
// (Linux; "" where there is none).
bool offered(const QString &engine);

// A session for `target`; nullptr, with the reason in `why`, where this
// computer cannot show one (the caller opens the external client instead).
std::unique_ptr<RemoteSession> make(const RemoteSession::Target &target, const QString &engine, QString *why);

} // namespace session_maker
