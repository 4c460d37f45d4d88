#pragma once

struct ManagerOptions;
class QApplication;

// Builds the main window, runs the event loop until it is closed, and
// reports a failure that escapes either in startup_error.log and a box.
// The caller ends the process right after, without waiting for workers.
int run_application(QApplication &app, ManagerOptions options);

// Flushes output and ends the process at once, whatever threads still run.
[[noreturn]] void end_process(int status);
