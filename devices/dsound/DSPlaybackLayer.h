#pragma once
// The playback layer under the DirectSound output: wave-out-like operations (open, queue, pause,
// restart, reset, position, close, with Open/Close/Done notifications) on one looped secondary
// ring per open device, behind the WaveService table so the output component speaks to it as to
// any sound service.
//
// Each open device has a ring of 4 blocks (8 on an emulated device), a block being a sixteenth of
// a second rounded down to whole 4-byte units. A 31 ms fill timer writes queued data ahead of the
// play cursor, as many whole free blocks per tick as fit (at most four), and silence when the
// queue is empty. A buffer is done when its last byte has been heard: a one-shot timer is armed
// for that moment when the byte is copied, and re-armed if the cursor has not got there yet.
//
// Devices using the same device object share it and its primary buffer, whose format is raised
// to the largest bits, channels and rate of the open streams.
//
// Threads: every operation may be called from any thread. One process-wide lock (per layer)
// guards all open devices; timer callbacks take it; notifications are sent with it held, so a
// callback must only count and forward (it must not call back into the layer from another
// thread and wait for it). Timers are never killed while waiting on the lock.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/WaveService.h"
#include "devices/dsound/DSTimerSource.h"
#include "devices/dsound/DirectSoundApi.h"

// Open flag: only check that the format can be played.
constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;

// Layer results beyond the standard codes; ErrorText gives the component's texts for them.
constexpr MMRESULT DSLAYER_OPENFAILED = 0x20001;    // "Unable to open device"
constexpr MMRESULT DSLAYER_PRIMARYFAILED = 0x20002; // "Unable to create primary buffer"
constexpr MMRESULT DSLAYER_VOLUMEFAILED = 0x20003;  // "Unable to set volume"
constexpr MMRESULT DSLAYER_PANFAILED = 0x20004;     // "Unable to set pan"
constexpr MMRESULT DSLAYER_RATEFAILED = 0x20005;    // "Unable to set playbackrate"

class DSPlaybackLayer : public WaveService, public std::enable_shared_from_this<DSPlaybackLayer> {
public:
    static constexpr std::chrono::milliseconds FillPeriod{31};
    static constexpr int EmulatedExtraMs = 60;
    static constexpr int MaxBlocksPerTick = 4;

    // The layer over `api`; the timers default to the process-wide timer thread.
    static std::shared_ptr<DSPlaybackLayer> Create(std::shared_ptr<DirectSoundApi> api,
                                                   std::shared_ptr<DSTimerSource> timers = nullptr);
    ~DSPlaybackLayer() override;

    // The block of a format: nAvgBytesPerSec / 16 rounded down to a multiple of 4.
    static uint32_t BlockSizeFor(const WAVEFORMATEX& format);

    // --- WaveService (output only) ---
    int DeviceCount(WaveDirection direction) override;
    MMRESULT GetCaps(WaveDirection direction, TMMDeviceId id, WaveDeviceCaps& caps) override;
    MMRESULT QueryFormat(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format) override;
    // `flags` may hold WAVE_FORMAT_QUERY and the DSBCAPS_CTRL... bits the ring needs.
    MMRESULT Open(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format, WaveCallback callback,
                  void* instance, uint32_t flags, WaveHandle& handle) override;
    MMRESULT Prepare(WaveHandle handle, WAVEHDR* buffer) override;
    MMRESULT Unprepare(WaveHandle handle, WAVEHDR* buffer) override;
    MMRESULT Queue(WaveHandle handle, WAVEHDR* buffer) override;
    MMRESULT Start(WaveHandle) override { return MMSYSERR_NOTSUPPORTED; }
    MMRESULT Stop(WaveHandle) override { return MMSYSERR_NOTSUPPORTED; }
    MMRESULT Pause(WaveHandle handle) override;
    MMRESULT Restart(WaveHandle handle) override;
    MMRESULT Reset(WaveHandle handle) override;
    // Resets first (buffers still queued come back done), then closes.
    MMRESULT Close(WaveHandle handle) override;
    // Answers in samples only: bytes heard since the last reset.
    MMRESULT GetPosition(WaveHandle handle, WavePosition& position) override;
    MMRESULT ErrorText(MMRESULT code, std::string& text) override;

    // Hundredths of a decibel (-10000 mutes), -10000..10000, Hz.
    MMRESULT SetVolume(WaveHandle handle, int32_t volume);
    MMRESULT SetPan(WaveHandle handle, int32_t pan);
    MMRESULT SetFrequency(WaveHandle handle, uint32_t hz);

    // Inspection for tests and diagnostics.
    uint32_t BlockSize(WaveHandle handle);
    uint32_t RingSize(WaveHandle handle);
    // The primary buffer's format of the device `id` uses, when some stream has it open.
    bool PrimaryFormat(TMMDeviceId id, WAVEFORMATEX& format);
    int OpenCount();
    // Runs one fill tick now (as the timer does).
    void FillNow();

private:
    struct DeviceObject;
    struct Stream;
    struct DoneEntry;

    DSPlaybackLayer(std::shared_ptr<DirectSoundApi> api, std::shared_ptr<DSTimerSource> timers);
    Stream* find(WaveHandle handle);
    bool listDevices(std::vector<DSDeviceInfo>& devices);
    MMRESULT openStream(TMMDeviceId id, const WAVEFORMATEX* format, uint32_t flags, bool queryOnly,
                        std::unique_ptr<Stream>& stream);
    void releaseDevice(const std::shared_ptr<DeviceObject>& device);
    void ensureFillTimer();
    void tick();
    void updateCursor(Stream& stream);
    void fill(Stream& stream);
    void copyInto(Stream& stream, uint8_t* region, uint32_t bytes, int64_t regionEnd);
    void bufferUsedUp(Stream& stream, WAVEHDR* buffer, int64_t endPosition);
    void armDone(const std::shared_ptr<DoneEntry>& entry, int64_t delayMs);
    void doneTimerFired(const std::shared_ptr<DoneEntry>& entry);
    void finishBuffer(Stream& stream, WAVEHDR* buffer);
    void startPlaying(Stream& stream);
    void resetLocked(Stream& stream);
    void fillSilence(Stream& stream);
    int64_t byteRate(const Stream& stream) const;

    std::shared_ptr<DirectSoundApi> api_;
    std::shared_ptr<DSTimerSource> timers_;

    std::recursive_mutex lock_;
    // Guarded by lock_:
    std::map<WaveHandle, std::unique_ptr<Stream>> streams_;
    std::map<std::string, std::weak_ptr<DeviceObject>> devices_;
    std::vector<DSDeviceInfo> lastList_;
    DSTimerSource::TimerId fillTimer_ = 0;
    bool ticking_ = false;
};

// The layer the DirectSound output uses unless it is given one: PulseAudio loaded by name (see
// SetDirectSoundLibraryName), once per process and kept until shutdown. Null when the library
// cannot be loaded.
std::shared_ptr<DSPlaybackLayer> DefaultDSPlaybackLayer();
// Installs the layer DefaultDSPlaybackLayer returns (tests install one on a fake); null goes back
// to the library.
void SetDefaultDSPlaybackLayer(std::shared_ptr<DSPlaybackLayer> layer);
// The library DefaultDSPlaybackLayer loads ("libpulse.so.0"); tests name a missing one.
void SetDirectSoundLibraryName(const std::string& name);
