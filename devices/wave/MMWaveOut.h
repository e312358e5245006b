#pragma once
// The wave output device: pulls buffers from its Input, hands them to a sound output device and,
// once the device has played a buffer, pushes it on to its Output, so everything downstream sees
// exactly what was heard. NumBuffers buffers stay at the device; each one that comes back is
// refilled and queued again until the source reports its end, then the device stops by itself.
//
// Threads. Properties, open, start, pause, restart, reset, stop and close belong to the main
// thread (an upstream device or trigger drives them through the chain notifications). Played
// buffers are handled where CallBackMode says: on the main thread (cmWindow) or on the device's own
// thread (cmThread); the refill pulls through the chain above and the push runs through the chain
// below on that thread. The service's callback only counts and forwards. `lock_` guards the
// counts, the stop flags and the position bookkeeping, and is never held across a service call
// (a service may announce a done buffer with its own lock held). `queueLock_` spans the stop check
// and the Queue call (which never waits), so that a stop cannot slip between them.
//
// The open, close, delivery and property protocol is the shared WaveDeviceCore; a subclass gives
// its own messages and numbering (WaveDeviceTraits), open flags and settings applied at open.
//
// Stop protocol. A stop that finds a buffer being handled becomes pending: that buffer finishes,
// then the stop message is posted to the main thread, which completes the stop (and a close asked
// for meanwhile). The end of the source takes the same road.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/WaveService.h"
#include "devices/wave/WaveDeviceCore.h"
#include "stream/MMAllocator.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMNotifyEvent.h"
#include "stream/MMSoundComponent.h"

class TMMWaveOut : public TMMCustomWaveOutComponent, private WaveDeviceCore::Owner {
public:
    static constexpr int MaxNumBuffers = 500;
    // Pre-filling more than this many bytes shows the wait cursor (with ShowHourGlass).
    static constexpr int64_t HourGlassBytes = 100000;

    // On the process's wave service (DefaultWaveService), or on the one given.
    TMMWaveOut();
    explicit TMMWaveOut(std::shared_ptr<WaveService> service);
    ~TMMWaveOut() override;

    // --- published properties ---
    // -1 is the mapper; ids outside -1..N-1 store InvalidId. Refused while open.
    void SetDeviceID(TMMDeviceId value) override;
    TMMDeviceId GetDeviceID() const override { return core_.DeviceId(); }
    TMMDeviceId DeviceID() const { return core_.DeviceId(); }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return core_.ProductName(); }
    std::string ProductName() const { return core_.ProductName(); }
    // Values below 32 become 32; a new size frees the pool. Refused while open.
    void SetBufferSize(int32_t bytes) override;
    // Values of 1 or less are ignored; at most MaxNumBuffers. Refused while open.
    void SetNumBuffers(int value) override;
    int GetNumBuffers() const override { return core_.NumBuffers(); }
    int NumBuffers() const { return core_.NumBuffers(); }
    // cmCallback is refused with a message; the mode stays. Refused while open.
    void SetCallBackMode(TMMCBMode value) override;
    TMMCBMode GetCallBackMode() const override { return core_.CallBackMode(); }
    TMMCBMode CallBackMode() const { return core_.CallBackMode(); }
    TMMThreadPriority Priority() const { return core_.Priority(); }
    void SetPriority(TMMThreadPriority value); // applied at once to a running thread
    TMMTimeFormats TimeFormat() const { return timeFormat_.load(); }
    void SetTimeFormat(TMMTimeFormats value) { timeFormat_.store(value); }
    // Both also reset the loops still to go to LoopCount.
    bool Looping() const { return looping_.load(); }
    void SetLooping(bool value);
    uint16_t LoopCount() const { return loopCount_.load(); }
    void SetLoopCount(uint16_t value);
    bool ShowHourGlass() const { return showHourGlass_; }
    void SetShowHourGlass(bool value) { showHourGlass_ = value; }
    // Devices are always reached through the sound system's conversions here, so this only
    // travels to the service as its flag.
    bool Mapped() const { return mapped_; }
    void SetMapped(bool value) { mapped_ = value; }

    TMMNotifyEvent OnError, OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnLooping;
    // Fired for every buffer just before it goes to the device.
    TMMBufferEvent OnBufferFilled;

    // Shows (true) and hides (false) the wait cursor while buffers are pre-filled; the programs
    // install one, the default does nothing.
    static void SetWaitCursorHook(std::function<void(bool show)> hook);

    // --- operations, in their fixed order ---
    // Played position since start (restarting at each loop) in TimeFormat units; 0 when not
    // open, without format or while a close is requested.
    int64_t GetPosition() override;
    int32_t Position() { return static_cast<int32_t>(GetPosition()); }
    void OpenDevice() override;
    void CloseDevice() override;
    // Throws away what is queued and refills from the source's current place.
    void ResetDevice() override;
    void StartDevice() override;
    void PauseDevice() override;
    void RestartDevice() override;
    void StopDevice() override;
    // Fires OnError and raises EMMWaveOutError with `message`.
    [[noreturn]] virtual void Error(const std::string& message);

    // The chain notifications drive the device.
    void Opened() override { OpenDevice(); }
    void Closed() override { CloseDevice(); }
    void Started() override { StartDevice(); }
    void Paused() override { PauseDevice(); }
    void Restarted() override { RestartDevice(); }
    void Stopped() override { StopDevice(); }

    // Closes the device first when the format changes.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // Pushes from upstream are dropped: the device pulls.
    void BufferReady(PWaveHdr) override {}
    // The device's own pull: asks for BufferSize bytes and carries the looping fields.
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    bool DeviceOpen() const { return core_.DeviceOpen(); }
    // The device's underruns: the device ran dry, lost a stretch and went on, over every open of
    // this component (main thread; 0 where the service does not count them).
    uint64_t Underruns();
    bool DeviceStarted() const { return core_.started.load(); }
    bool DevicePaused() const { return core_.paused.load(); }
    bool StopPending() const;
    int DeviceCount() const { return core_.DeviceCount(); }
    int64_t BytesPlayed() const;
    // Buffers at the device now.
    int QueuedBuffers() const;
    // Played buffers announced and not yet handled (tests wait for 0 before moving a manual clock).
    int DoneBacklog() const { return backlog_.load(); }

protected:
    // A device with its own messages and numbering over `service`.
    TMMWaveOut(std::shared_ptr<WaveService> service, const WaveDeviceTraits& traits);
    // Raises the device's own exception class (OnError is not fired).
    [[noreturn]] void RaiseDeviceError(const std::string& message) override;
    // The flags given to the service's Open.
    virtual uint32_t OpenFlags() const;
    // After the service confirmed the open, before OnOpen; a failure abandons the open.
    virtual void DeviceOpened() {}
    WaveHandle DeviceHandle() const { return core_.Handle(); }

private:
    // --- WaveDeviceCore::Owner ---
    void FireDeviceError() override;
    bool ComponentOpened() const override { return IsOpened(); }
    bool DeviceBusy() const override;
    bool DeviceStopPending() const override { return StopPending(); }
    void DeviceStop() override { StopDevice(); }
    void DeviceCompleteStop() override { completeStop(); }
    void DeviceClose() override { CloseDevice(); }
    void DeviceReleaseBuffers() override;
    void DeviceCloseWalk() override;
    void DeviceClosed() override;
    bool DeviceDoneArrived(WAVEHDR* buffer, uint64_t& generation) override;
    void DeviceDone(const WaveDoneQueue::Message& m) override { bufferPlayed(m.generation); }
    void DeviceThreadFailed() override;

    void bufferPlayed(uint64_t generation);
    void handlePlayed(PWaveHdr buffer);
    int fill();
    void queueBuffer(PWaveHdr buffer);
    int64_t devicePosition(bool raise);
    void trackPosition();
    void returnAllBuffers(const char* operation, bool throwAway);
    void waitIdle();
    void completeStop();
    void freeBuffers();
    void setInUse(int count);

    std::atomic<TMMTimeFormats> timeFormat_{tfByte};
    std::atomic<bool> looping_{false};
    std::atomic<uint16_t> loopCount_{0};
    bool showHourGlass_ = true;
    bool mapped_ = false;

    TMMAllocator pool_;
    std::vector<PWaveHdr> buffers_;

    mutable TMMCriticalSection lock_;
    // Guarded by lock_:
    int queued_ = 0;
    int processing_ = 0;
    int forwarded_ = 0; // done messages of this generation not yet handled
    int index_ = 0;     // the buffer the device returns next
    int inUse_ = 0;     // buffers taking part in the current run
    bool resetting_ = false;
    bool stopRequested_ = false;
    bool stopPending_ = false;
    bool stopPosted_ = false;
    uint64_t generation_ = 1;
    int64_t bytesPlayed_ = 0;
    int32_t loopsLeft_ = 0;
    // Position bookkeeping, in samples.
    int64_t offset_ = 0;
    uint32_t lastPosition_ = 0;
    int64_t wraps_ = 0;
    int64_t wrapSize_ = 0;
    int64_t loopStart_ = 0;

    // Spans the stop check and the write of a buffer (taken before lock_).
    std::mutex queueLock_;
    std::atomic<int> backlog_{0};
    std::atomic<bool> moreBuffers_{false};
    bool returnedOnPause_ = false; // main thread

    // The shared protocol; it calls back into the fields above, so it is declared last.
    WaveDeviceCore core_;
};
