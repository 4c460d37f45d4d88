#pragma once

struct ManagerOptions;
class QApplication;

// Builds the main window, runs the event loop until it is closed, and
// reports a failure that escapes either in startup_error.log and a box.
// Returns the exit status.
int run_application(QApplication &app, ManagerOptions options);

// Qt's own texts (the file chooser, key names, context menus) in Chinese,
// from the system's Qt translations or the translations folder beside the
// program. False where none was found: they stay English.
bool load_qt_translations(QApplication &app);
