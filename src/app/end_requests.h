#pragma once

#include <QObject>

class QSocketNotifier;

// The system asks the program to end: SIGINT, SIGTERM or SIGHUP on Unix
// (Ctrl+C in its terminal, `kill`, the terminal closed), Ctrl+C or
// Ctrl+Break in its console on Windows. Heard on the event loop, so that the
// program ends as closing its window does; a second request while the first
// is under way (insisted) ends the event loop at once, without waiting for
// what closing waits for. One at a time.
class EndRequests final : public QObject
{
    Q_OBJECT

public:
    explicit EndRequests(QObject *parent = nullptr);
    ~EndRequests() override;

signals:
    void requested();
    void insisted();

private:
    QSocketNotifier *notifier_ = nullptr;
};
