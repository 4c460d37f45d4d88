#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <utility>

// CPU work on a thread of its own. The thread is joined when it goes, also
// with its owner, so the work must touch only what it owns or shares
// (std::shared_ptr, implicitly shared Qt values), never its owner.
class WorkerThread final : public QThread
{
public:
    WorkerThread(std::function<void()> work, QObject *owner) : QThread(owner), work_(std::move(work)) {}
    ~WorkerThread() override { wait(); }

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
