/*
 * Delivers done-buffer messages to a handler, either on a dedicated thread (cmThread) or, for any
 * other mode, on the main thread. Post queues a message under lock_ and either wakes the thread or
 * schedules a single drainOnMain post. The thread or the drain pops one message at a time and
 * calls the handler outside the lock. Stop sets terminate_, empties the queue, ends or abandons
 * the thread and removes pending posts. A handler failing on the thread sets failed_, which
 * refuses further posts until the next Start.
 */
#include "devices/wave/WaveDoneQueue.h"

#include "stream/MMThread.h"
#include "stream/MainThreadDispatcher.h"

namespace {
// Bounds both the wait for a new thread to come up and the wait for it to finish in Stop.
constexpr auto ThreadTimeout = std::chrono::milliseconds(5000);
}

class WaveDoneThread : public TMMDSPThread {
public:
    WaveDoneThread(std::string name, TMMDSPComponent* owner, WaveDoneQueue* queue)
        : TMMDSPThread(std::move(name), owner), queue_(queue) {}
    ~WaveDoneThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void DSPExecute() override { queue_->threadMain(); }

private:
    WaveDoneQueue* queue_;
};

WaveDoneQueue::WaveDoneQueue(TMMDSPComponent* owner, std::string threadName)
    : owner_(owner), threadName_(std::move(threadName)) {}

WaveDoneQueue::~WaveDoneQueue() {
    Stop();
}

bool WaveDoneQueue::Start(TMMCBMode mode, TMMThreadPriority priority, Handler handler,
                          FailureHandler onFailure) {
    // Any earlier run is ended first, so Start can be called again on every open.
    Stop();
    handler_ = std::move(handler);
    onFailure_ = std::move(onFailure);
    threaded_ = mode == cmThread;
    {
        std::lock_guard guard(lock_);
        messages_.clear();
        terminate_ = false;
        failed_ = false;
        threadUp_ = false;
    }
    started_ = true;
    // Without a thread, delivery is driven by posts to the main thread and by DrainNow.
    if (!threaded_) return true;
    try {
        thread_ = std::make_unique<WaveDoneThread>(threadName_, owner_, this);
        thread_->SetPriority(priority);
        thread_->Resume();
    } catch (const std::system_error&) {
        thread_.reset();
        started_ = false;
        return false;
    }
    std::unique_lock lock(lock_);
    // Start returns true only after threadMain has set threadUp_. A thread that is not up within 5
    // s is stopped and Start returns false.
    if (!wake_.wait_for(lock, ThreadTimeout, [this] { return threadUp_; })) {
        lock.unlock();
        Stop();
        return false;
    }
    return true;
}

void WaveDoneQueue::Stop() {
    if (!started_) return;
    {
        std::lock_guard guard(lock_);
        terminate_ = true;
        messages_.clear();
    }
    wake_.notify_all();
    if (thread_ && TMMDSPThread::Current() == thread_.get()) {
        // Asked from inside a handler: the thread ends when the handler returns; it cannot wait
        // for itself, and its object must outlive it.
        thread_.release();
    } else if (thread_) {
        // A handler may be synchronising with the main thread, so the wait keeps serving it.
        MainThreadDispatcher::Instance().WaitServing([this] { return thread_->Finished(); }, ThreadTimeout);
        if (thread_->Finished())
            thread_.reset();
        else
            thread_.release(); // stuck in a handler: never free what it still runs on
    }
    // Drops a drainOnMain still scheduled, so no handler runs after Stop; drainPosted_ is cleared
    // so the next Start can schedule again.
    MainThreadDispatcher::Instance().RemovePosts(this);
    std::lock_guard guard(lock_);
    drainPosted_ = false;
    started_ = false;
}

void WaveDoneQueue::Post(const Message& message) {
    bool schedule = false;
    {
        std::lock_guard guard(lock_);
        // Posts after Stop or after a thread failure are dropped.
        if (terminate_ || failed_) return;
        messages_.push_back(message);
        // Only the first post since the last drain schedules one: three Done messages before the
        // main thread runs give a single post that handles all three.
        if (!threaded_ && !drainPosted_) schedule = drainPosted_ = true;
    }
    if (threaded_)
        wake_.notify_all();
    else if (schedule)
        MainThreadDispatcher::Instance().Post(this, [this] { drainOnMain(); });
}

void WaveDoneQueue::DrainNow() {
    // A synchronous drain for WaitMain. Here a handler's exception propagates to the caller
    // instead of going to onFailure_.
    if (threaded_ || !MainThreadDispatcher::Instance().IsMainThread()) return;
    Message message;
    while (takeOne(message))
        handler_(message);
}

void WaveDoneQueue::drainOnMain() {
    {
        std::lock_guard guard(lock_);
        // Cleared before draining, so a message posted while the handlers run schedules a new
        // drain and is not missed.
        drainPosted_ = false;
    }
    Message message;
    while (takeOne(message)) {
        try {
            handler_(message);
        } catch (...) {
            if (onFailure_) onFailure_(std::current_exception());
        }
    }
}

bool WaveDoneQueue::takeOne(Message& message) {
    std::lock_guard guard(lock_);
    // Once terminate_ is set nothing more is taken, even in the middle of a drain.
    if (messages_.empty() || terminate_) return false;
    message = messages_.front();
    messages_.pop_front();
    return true;
}

int WaveDoneQueue::Pending() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(messages_.size());
}

void WaveDoneQueue::SetPriority(TMMThreadPriority priority) {
    if (thread_) thread_->SetPriority(priority);
}

bool WaveDoneQueue::OnDeliveringThread() const {
    // In main-thread mode the delivering thread is the main thread.
    if (!threaded_) return MainThreadDispatcher::Instance().IsMainThread();
    return thread_ && TMMDSPThread::Current() == thread_.get();
}

bool WaveDoneQueue::Failed() const {
    std::lock_guard guard(lock_);
    return failed_;
}

void WaveDoneQueue::threadMain() {
    {
        std::lock_guard guard(lock_);
        threadUp_ = true;
    }
    wake_.notify_all();
    for (;;) {
        Message message;
        {
            std::unique_lock lock(lock_);
            // Wakes for a message or a stop; terminate_ ends the thread even with messages queued.
            wake_.wait(lock, [this] { return terminate_ || !messages_.empty(); });
            if (terminate_) return;
            message = messages_.front();
            messages_.pop_front();
        }
        try {
            handler_(message);
        } catch (...) {
            {
                std::lock_guard guard(lock_);
                // After a failed handler the queue is emptied and further posts are refused.
                // onFailure_ then runs on this thread before it ends.
                failed_ = true;
                messages_.clear();
            }
            if (onFailure_) onFailure_(std::current_exception());
            return;
        }
    }
}
