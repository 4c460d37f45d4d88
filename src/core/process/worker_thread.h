#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// A thread that is joined to its very end. On Windows QThread::wait()
// returns once `finished` is emitted, while the system thread still runs
// its exit (the C runtime's thread-local clean-up, under a lock of its own):
// a process ending then kills it there, and the lock it held stops the
// process's own end for good. join() also waits for the system thread.
class JoinedThread : public QThread
{
public:
    explicit JoinedThread(QObject *parent);
    ~JoinedThread() override;

    void join();

private:
    std::atomic<void *> system_handle_{nullptr};
};

// CPU work on a thread of its own. The thread is joined when it goes, also
// with its owner, so the work must touch only what it owns or shares
// (std::shared_ptr, implicitly shared Qt values), never its owner.
class WorkerThread final : public JoinedThread
{
public:
    WorkerThread(std::function<void()> work, QObject *owner) : JoinedThread(owner), work_(std::move(work)) {}
    ~WorkerThread() override { join(); } // before the work goes

protected:
    void run() override { work_(); }

private:
    std::function<void()> work_;
};

// Runs `work` on a worker thread and hands its result to `done` on the
// owner's thread; `done` is not called once the owner is gone.
template<typename Result>
void run_on_worker(QObject *owner, std::function<Result()> work, std::function<void(Result)> done)
{
    auto result = std::make_shared<Result>();
    auto *thread = new WorkerThread([result, work = std::move(work)] { *result = work(); }, owner);
    QObject::connect(thread, &QThread::finished, owner, [thread, result, done = std::move(done)] {
        thread->deleteLater();
        done(std::move(*result));
    });
    thread->start();
}
