#pragma once
// Where the playback layer's fill timer and one-shot done timers run: the process-wide timer
// thread, or a manual clock in tests. Kill is never called while the layer's lock is held by
// another thread's callback being waited for: the layer only kills from outside its lock or from
// inside the timer's own callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class DSTimerSource {
public:
    using TimerId = uint64_t; // 0 is never a timer
    using Callback = std::function<void()>;
    virtual ~DSTimerSource() = default;
    virtual TimerId StartPeriodic(std::chrono::milliseconds period, Callback callback) = 0;
    virtual TimerId StartOneShot(std::chrono::milliseconds delay, Callback callback) = 0;
    virtual void Kill(TimerId id) = 0;
};

// The timers on the process-wide timer thread.
std::shared_ptr<DSTimerSource> SystemDSTimers();
