/*
 * Runs tasks on the main thread for other threads: Post queues fire-and-forget tasks tagged with
 * an owner, and RunAndWait queues a synchronous task and blocks its caller until it has run. With
 * a Qt application, schedule queues a single ProcessPending call on the application object;
 * without one, the main thread must pump the queues itself through ProcessPending, WaitServing or
 * ServeUntil. Synchronous tasks are served before and between posts, and WaitServing serves only
 * them, so a main thread waiting for a worker can still run the task that worker is blocked on.
 * wakeCount_ and wake_ let Wake and RunAndWait cut a WaitServing poll short.
 */
#include "stream/MainThreadDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <exception>

MainThreadDispatcher& MainThreadDispatcher::Instance() {
    // Never destroyed: worker threads may still post while the process shuts down.
    static auto* instance = new MainThreadDispatcher();
    return *instance;
}

// The main thread is whichever thread first calls Instance, until AdoptCurrentThreadAsMain changes
// it.
MainThreadDispatcher::MainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

bool MainThreadDispatcher::IsMainThread() const {
    // With a Qt application the answer follows the thread that owns it; otherwise the recorded
    // thread id decides.
    if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    std::lock_guard guard(lock_);
    return std::this_thread::get_id() == mainThread_;
}

void MainThreadDispatcher::AdoptCurrentThreadAsMain() {
    std::lock_guard guard(lock_);
    mainThread_ = std::this_thread::get_id();
}

void MainThreadDispatcher::schedule() {
    // Called with lock_ held; one queued invocation drains everything posted before it runs.
    if (scheduled_) return;
    auto* app = QCoreApplication::instance();
    // Without an application nothing is queued and scheduled_ stays false, so a later Post tries
    // again.
    if (!app) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        app, [this] { ProcessPending(); }, Qt::QueuedConnection);
}

void MainThreadDispatcher::Post(const void* owner, Task task) {
    {
        std::lock_guard guard(lock_);
        posts_.push_back({owner, std::move(task)});
        schedule();
    }
    work_.notify_all();
}

void MainThreadDispatcher::RunAndWait(Task task) {
    if (IsMainThread()) {
        // On the main thread the task runs inline and any exception propagates directly.
        task();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr error;
    {
        std::lock_guard guard(lock_);
        // The closure captures locals by reference; this holds only because the caller blocks
        // below until done is set.
        synchronous_.push_back([&] {
            try {
                task();
            } catch (...) {
                // The exception is carried back and rethrown in the waiting thread.
                error = std::current_exception();
            }
            std::lock_guard g(doneLock);
            done = true;
            doneSignal.notify_one();
        });
        // Bumping wakeCount_ lets a main thread inside WaitServing leave its poll and serve this
        // task.
        ++wakeCount_;
        schedule();
    }
    wake_.notify_all();
    work_.notify_all();
    std::unique_lock wait(doneLock);
    doneSignal.wait(wait, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void MainThreadDispatcher::RemovePosts(const void* owner) {
    std::lock_guard guard(lock_);
    // Only posts are removed; synchronous tasks have no owner and always run.
    std::erase_if(posts_, [owner](const Entry& e) { return e.owner == owner; });
}

int MainThreadDispatcher::serveSynchronous() {
    int count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard guard(lock_);
            if (synchronous_.empty()) return count;
            task = std::move(synchronous_.front());
            synchronous_.pop_front();
        }
        // Tasks run without lock_ held, so they may post or queue more synchronous work;
        // synchronous work added meanwhile is served in the same call.
        task();
        ++count;
    }
}

int MainThreadDispatcher::ProcessPending() {
    size_t budget;
    {
        std::lock_guard guard(lock_);
        scheduled_ = false;
        budget = posts_.size(); // what is posted while we run waits for the next round
    }
    // Example: with three posts queued, at most three run this round even if each posts another,
    // and synchronous tasks are served before the first and after each.
    int count = serveSynchronous();
    for (; budget > 0; --budget) {
        Task task;
        {
            std::lock_guard guard(lock_);
            if (posts_.empty()) break;
            task = std::move(posts_.front().task);
            posts_.pop_front();
        }
        task();
        ++count;
        count += serveSynchronous();
    }
    return count;
}

bool MainThreadDispatcher::WaitServing(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        serveSynchronous();
        if (done()) return true;
        std::unique_lock guard(lock_);
        // A synchronous task that arrived between serving and locking is served before any wait.
        if (!synchronous_.empty()) continue;
        const auto seen = wakeCount_;
        // The poll interval bounds how late a condition without a Wake() is noticed.
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
        wake_.wait_until(guard, next, [&] { return wakeCount_ != seen; });
        // Past the deadline, one last serve and check decide the result, so a condition met at the
        // very end still counts.
        if (std::chrono::steady_clock::now() >= deadline) {
            guard.unlock();
            serveSynchronous();
            return done();
        }
    }
}

bool MainThreadDispatcher::WaitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // True when a post or synchronous task is waiting, false on timeout; Wake alone does not end
    // this wait.
    return work_.wait_for(guard, timeout, [this] { return !posts_.empty() || !synchronous_.empty(); });
}

bool MainThreadDispatcher::ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      std::chrono::milliseconds recheck) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Qt's own events (the queued calls among them), then the posts.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
        ProcessPending();
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Sleeps at most recheck, so done is tested again even when no work arrives.
        WaitForWork(std::min(left, recheck));
    }
}

void MainThreadDispatcher::Wake() {
    {
        std::lock_guard guard(lock_);
        ++wakeCount_;
    }
    wake_.notify_all();
}
