#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// How background threads reach the UI thread. Calls are queued on the
// context object's thread; once the context is closing, nothing more is
// queued and calls already queued are dropped with it, so a worker never
// touches what teardown destroyed. Workers hold the gate by shared_ptr.
class UiGate final
{
public:
    explicit UiGate(QObject *context);

    // On the UI thread, from the context's destructor.
    void close();
    bool is_open() const;

    // Queues `fn` with zero delay; false when the gate is closed.
    bool post(std::function<void()> fn);

    // Runs `fn` on the UI thread and waits for its value; nullopt when the
    // gate closed before it ran.
    template<typename T>
    std::optional<T> call(std::function<T()> fn);

    // Sleeps up to `duration`; false if the gate closed meanwhile.
    bool sleep_for(std::chrono::milliseconds duration);

private:
    struct Reply;
    bool wait_for_reply(const std::shared_ptr<Reply> &reply);

    mutable std::mutex mutex_;
    std::condition_variable closed_;
    QObject *context_;
    bool open_ = true;
};

struct UiGate::Reply
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

template<typename T>
std::optional<T> UiGate::call(std::function<T()> fn)
{
    struct Result
    {
        std::optional<T> value;
    };
    auto reply = std::make_shared<Reply>();
    auto result = std::make_shared<Result>();
    // Marks the reply done when the queued call is destroyed, whether it ran
    // or was dropped with its context.
    auto finisher = std::shared_ptr<void>(nullptr, [reply](void *) {
        std::lock_guard lock(reply->mutex);
        reply->done = true;
        reply->finished.notify_all();
    });
    const bool queued = post([fn = std::move(fn), result, finisher]() { result->value = fn(); });
    finisher.reset();
    if (!queued || !wait_for_reply(reply))
        return std::nullopt;
    return std::move(result->value);
}
