#pragma once

#include <QtGlobal>

#include <functional>

class QObject;
class QProcess;

// The one place that knows how child programs are set apart on each platform.

// Child programs never bring up a console window on Windows; elsewhere this
// does nothing.
void hide_console_window(QProcess &process);

// Outside Windows, the child starts a session of its own, so that a signal
// meant for the program's terminal or process group (Ctrl+C, a closed
// terminal) does not end it. Windows has nothing to do here.
void detach_from_terminal(QProcess &process);

// Calls `ended` once the process `pid` (one started detached) has ended,
// unless `context` is destroyed first; on the event loop, no thread waits.
// Returns false where that cannot be watched (outside Windows, or a process
// already gone).
bool when_process_ends(qint64 pid, QObject *context, std::function<void()> ended);

// Ends a child whose outcome no longer matters without waiting for it: it
// is killed, kept by `keeper`, and deleted once its end arrives on the event
// loop. Whatever `keeper` still holds when it goes is reaped by reap_children.
void abandon_child(QProcess *process, QObject *keeper);
// For an owner that is going: kills and reaps the children programs it still
// has. A killed child ends at once; this is the wait QProcess's own
// destructor would make, without its warning.
void reap_children(QObject *owner);

// Child programs never see the program's secrets: the password key's
// environment variable (RSM_ENC_SECRET) and libpq's PG* variables are taken
// out of their environment.
void withhold_secrets(QProcess &process);
