#pragma once
// How a stream goes on after its device reported trouble, written once for every back end (as
// snd_pcm_recover does, without its console messages):
//   -EINTR    an interrupted call: call again, nothing was lost.
//   -EPIPE    an underrun (output) or overrun (input): data was lost; counted, and the device
//             is prepared (input: and started) again.
//   -ESTRPIPE the system suspended (a laptop's lid): resume, waiting while the device still
//             wakes up; a device that cannot resume is prepared again like an xrun.
// Anything else is a failure for good.

#include <atomic>
#include <chrono>
#include <cstdint>

class RecoverableDevice {
public:
    virtual ~RecoverableDevice() = default;
    // 0 once resumed, -EAGAIN while the device still wakes up, else an error (cannot resume).
    virtual int Resume() = 0;
};

enum class Recovery {
    Retry,   // call again, nothing was lost
    Restart, // prepare (input: and start) the device again; the loss is counted
    Fail,    // not recoverable
};

struct RecoveryLimits {
    int resumeTries = 100; // with `resumeWait` between them: a device gets a second to wake up
    std::chrono::milliseconds resumeWait{10};
};

// `xruns` counts what was lost (under- or overruns, and suspends that could not be resumed).
Recovery RecoverDevice(int error, RecoverableDevice& device, std::atomic<uint64_t>& xruns,
                       const RecoveryLimits& limits = {});
