#include "devices/DeviceRecovery.h"

#include <cerrno>
#include <thread>

Recovery RecoverDevice(int error, RecoverableDevice& device, std::atomic<uint64_t>& xruns,
                       const RecoveryLimits& limits) {
    switch (error) {
    case -EINTR:
        return Recovery::Retry;
    case -EPIPE:
        xruns.fetch_add(1);
        return Recovery::Restart;
    case -ESTRPIPE:
        for (int attempt = 1;; ++attempt) {
            const int resumed = device.Resume();
            if (resumed == 0) return Recovery::Retry;
            if (resumed != -EAGAIN || attempt >= limits.resumeTries) break;
            std::this_thread::sleep_for(limits.resumeWait);
        }
        // It cannot resume (or does not wake up): start it afresh; what it held is lost.
        xruns.fetch_add(1);
        return Recovery::Restart;
    default:
        return Recovery::Fail;
    }
}
