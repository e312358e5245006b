#pragma once
// Carries the service's done notifications to where a device handles them: the main thread
// (cmWindow) or the device's own thread (cmThread). The service's callback only posts here, so
// the chain never runs on the service's thread.
//
// Each message carries the generation it was posted in; the device bumps its generation when it
// throws pending notifications away (reset, stop) and ignores stale messages when they arrive.
// That keeps "flush" free of any wait on the delivering thread.
//
// Threads: Post from any thread. Start, Stop and DrainNow on the main thread. The handler runs on
// the delivering thread, one message at a time, without any lock of the queue held. `lock_`
// guards the message list and the flags.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "stream/AudioBuffer.h"
#include "stream/MMTypes.h"

class TMMDSPComponent;
class WaveDoneThread;

class WaveDoneQueue {
public:
    struct Message {
        WAVEHDR* buffer;
        uint64_t generation;
    };
    using Handler = std::function<void(const Message& message)>;
    // Called on the delivering thread when the handler threw; the thread ends afterwards.
    using FailureHandler = std::function<void(std::exception_ptr error)>;

    WaveDoneQueue(TMMDSPComponent* owner, std::string threadName);
    ~WaveDoneQueue();
    WaveDoneQueue(const WaveDoneQueue&) = delete;
    WaveDoneQueue& operator=(const WaveDoneQueue&) = delete;

    // Opens delivery in `mode` (cmThread starts the thread and waits up to 5 s for it; false when
    // it did not come up). Any other mode delivers on the main thread.
    bool Start(TMMCBMode mode, TMMThreadPriority priority, Handler handler, FailureHandler onFailure);
    // Ends delivery: the thread is told to end and waited for (up to 5 s); undelivered messages
    // are dropped. Safe to call when not started.
    void Stop();

    void Post(const Message& message);
    // Main thread, cmWindow: delivers what is pending now (used by waits on the main thread).
    void DrainNow();
    // Messages posted and not yet handed to the handler.
    int Pending() const;

    void SetPriority(TMMThreadPriority priority);
    // True on the thread that runs the handler (in cmWindow: the main thread).
    bool OnDeliveringThread() const;
    bool Threaded() const { return threaded_; }
    bool Active() const { return started_; }
    bool Failed() const;

private:
    friend class WaveDoneThread;
    void threadMain();
    void drainOnMain();
    bool takeOne(Message& message);

    TMMDSPComponent* owner_;
    std::string threadName_;
    Handler handler_;
    FailureHandler onFailure_;
    bool threaded_ = false;
    bool started_ = false;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Message> messages_;
    bool terminate_ = false;
    bool drainPosted_ = false;
    bool failed_ = false;
    bool threadUp_ = false;
    std::unique_ptr<WaveDoneThread> thread_;
};
