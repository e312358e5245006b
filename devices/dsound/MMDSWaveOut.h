#pragma once
// The DirectSound output: a second output device with the chain behaviour of the wave output
// device. It pulls buffers from its Input, keeps NumBuffers of them queued at the playback layer
// (DSPlaybackLayer), pushes each buffer downstream once it has been heard, loops on request and
// stops by itself at the end of the data. Volume, pan and playback rate act on the open device.
//
// Threads. Properties, open, start, pause, restart, reset, stop and close belong to the main
// thread. Played buffers are handled on the main thread (cmWindow) or on the component's own
// thread (cmThread); the chain runs there. The layer's notifications (timer thread, or the caller
// of Reset/Close) only count and forward. `lock_` guards the queued and processing counts, the
// bytes played and the stop flags; it is never held across a call into the layer, whose lock is
// held while our notification callback runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/dsound/DSPlaybackLayer.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMErrors.h"
#include "stream/MMNotifyEvent.h"
#include "stream/MMSoundComponent.h"

class EMMDSWaveOutError : public EMMDSoundError {
public:
    using EMMDSoundError::EMMDSoundError;
};

class DSWaveOutThread;

class TMMDSWaveOut : public TMMCustomWaveOutComponent {
public:
    static constexpr int MaxNumBuffers = 500;

    // On the process's layer (DefaultDSPlaybackLayer); raises "Unable to load" without it.
    TMMDSWaveOut();
    explicit TMMDSWaveOut(std::shared_ptr<DSPlaybackLayer> layer);
    ~TMMDSWaveOut() override;

    // --- published properties ---
    // An index into the DirectSound device list; outside it stores InvalidId. Refused while open.
    void SetDeviceID(TMMDeviceId value) override;
    TMMDeviceId GetDeviceID() const override { return deviceId_; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override;
    void SetBufferSize(int32_t bytes) override; // below 32 becomes 32; refused while open
    void SetNumBuffers(int value) override;     // 1 or less ignored, at most 500; refused while open
    int GetNumBuffers() const override { return numBuffers_; }
    // cmCallback is refused with a message box and the mode stays. Refused while open.
    void SetCallBackMode(TMMCBMode value) override;
    TMMCBMode GetCallBackMode() const override { return callBackMode_; }
    TMMTimeFormats TimeFormat() const { return timeFormat_; }
    void SetTimeFormat(TMMTimeFormats value) { timeFormat_ = value; }
    bool Looping() const { return looping_; }
    void SetLooping(bool value);
    int LoopCount() const { return loopCount_; }
    void SetLoopCount(int value);

    // Hundredths of a decibel, -10000 (mute) .. 0; -10000 .. 10000; Hz up to 100000 (0 = the
    // stream's own rate). Applied at once when open and at every open.
    int32_t Volume() const { return volume_; }
    void SetVolume(int32_t value);
    int32_t Pan() const { return pan_; }
    void SetPan(int32_t value);
    uint32_t PlaybackRate() const { return frequency_; }
    void SetPlaybackRate(uint32_t hz);

    TMMNotifyEvent OnError, OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnLooping;
    TMMBufferEvent OnBufferFilled;

    // --- TMMCustomWaveOutComponent ---
    int64_t GetPosition() override;
    int32_t Position() { return static_cast<int32_t>(GetPosition()); }
    void OpenDevice() override;
    void CloseDevice() override;
    void ResetDevice() override;
    void StartDevice() override;
    void PauseDevice() override;
    void RestartDevice() override;
    void StopDevice() override;
    // Fires OnError and raises EMMDSWaveOutError with `message`.
    [[noreturn]] virtual void Error(const std::string& message);

    void Opened() override { OpenDevice(); }
    void Closed() override { CloseDevice(); }
    void Started() override { StartDevice(); }
    void Paused() override { PauseDevice(); }
    void Restarted() override { RestartDevice(); }
    void Stopped() override { StopDevice(); }

    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // Pushes from upstream are dropped: the device pulls.
    void BufferReady(PWaveHdr) override {}
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    bool DeviceOpen() const { return handle_ != NoWaveHandle; }
    bool DeviceStarted() const { return devStarted_.load(); }
    bool DevicePaused() const { return devPaused_.load(); }
    bool StopPending() const;
    int DeviceCount() const { return deviceCount_; }
    int64_t BytesPlayed() const;
    DSPlaybackLayer* Layer() const { return layer_.get(); }
    // Played buffers announced and not yet handled (tests wait for 0 before moving a fake clock).
    int DoneBacklog() const { return backlog_.load(); }
    WaveHandle Handle() const { return handle_; }

private:
    friend class DSWaveOutThread;
    static void layerCallback(WaveHandle handle, WaveMessage message, void* instance, WAVEHDR* buffer);
    void onDone();
    void bufferPlayed(uint64_t generation);
    [[noreturn]] void layerError(const char* operation, MMRESULT code);
    void check(const char* operation, MMRESULT code) {
        if (code != MMSYSERR_NOERROR) layerError(operation, code);
    }
    void applySettings();
    int fillAndQueue();
    bool pullInto(PWaveHdr buffer);
    void queueBuffer(PWaveHdr buffer);
    int64_t devicePosition();
    void dropPendingDone();
    void completeStop();
    void closeNow();
    void freeBuffers();
    void fireSafely(const TMMNotifyEvent& event);

    std::shared_ptr<DSPlaybackLayer> layer_;
    int deviceCount_ = 0;
    TMMDeviceId deviceId_ = 0;
    int numBuffers_ = 10;
    TMMCBMode callBackMode_ = cmWindow;
    TMMTimeFormats timeFormat_ = tfByte;
    bool looping_ = false;
    int loopCount_ = 0;
    int32_t volume_ = 0;
    int32_t pan_ = 0;
    uint32_t frequency_ = 0;

    std::vector<PWaveHdr> buffers_;
    int inUse_ = 0;
    WaveHandle handle_ = NoWaveHandle;
    std::unique_ptr<DSWaveOutThread> thread_;

    mutable TMMCriticalSection lock_;
    // Guarded by lock_:
    int queued_ = 0;
    int processing_ = 0;
    int64_t bytesPlayed_ = 0;
    bool stopRequested_ = false;
    bool resetting_ = false;
    bool stopPending_ = false;
    bool stopPosted_ = false;
    uint64_t generation_ = 1;
    int64_t loopStart_ = 0;

    std::atomic<bool> openNotified_{false};
    std::atomic<bool> closeNotified_{false};
    std::atomic<bool> devStarted_{false};
    std::atomic<bool> devPaused_{false};
    std::atomic<bool> moreBuffers_{false};
    std::atomic<int> backlog_{0};
    bool closing_ = false;
    bool closeRequested_ = false;
    bool destroying_ = false;

    // The delivering thread while started:
    int bufferIndex_ = 0;
    int loopsLeft_ = 0;
    int64_t positionOffset_ = 0;
    uint32_t lastDevicePosition_ = 0;
    int64_t wraps_ = 0;
    int64_t wrapSize_ = 0;
    char doneKey_ = 0; // owner key of posted done messages (the stop message uses `this`)
};
