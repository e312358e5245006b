/*
 * Runs every timer callback on one detached background thread, which the first start call creates.
 * Each timer lives in timers_ under a new id, and its pending deadline sits in heap_, whose top
 * run treats as the earliest. run sleeps until that deadline, calls the callback with lock_
 * released, and re-queues periodic timers. Kill removes a timer from timers_ only, leaving its
 * heap entry to be skipped later. Off the timer thread, Kill then waits until that timer's
 * callback is no longer running. One-shot timers have a zero period and are dropped from timers_
 * just before they run.
 */
#include "stream/TimerThread.h"

#include "stream/MMServices.h"

#include <pthread.h>

TimerThread& TimerThread::Instance() {
    // Never destroyed: timers may be killed by static destructors at exit, and the thread is
    // never joined.
    static auto* instance = new TimerThread();
    return *instance;
}

TimerThread::TimerId TimerThread::StartPeriodic(std::chrono::milliseconds period, Callback callback) {
    // Periods below MinPeriod are raised to it, and the first tick comes one full period after the
    // start.
    const auto p = std::max(period, std::chrono::milliseconds(MinPeriod));
    return start(p, p, std::move(callback));
}

TimerThread::TimerId TimerThread::StartOneShot(std::chrono::milliseconds delay, Callback callback) {
    // A zero period marks a one-shot timer. Negative delays are clamped to zero, so such a timer
    // is due on run's next pass.
    return start(std::chrono::steady_clock::duration::zero(), std::max(delay, std::chrono::milliseconds(0)),
                 std::move(callback));
}

TimerThread::TimerId TimerThread::start(std::chrono::steady_clock::duration period,
                                        std::chrono::steady_clock::duration delay, Callback callback) {
    std::lock_guard guard(lock_);
    // If the thread cannot be created, 0 is returned and nothing is registered; threadStarted_
    // stays false, so a later call retries.
    if (!threadStarted_) {
        try {
            std::thread thread([this] { run(); });
            // The id is recorded before detaching so Kill and IsTimerThread can recognise calls
            // made from inside a callback.
            threadId_ = thread.get_id();
            thread.detach();
        } catch (const std::system_error&) {
            return 0;
        }
        threadStarted_ = true;
    }
    const TimerId id = nextId_++;
    // The callback is held by shared_ptr, so run can keep its own copy alive while calling it
    // unlocked, even if Kill erases the timer meanwhile.
    timers_[id] = Timer{std::make_shared<Callback>(std::move(callback)), period};
    heap_.push({std::chrono::steady_clock::now() + delay, id});
    // Wakes run so it re-reads the heap top, in case this deadline is earlier than the one it is
    // waiting for.
    wake_.notify_one();
    return id;
}

void TimerThread::Kill(TimerId id) {
    std::unique_lock guard(lock_);
    timers_.erase(id); // its heap entry is skipped when it comes due
    // On the timer thread, waiting would deadlock, since running_ cannot change until the current
    // callback returns. Elsewhere, Kill returns only after the killed timer's running callback has
    // finished, so state it captured may then be freed.
    if (std::this_thread::get_id() != threadId_) finished_.wait(guard, [&] { return running_ != id; });
}

int TimerThread::ActiveCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(timers_.size());
}

bool TimerThread::IsTimerThread() const {
    std::lock_guard guard(lock_);
    return std::this_thread::get_id() == threadId_;
}

void TimerThread::run() {
    pthread_setname_np(pthread_self(), "MMTimer");
    std::unique_lock guard(lock_);
    for (;;) {
        if (heap_.empty()) {
            // Both waits loop back and re-read the top, which covers spurious wakeups and newly
            // added earlier deadlines.
            wake_.wait(guard);
            continue;
        }
        const Due due = heap_.top();
        if (std::chrono::steady_clock::now() < due.when) {
            wake_.wait_until(guard, due.when);
            continue;
        }
        heap_.pop();
        auto it = timers_.find(due.id);
        if (it == timers_.end()) continue; // killed
        auto callback = it->second.callback;
        const auto period = it->second.period;
        // A one-shot timer is erased before its call. A Kill issued during that call finds nothing
        // to erase but still waits on running_.
        if (period == std::chrono::steady_clock::duration::zero()) timers_.erase(it);
        running_ = due.id;
        // The lock is dropped for the call so callbacks can start or kill timers.
        guard.unlock();
        try {
            (*callback)();
        } catch (...) {
            ReportErrorOnMainThread(std::current_exception());
        }
        guard.lock();
        running_ = 0;
        finished_.notify_all();
        // A periodic timer killed during its own callback is not re-queued.
        if (period == std::chrono::steady_clock::duration::zero() || !timers_.count(due.id)) continue;
        // Absolute deadlines: the next tick is due one period after this one was, and ticks whose
        // time passed while the callback ran are skipped.
        auto next = due.when + period;
        const auto now = std::chrono::steady_clock::now();
        // Example with period 10 and due.when 100: if the callback ends at 135, next is 110, which
        // is ≤ 135. (135−110)/10 = 2, plus 1 gives 3 periods, so next = 140, and the ticks at 110
        // to 130 are skipped.
        if (next <= now) next += ((now - next) / period + 1) * period;
        heap_.push({next, due.id});
    }
}
