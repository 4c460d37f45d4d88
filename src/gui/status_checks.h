#pragma once

#include <QObject>

class StatusMonitor;
class WindowContext;

// Which servers answer: "测试连接" on the selection, and the monitor that
// probes the servers shown every minute.
class StatusChecks final : public QObject
{
    Q_OBJECT

public:
    explicit StatusChecks(WindowContext &window);

    void test_connection();
    void start_status_monitor();

private:
    WindowContext &w_;
    StatusMonitor *monitor_ = nullptr;
};
