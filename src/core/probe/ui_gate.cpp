#include "core/probe/ui_gate.h"

#include <QMetaObject>

UiGate::UiGate(QObject *context)
    : context_(context)
{
}

void UiGate::close()
{
    std::lock_guard lock(mutex_);
    open_ = false;
    context_ = nullptr;
    closed_.notify_all();
}

bool UiGate::is_open() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

bool UiGate::post(std::function<void()> fn)
{
    // Held while queueing, so the context cannot be destroyed in between.
    std::lock_guard lock(mutex_);
    if (!open_)
        return false;
    return QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

bool UiGate::sleep_for(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    closed_.wait_for(lock, duration, [this] { return !open_; });
    return open_;
}

bool UiGate::wait_for_reply(const std::shared_ptr<Reply> &reply)
{
    using namespace std::chrono_literals;
    std::unique_lock lock(reply->mutex);
    // The UI thread may stop running events without closing the gate (the
    // event loop ended): look at the gate now and then instead of hanging.
    while (!reply->finished.wait_for(lock, 100ms, [&] { return reply->done; })) {
        if (!is_open())
            return false;
    }
    return true;
}
