#pragma once

struct ManagerOptions;
class QApplication;

// Builds the main window, runs the event loop until it is closed, and
// reports a failure that escapes either in startup_error.log and a box.
// Returns the exit status.
int run_application(QApplication &app, ManagerOptions options);
