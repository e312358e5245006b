#pragma once
// The wave input device: records from a sound input device and pushes each filled buffer down its
// chain. It heads a chain (it has no Input): opening or starting it opens or starts everything
// downstream, segment by segment. TMMCustomWaveIn holds all behaviour; TMMWaveIn binds it to a
// wave service (WaveService.h) through InitAPI.
//
// Threads. Properties, open, start, pause, restart, stop and close belong to the main thread.
// Recorded buffers are handled where CallBackMode says: on the main thread (cmWindow) or on the
// device's own thread (cmThread); the chain below runs there. The service's callback only counts
// and forwards. `lock_` guards the queued and processing counts and the stop flags; it is never
// held across a service call, because the service's Stop/Reset/Close wait for the thread that
// runs our callback.
//
// Stop protocol. A stop that finds a buffer being pushed becomes pending: the push finishes, then
// the stop message is posted to the main thread, which completes the stop (and a close asked for
// meanwhile). A stop asked for on the device thread (MaxRecordTime reached) always goes that way.
//
// The open, close, delivery and property protocol is the shared WaveDeviceCore.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/WaveService.h"
#include "devices/wave/WaveDeviceCore.h"
#include "stream/MMAllocator.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMNotifyEvent.h"
#include "stream/MMSoundComponent.h"

class TMMCustomWaveIn : public TMMCustomSoundComponent, private WaveDeviceCore::Owner {
public:
    static constexpr int MaxNumBuffers = 4096;

    TMMCustomWaveIn();
    ~TMMCustomWaveIn() override;

    // --- published properties ---
    // -1 is the mapper; ids outside -1..N-1 store InvalidId. Refused while open.
    void SetDeviceID(TMMDeviceId value) override;
    TMMDeviceId GetDeviceID() const override { return core_.DeviceId(); }
    TMMDeviceId DeviceID() const { return core_.DeviceId(); }
    // Read only: writing does nothing.
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return core_.ProductName(); }
    std::string ProductName() const { return core_.ProductName(); }
    // mMono/mStereo set Channels to 1/2; mMultiChannel is ignored. Reads from Channels.
    TMMMode Mode() const;
    void SetMode(TMMMode value);
    int Channels() const { return channels_; }
    void SetChannels(int value); // clamped to 1..8
    TMMBits BitLength() const { return bits_; }
    void SetBitLength(TMMBits value);
    int SampleRate() const { return sampleRate_; }
    void SetSampleRate(int value); // clamped to 8000..100000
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
    TMMTimeFormats TimeFormat() const { return timeFormat_; }
    // Re-expresses a non-negative MaxRecordTime in the new unit.
    void SetTimeFormat(TMMTimeFormats value);
    // Recording limit in TimeFormat units; 0 or less means no limit.
    int32_t MaxRecordTime() const { return maxRecordTime_.load(); }
    void SetMaxRecordTime(int32_t value) { maxRecordTime_.store(value); }

    TMMNotifyEvent OnError, OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose;

    // Samples recorded since start in TimeFormat units (limited to MaxRecordTime when that is
    // positive); 0 when not open, without format or while closing.
    int64_t Position64();
    int32_t Position() { return static_cast<int32_t>(Position64()); }

    // --- operations, in their fixed order ---
    virtual void InitAPI() = 0;
    // Fires OnError and raises EMMWaveInError with `message`.
    [[noreturn]] virtual void Error(const std::string& message);
    virtual void OpenDevice();
    virtual void CloseDevice();
    virtual void StartDevice();
    virtual void PauseDevice();
    virtual void RestartDevice();
    virtual void StopDevice();

    // Closes the device first; a supported PCM format also sets rate, bits and channels.
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // The push of a recorded buffer (applies MaxRecordTime).
    void BufferReady(PWaveHdr lpWaveHdr) override;
    // An input device has no Input.
    bool PublishesInput() const override { return false; }

    // The device's own state.
    bool DeviceOpen() const { return core_.DeviceOpen(); }
    // The device's overruns: the device had no room, lost a stretch and went on, over every open of
    // this component (main thread; 0 where the service does not count them).
    uint64_t Overruns();
    bool DeviceStarted() const { return core_.started.load(); }
    bool DevicePaused() const { return core_.paused.load(); }
    bool StopPending() const;
    // The number of devices, read when the component was created.
    int DeviceCount() const { return core_.DeviceCount(); }
    int64_t BytesDelivered() const { return delivered_.load(); }

protected:
    // The operation table; InitAPI sets it, and reads the device count.
    void BindService(std::shared_ptr<WaveService> service);
    WaveService* Service() const { return core_.Bound() ? &core_.Service() : nullptr; }

private:
    // --- WaveDeviceCore::Owner ---
    [[noreturn]] void RaiseDeviceError(const std::string& message) override;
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
    void DeviceDone(const WaveDoneQueue::Message& m) override { bufferDone(m.buffer, m.generation); }
    void DeviceThreadFailed() override;

    void rebuildFormat();
    // MMSYSERR_NOERROR, MMSYSERR_BADDEVICEID or WAVERR_BADFORMAT.
    MMRESULT formatQuery(const WAVEFORMATEX* format);
    int64_t byteLimit() const;
    void bufferDone(WAVEHDR* buffer, uint64_t generation);
    void trackPosition();
    void postStop();
    void completeStop();

    int channels_ = 1;
    TMMBits bits_ = b8Bit;
    int sampleRate_ = 11025;
    TMMTimeFormats timeFormat_ = tfByte;
    std::atomic<int32_t> maxRecordTime_{-1};

    TMMAllocator pool_;
    std::vector<PWaveHdr> buffers_;

    mutable TMMCriticalSection lock_;
    // Guarded by lock_:
    int queued_ = 0;
    int processing_ = 0;
    bool stopping_ = false;
    bool resetting_ = false;
    bool stopPending_ = false;
    bool stopPosted_ = false;
    uint64_t generation_ = 1;

    // The delivering thread while started:
    int bufferIndex_ = 0;
    std::atomic<int64_t> delivered_{0};
    int64_t limit_ = INT64_MAX;
    bool limitReached_ = false;
    uint32_t lastPosition_ = 0;
    std::atomic<int64_t> wraps_{0};
    std::atomic<int64_t> wrapSize_{0};

    // The shared protocol; it calls back into the fields above, so it is declared last.
    WaveDeviceCore core_;
};

// The input device on the process's wave service (DefaultWaveService), or on the one given.
class TMMWaveIn : public TMMCustomWaveIn {
public:
    TMMWaveIn();
    explicit TMMWaveIn(std::shared_ptr<WaveService> service);
    void InitAPI() override;

private:
    std::shared_ptr<WaveService> requested_;
};
