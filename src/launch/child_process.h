#pragma once

class QProcess;

// Child programs never bring up a console window on Windows; elsewhere this
// does nothing. The one place that knows how.
void hide_console_window(QProcess &process);
