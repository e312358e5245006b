#pragma once
// The protocol every wave device component shares (TMMCustomWaveIn, TMMWaveOut, TMMDSWaveOut),
// written once: the bound service and the open handle, the callback link and the delivery of done
// notifications (WaveDoneQueue), the open and close handshakes with the service's thread, the
// close that waits for a buffer being handled, the bounded wait that keeps serving the main
// thread, the device properties refused while open, the service's error texts and the loss count.
// The component keeps what is its own: its buffers, its start, pause, reset and stop, and what a
// returned buffer means. It answers the core through the Owner interface.
//
// Threads: as the components'. Open and close belong to the main thread; a close asked on another
// thread, or while a buffer is being handled, becomes a stop request whose completion closes.
// `lock_` guards only the Open/Close notification flags; the core holds no lock across a service
// call.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devices/WaveService.h"
#include "devices/wave/WaveDoneQueue.h"
#include "stream/MMErrors.h"
#include "stream/MMTypes.h"

class TMMDSPComponent;
class WaveCallbackLink;

// What sets one device component apart in messages and numbering.
struct WaveDeviceTraits {
    WaveDirection direction;
    const char* prefix;   // of operation names: "WaveIn" gives "WaveInOpen", "WaveInClose"...
    const char* noDevice; // the product name and open error without a device
    const char* caption;  // of the message refusing cmCallback
    const char* callBackRefused;
    bool mapper; // -1 (the mapper) is a device id
    int maxNumBuffers;
    const char* threadName;    // of the cmThread delivering thread
    const char* invalidFormat; // the open error without a format
    const char* startFailed;   // the start error of an output whose source gave nothing
};

class WaveDeviceCore {
public:
    // The component's side of the protocol.
    class Owner {
    public:
        // Raises the component's own exception class with `message` (OnError is not fired).
        [[noreturn]] virtual void RaiseDeviceError(const std::string& message) = 0;
        virtual void FireDeviceError() = 0; // OnError, when set
        virtual bool ComponentOpened() const = 0;
        // A buffer is being handled on the delivering thread.
        virtual bool DeviceBusy() const = 0;
        virtual bool DeviceStopPending() const = 0;
        virtual void DeviceStop() = 0;         // StopDevice
        virtual void DeviceCompleteStop() = 0; // the stop's main-thread end
        virtual void DeviceClose() = 0;        // CloseDevice (it may be overridden)
        // Before the handle closes: stop, reset, unprepare.
        virtual void DeviceReleaseBuffers() = 0;
        virtual void DeviceCloseWalk() = 0; // the chain's close walk, when opened
        // After the handle is gone: the component's own clean-up and OnClose.
        virtual void DeviceClosed() = 0;
        // Service thread, Done notification: true to deliver it, with the generation to carry.
        virtual bool DeviceDoneArrived(WAVEHDR* buffer, uint64_t& generation) = 0;
        // Delivering thread: a done buffer.
        virtual void DeviceDone(const WaveDoneQueue::Message& message) = 0;
        // Main thread, after the delivering thread failed: forget the buffer it was handling.
        virtual void DeviceThreadFailed() = 0;

    protected:
        ~Owner() = default;
    };

    WaveDeviceCore(Owner& owner, TMMDSPComponent* component, const WaveDeviceTraits& traits);
    ~WaveDeviceCore();
    WaveDeviceCore(const WaveDeviceCore&) = delete;
    WaveDeviceCore& operator=(const WaveDeviceCore&) = delete;

    const WaveDeviceTraits& Traits() const { return traits_; }

    // --- the service ---
    // Binds the service and reads its device count (a null service has no devices).
    void Bind(std::shared_ptr<WaveService> service);
    WaveService& Service() const { return *api_; }
    bool Bound() const { return api_ != nullptr; }
    int DeviceCount() const { return deviceCount_; }
    WaveHandle Handle() const { return handle_; }
    bool DeviceOpen() const { return handle_ != NoWaveHandle; }
    // "Operation:\n\r" + the service's text, raised as the component's error.
    [[noreturn]] void ServiceError(const std::string& operation, MMRESULT code);
    void Check(const std::string& operation, MMRESULT code) {
        if (code != MMSYSERR_NOERROR) ServiceError(operation, code);
    }
    // Fires OnError and raises `message`.
    [[noreturn]] void Error(const std::string& message);
    std::string Op(const char* name) const { return std::string(traits_.prefix) + name; }
    // The device's under- or overruns over every open of the component (main thread).
    uint64_t Xruns();

    // --- properties refused while open ---
    bool InUse() const;
    void RefuseWhileOpen() {
        if (InUse()) Error(MMText::PropertyWhileOpen);
    }
    TMMDeviceId DeviceId() const { return deviceId_; }
    // Ids outside the devices store InvalidId; the product name follows.
    void SetDeviceId(TMMDeviceId value);
    const std::string& ProductName() const { return productName_; }
    int NumBuffers() const { return numBuffers_; }
    // 1 or less is ignored; at most the traits' maximum.
    void SetNumBuffers(int value);
    TMMCBMode CallBackMode() const { return callBackMode_; }
    // cmCallback is refused with a message and the mode stays: the chain would run on the
    // service's thread, which must only count and forward.
    void SetCallBackMode(TMMCBMode value);
    TMMThreadPriority Priority() const { return priority_; }
    void SetPriority(TMMThreadPriority value);

    // --- open ---
    // Starts the delivery of done buffers in CallBackMode.
    void StartDelivery();
    // Links the callback and opens the handle.
    void OpenHandle(const WAVEFORMATEX* format, uint32_t flags);
    // Waits (steps of 10 ms) for the Open notification; raises "<prefix>Open:\n\rUnable to open device".
    void WaitOpened(int steps);
    // After a failed open: closes what was opened; the first failure is the one to report.
    void Abandon();

    // --- close ---
    // The close protocol (CloseDevice).
    void Close();
    // Closes the handle now and cleans up; waits up to `steps` for the Close notification.
    void CloseNow(int steps);
    // The destructor's close; nothing may call back afterwards.
    void Destroy();
    bool Destroying() const { return destroying_; }

    // --- run state (main thread writes, the delivering thread reads) ---
    std::atomic<bool> started{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> closeRequested{false};

    // Bounded wait in steps of 10 ms: on the main thread it keeps serving posts and delivers done
    // buffers meanwhile.
    bool WaitMain(const std::function<bool()>& done, int steps);
    WaveDoneQueue& Delivery() { return *delivery_; }
    // The delivering thread's handler failed: the error reaches the user and the device closes on
    // the main thread.
    void ThreadFailed(std::exception_ptr error);

private:
    void notify(WaveHandle handle, WaveMessage message, WAVEHDR* buffer);

    Owner& owner_;
    TMMDSPComponent* component_;
    WaveDeviceTraits traits_;
    std::shared_ptr<WaveService> api_;
    int deviceCount_ = 0;
    TMMDeviceId deviceId_ = 0;
    std::string productName_;
    int numBuffers_ = 10;
    TMMCBMode callBackMode_ = cmWindow;
    TMMThreadPriority priority_ = tpHigher;

    WaveHandle handle_ = NoWaveHandle;
    uint64_t closedXruns_ = 0; // of the handles closed so far
    WaveCallbackLink* link_ = nullptr;
    std::unique_ptr<WaveDoneQueue> delivery_;
    bool destroying_ = false;

    mutable std::mutex lock_;
    // Guarded by lock_:
    bool openNotified_ = false;
    bool closeNotified_ = false;
};
