/*
 * Connects the layer's timer interface to the process-wide TimerThread. Each start and kill is
 * passed on unchanged, so timer ids and callbacks are the timer thread's own.
 */
#include "devices/dsound/DSTimerSource.h"

#include "stream/TimerThread.h"

namespace {

class SystemTimers : public DSTimerSource {
public:
    TimerId StartPeriodic(std::chrono::milliseconds period, Callback callback) override {
        return TimerThread::Instance().StartPeriodic(period, std::move(callback));
    }
    TimerId StartOneShot(std::chrono::milliseconds delay, Callback callback) override {
        return TimerThread::Instance().StartOneShot(delay, std::move(callback));
    }
    void Kill(TimerId id) override { TimerThread::Instance().Kill(id); }
};

} // namespace

std::shared_ptr<DSTimerSource> SystemDSTimers() {
    // Made on the first call and shared by every caller after that.
    static auto timers = std::make_shared<SystemTimers>();
    return timers;
}
