#pragma once
// A DirectSound-like back end in memory, on a manual clock, for tests of the playback layer: ring
// buffers whose play cursor moves only when the clock is advanced, a record of every byte that
// passed under each play cursor (what was "heard"), primary buffer formats, and failures
// injected per call.
//
// ManualDSTimers is the matching timer source: Advance moves the clock in 1 ms steps and runs
// each timer when its deadline is reached, so fill ticks and done timers interleave with the
// cursor exactly as they would in real time.
//
// Threads: one test thread drives everything; the lock only keeps the layer's own lock order.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/dsound/DSTimerSource.h"
#include "devices/dsound/DirectSoundApi.h"

class FakeDSClock {
public:
    int64_t NowUs() const { return nowUs_; }
    void Set(int64_t us);
    void OnMove(std::function<void(int64_t fromUs, int64_t toUs)> hook) { hooks_.push_back(std::move(hook)); }

private:
    int64_t nowUs_ = 0;
    std::vector<std::function<void(int64_t, int64_t)>> hooks_;
};

class ManualDSTimers : public DSTimerSource {
public:
    explicit ManualDSTimers(std::shared_ptr<FakeDSClock> clock) : clock_(std::move(clock)) {}
    TimerId StartPeriodic(std::chrono::milliseconds period, Callback callback) override;
    TimerId StartOneShot(std::chrono::milliseconds delay, Callback callback) override;
    void Kill(TimerId id) override;
    // Moves the clock forward, running due timers on the way.
    void Advance(std::chrono::milliseconds duration);
    int ActiveCount() const;

private:
    struct Timer {
        int64_t dueUs;
        int64_t periodUs; // 0 for one-shot
        Callback callback;
    };
    void runDue();
    std::shared_ptr<FakeDSClock> clock_;
    mutable std::recursive_mutex lock_;
    std::map<TimerId, Timer> timers_;
    TimerId next_ = 1;
};

class FakeDirectSound : public DirectSoundApi {
public:
    struct Device {
        DSDeviceInfo info;
        bool emulated = false;
    };
    // What one secondary ring did; kept after the ring is released.
    struct RingRecord {
        uint32_t bytes = 0;
        uint32_t flags = 0;
        WAVEFORMATEX format{};
        std::vector<uint8_t> heard; // bytes that passed under the play cursor, in order
        int32_t volume = 0;
        int32_t pan = 0;
        uint32_t frequency = 0;
        bool playing = false;
        bool released = false;
        int64_t lastPlayUs = -1; // clock time of the last Play
    };

    explicit FakeDirectSound(std::shared_ptr<FakeDSClock> clock);

    std::vector<Device> devices;
    // Injected failures: the next call of that kind fails (counts down).
    int failCreate = 0;
    int failPrimary = 0;
    int failSecondary = 0;
    int failVolume = 0;
    int failPan = 0;
    int failFrequency = 0;

    DSResult Enumerate(std::vector<DSDeviceInfo>& list) override;
    DSResult Create(const DSDeviceInfo& device, std::unique_ptr<DSDevice>& object) override;

    std::vector<std::shared_ptr<RingRecord>> Rings() const;
    // The primary buffer formats ever set, per device id, in order.
    std::vector<WAVEFORMATEX> PrimaryFormats(const std::string& deviceId) const;
    int LiveDeviceObjects() const;

private:
    friend class FakeDSDevice;
    friend class FakeDSBuffer;
    std::shared_ptr<FakeDSClock> clock_;
    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<RingRecord>> rings_;
    std::map<std::string, std::vector<WAVEFORMATEX>> primaryFormats_;
    int liveDevices_ = 0;
};
