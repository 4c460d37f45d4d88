#pragma once

class QProcess;

// The one place that knows how child programs are set apart on each platform.

// Child programs never bring up a console window on Windows; elsewhere this
// does nothing.
void hide_console_window(QProcess &process);

// Outside Windows, the child starts a session of its own, so that a signal
// meant for the program's terminal or process group (Ctrl+C, a closed
// terminal) does not end it. Windows has nothing to do here.
void detach_from_terminal(QProcess &process);

// Child programs never see the program's secrets: the password key's
// environment variable (RSM_ENC_SECRET) is taken out of their environment.
void withhold_secrets(QProcess &process);
