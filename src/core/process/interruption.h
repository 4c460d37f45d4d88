#pragma once

#include <atomic>

// Ctrl+C in a console (SIGINT), and on Unix SIGTERM and SIGHUP, while one
// of these lives: the process is not ended by the system there and then,
// `flag` is set instead, for a long piece of work to see and stop cleanly
// (nothing half written, the lock given back). The handlers before come
// back when it goes. One at a time.
class ScopedInterruption final
{
public:
    explicit ScopedInterruption(std::atomic<bool> *flag);
    ~ScopedInterruption();
    ScopedInterruption(const ScopedInterruption &) = delete;
    ScopedInterruption &operator=(const ScopedInterruption &) = delete;

    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
};
