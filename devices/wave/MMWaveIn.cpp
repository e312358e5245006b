/*
 * TMMCustomWaveIn records through a WaveService. It keeps a PCM format in step with its channel,
 * bit and rate properties, opens the device through core_, prepares one buffer per NumBuffers,
 * queues them all on start and re-queues each one as the delivering thread hands it back. Every
 * returned buffer passes through BufferReady, which trims it at a byte limit derived from
 * maxRecordTime_ and the time format and stops recording once that limit is reached. Stopping is
 * split: StopDevice stops and resets the device, then either finishes at once through completeStop
 * or sets stopPending_ and lets a posted message finish it on the main thread after the buffer in
 * progress is done. generation_ is bumped by each start and each completed stop, so bufferDone
 * drops buffers left over from an earlier run.
 */
#include "devices/wave/MMWaveIn.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "stream/MMErrors.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// Shared by WaveInTraits and OpenDevice, so both report a missing device with the same text.
constexpr const char* NoDeviceText = "No wave audio recording device found";
// Polls of the done bit before an unprepare forces it, 1 ms apart (a few seconds at most).
constexpr int DonePolls = 3000;

auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

// n rounded up to whole frames, 64-bit.
int64_t roundUpToFrames(const WAVEFORMATEX* f, int64_t n) {
    // A block align of zero counts as 1, so the division never divides by zero; with align 4, n 10
    // gives (10+3)/4*4 = 12.
    const int64_t align = f->nBlockAlign ? f->nBlockAlign : 1;
    return (n + align - 1) / align * align;
}

} // namespace

// Input-side names, texts and limits handed to core_ when it is constructed.
const WaveDeviceTraits WaveInTraits{.direction = WaveDirection::In,
                                    .prefix = "WaveIn",
                                    .noDevice = NoDeviceText,
                                    .caption = "TMMWaveIn",
                                    .callBackRefused = MMText::CallBackModeRefused,
                                    .mapper = true,
                                    .maxNumBuffers = TMMCustomWaveIn::MaxNumBuffers,
                                    .threadName = "WaveIn",
                                    .invalidFormat = "Invalid wave format",
                                    .startFailed = "WaveInStart:\n\rUnable to start device"};

TMMCustomWaveIn::TMMCustomWaveIn() : core_(*this, this, WaveInTraits) {}

TMMCustomWaveIn::~TMMCustomWaveIn() {
    // This runs in the destructor body, while buffers_ and pool_ are still alive.
    core_.Destroy();
}

void TMMCustomWaveIn::BindService(std::shared_ptr<WaveService> service) {
    core_.Bind(std::move(service));
    // The format is rebuilt from the current channel, bit and rate fields once a service is bound.
    rebuildFormat();
}

// Error fires OnError and then throws; RaiseDeviceError only throws, and FireDeviceError only
// notifies.
void TMMCustomWaveIn::Error(const std::string& message) {
    if (OnError) OnError(this);
    throw EMMWaveInError(message);
}

void TMMCustomWaveIn::RaiseDeviceError(const std::string& message) {
    throw EMMWaveInError(message);
}

void TMMCustomWaveIn::FireDeviceError() {
    if (OnError) OnError(this);
}

// --- properties ---

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId value) {
    core_.SetDeviceId(value);
}

TMMMode TMMCustomWaveIn::Mode() const {
    // Any channel count other than 1 or 2 reads as multi-channel.
    if (channels_ == 1) return mMono;
    if (channels_ == 2) return mStereo;
    return mMultiChannel;
}

void TMMCustomWaveIn::SetMode(TMMMode value) {
    // Only mono and stereo change the channel count; any other mode is ignored.
    if (value == mMono)
        SetChannels(1);
    else if (value == mStereo)
        SetChannels(2);
}

void TMMCustomWaveIn::SetChannels(int value) {
    // The count is clamped to 1..8 before the equality test, so 12 becomes 8 and does nothing when
    // channels_ is already 8; a real change while open throws through Error and leaves channels_
    // as it was.
    value = std::clamp(value, 1, 8);
    if (value == channels_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    channels_ = value;
    rebuildFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits value) {
    if (value == bits_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    bits_ = value;
    rebuildFormat();
}

void TMMCustomWaveIn::SetSampleRate(int value) {
    // Rates are clamped to 8000..100000 before they are compared and stored.
    value = std::clamp(value, 8000, 100000);
    if (value == sampleRate_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    sampleRate_ = value;
    rebuildFormat();
}

void TMMCustomWaveIn::rebuildFormat() {
    const WAVEFORMATEX format =
        PcmBuildFormat(bits_ == b16Bit ? 16 : 8, channels_, static_cast<uint32_t>(sampleRate_));
    SetPWaveFormat(&format);
}

void TMMCustomWaveIn::SetBufferSize(int32_t bytes) {
    // Sizes below MinDriverBufferSize are raised to it. The pool is emptied before the new size is
    // stored, so the buffers of the next open are allocated at the new size.
    bytes = std::max(bytes, MinDriverBufferSize);
    if (bytes == RequestedBufferSize()) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    pool_.FreeAll();
    TMMCustomSoundComponent::SetBufferSize(bytes);
}

void TMMCustomWaveIn::SetNumBuffers(int value) {
    core_.SetNumBuffers(value);
}

void TMMCustomWaveIn::SetCallBackMode(TMMCBMode value) {
    core_.SetCallBackMode(value);
}

void TMMCustomWaveIn::SetPriority(TMMThreadPriority value) {
    core_.SetPriority(value);
}

void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats value) {
    if (value == timeFormat_) return;
    // The limit is read in bytes under the old format before timeFormat_ changes, then expressed
    // in the new unit. At 44100 bytes/s, switching an 88200-byte limit to milliseconds gives
    // MulDivRound(88200, 1000, 44100) = 2000.
    const int64_t bytes = maxRecordTime_.load() >= 0 && PWaveFormat() ? byteLimit() : -1;
    timeFormat_ = value;
    // With no limit (negative) or no usable format (INT64_MAX), maxRecordTime_ is left as it was.
    if (bytes < 0 || bytes == INT64_MAX) return;
    const WAVEFORMATEX* f = PWaveFormat();
    int64_t converted = bytes;
    if (value == tfMillisecond)
        converted = MulDivRound(bytes, 1000, f->nAvgBytesPerSec);
    else if (value == tfSample)
        converted = MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec);
    // The result is capped at INT32_MAX because the field is 32-bit.
    maxRecordTime_.store(static_cast<int32_t>(std::min<int64_t>(converted, INT32_MAX)));
}

int64_t TMMCustomWaveIn::byteLimit() const {
    const int32_t time = maxRecordTime_.load();
    const WAVEFORMATEX* f = PWaveFormat();
    // A negative time means no limit; a missing format or a zero rate also gives INT64_MAX, which
    // BufferReady never reaches.
    if (time < 0 || !f || f->nAvgBytesPerSec == 0 || f->nSamplesPerSec == 0) return INT64_MAX;
    int64_t bytes;
    switch (timeFormat_) {
    case tfMillisecond:
        // Limits in milliseconds and samples are first rounded up to a whole frame.
        bytes = roundUpToFrames(f, MulDivRound(time, f->nAvgBytesPerSec, 1000));
        break;
    case tfSample:
        bytes = roundUpToFrames(f, MulDivRound(time, f->nAvgBytesPerSec, f->nSamplesPerSec));
        break;
    default:
        bytes = time;
        break;
    }
    const int64_t align = f->nBlockAlign ? f->nBlockAlign : 1;
    // This last step rounds down, so a byte limit that splits a frame, such as 10 with align 4,
    // becomes 8. Results that were already rounded up to frames pass unchanged.
    return bytes - bytes % align;
}

void TMMCustomWaveIn::SetPWaveFormat(const WAVEFORMATEX* format) {
    // Only the pointer is compared: a different pointer closes an open device first, even if it
    // points to an equal format.
    if (format != PWaveFormat() && (DeviceOpen() || IsOpened())) CloseDevice();
    // Only formats PcmFormatSupported accepts update the rate, bit and channel fields; any other
    // depth than 16 reads as b8Bit.
    if (PcmFormatSupported(format)) {
        sampleRate_ = static_cast<int>(format->nSamplesPerSec);
        bits_ = format->wBitsPerSample == 16 ? b16Bit : b8Bit;
        channels_ = format->nChannels;
    }
    TMMCustomSoundComponent::SetPWaveFormat(format);
}

bool TMMCustomWaveIn::StopPending() const {
    std::lock_guard guard(lock_);
    return stopPending_;
}

// --- format test and position ---

MMRESULT TMMCustomWaveIn::formatQuery(const WAVEFORMATEX* f) {
    // Any query failure other than a bad device id becomes WAVERR_BADFORMAT, so OpenDevice can
    // tell a device that has gone from an unsupported format.
    if (MMRESULT result = core_.Service().QueryFormat(WaveDirection::In, core_.DeviceId(), f);
        result != MMSYSERR_NOERROR)
        return result == MMSYSERR_BADDEVICEID ? result : WAVERR_BADFORMAT;
    // Only standard PCM (8 to 48 kHz, mono or stereo, 8 or 16 bits) is checked again against the
    // caps bits; other formats pass on the query result alone.
    const bool standard = f->wFormatTag == WAVE_FORMAT_PCM && f->nSamplesPerSec >= 8000 &&
                          f->nSamplesPerSec <= 48000 && (f->nChannels == 1 || f->nChannels == 2) &&
                          (f->wBitsPerSample == 8 || f->wBitsPerSample == 16);
    if (!standard) return MMSYSERR_NOERROR;
    WaveDeviceCaps caps;
    if (MMRESULT result = core_.Service().GetCaps(WaveDirection::In, core_.DeviceId(), caps);
        result != MMSYSERR_NOERROR)
        return result == MMSYSERR_BADDEVICEID ? result : WAVERR_BADFORMAT;
    // The rate selects the caps class: 16000 Hz falls into 22050, while 32000 and 48000 fall into
    // 44100.
    const uint32_t rateClass = f->nSamplesPerSec <= 11025   ? 11025
                               : f->nSamplesPerSec <= 22050 ? 22050
                                                            : 44100;
    return (caps.formats & StandardFormatBit(rateClass, f->nChannels, f->wBitsPerSample)) != 0
               ? MMSYSERR_NOERROR
               : WAVERR_BADFORMAT;
}

int64_t TMMCustomWaveIn::Position64() {
    const WAVEFORMATEX* f = PWaveFormat();
    // Reads as 0 when the device is not open, has no format or is closing.
    if (!DeviceOpen() || !f || core_.closing.load()) return 0;
    WavePosition position{WaveTimeUnit::Samples, 0};
    const MMRESULT result = core_.Service().GetPosition(core_.Handle(), position);
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        core_.ServiceError("WaveInGetPosition", result);
    }
    int64_t samples = position.value;
    // A position answered in bytes is converted to samples before the wraps are added.
    if (position.unit == WaveTimeUnit::Bytes) samples = BytesToSamples64(f, position.value);
    // Each wrap that trackPosition counted adds wrapSize_; one wrap of 2^32 adds 4294967296
    // samples.
    samples += wraps_.load() * wrapSize_.load();
    int64_t value = samples;
    if (timeFormat_ == tfMillisecond)
        value = SamplesToMs64(f, samples);
    else if (timeFormat_ == tfByte)
        value = SamplesToBytes64(f, samples);
    const int32_t limit = maxRecordTime_.load();
    // A positive limit caps the value; both are in the current time format.
    if (limit > 0) value = std::min<int64_t>(value, limit);
    return value;
}

void TMMCustomWaveIn::trackPosition() {
    WavePosition position{WaveTimeUnit::Samples, 0};
    // A failed query leaves lastPosition_ and the wrap counters untouched.
    if (core_.Service().GetPosition(core_.Handle(), position) != MMSYSERR_NOERROR) return;
    uint32_t samples = position.value;
    if (position.unit == WaveTimeUnit::Bytes)
        samples = static_cast<uint32_t>(BytesToSamples64(PWaveFormat(), samples));
    // A drop of more than 65534 below the last reading counts as a wrap, and a reading of zero is
    // never counted. With last 1048000 and then 100, wrapSize_ becomes (1048000 | 0xFFFFF) + 1 =
    // 1048576.
    if (samples != 0 && static_cast<int64_t>(samples) < static_cast<int64_t>(lastPosition_) - 65534) {
        // The counter wrapped at a power of two at least 2^20 above the last value seen.
        wrapSize_.store((static_cast<int64_t>(lastPosition_) | 0xFFFFF) + 1);
        wraps_.fetch_add(1);
    }
    lastPosition_ = samples;
}

// --- the service's notifications (service thread) ---

bool TMMCustomWaveIn::DeviceDoneArrived(WAVEHDR*, uint64_t& generation) {
    // Every done buffer is accepted here; only the current generation is handed back, and
    // bufferDone drops any buffer whose generation no longer matches.
    std::lock_guard guard(lock_);
    generation = generation_;
    return true;
}

uint64_t TMMCustomWaveIn::Overruns() {
    return core_.Xruns();
}

// --- open and close ---

void TMMCustomWaveIn::OpenDevice() {
    // The checks run in order: device count, then id, then format. Each one fires OnError and
    // throws.
    if (core_.DeviceCount() <= 0) Error(NoDeviceText);
    if (core_.DeviceId() == InvalidId) Error("Invalid DeviceID");
    if (!PWaveFormat()) Error("Invalid wave format");
    if (DeviceOpen() || IsOpened()) {
        CloseDevice();
        if (DeviceOpen()) return; // its close waits for the buffer being pushed
    }
    try {
        // The format is tested before anything is opened, so a refused format leaves no handle
        // behind.
        const MMRESULT query = formatQuery(PWaveFormat());
        // A device that was listed but has gone since (unplugged, unloaded) is an invalid id.
        if (query == MMSYSERR_BADDEVICEID) throw EMMWaveInError("Invalid DeviceID");
        if (query != MMSYSERR_NOERROR)
            throw EMMWaveInError("WaveInOpen:\n\rThe actual device can't record this format");
        core_.StartDelivery();
        {
            // Counters and stop flags are cleared before the handle opens, so nothing from a
            // previous run is left when this handle's notifications arrive.
            std::lock_guard guard(lock_);
            queued_ = processing_ = 0;
            stopping_ = resetting_ = stopPending_ = stopPosted_ = false;
        }
        core_.OpenHandle(PWaveFormat(), 0);
        TMMCustomSoundComponent::Opened(); // the open walk
        core_.WaitOpened(100);
        const uint32_t bytes = static_cast<uint32_t>(GetBufferSize());
        // One buffer per NumBuffers, each GetBufferSize bytes, is cleared and prepared; a failed
        // allocation or prepare throws to the catch below.
        buffers_.assign(core_.NumBuffers(), nullptr);
        for (auto& buffer : buffers_) {
            buffer = pool_.AllocateAudioBuffer(bytes);
            if (!buffer) throw EMMWaveInError(MMText::NoHeaderMemory);
            buffer->dwBytesRecorded = 0;
            buffer->dwUser = 0;
            StoreBufferFlags(buffer, 0);
            buffer->dwLoops = 0;
            buffer->lpNext = nullptr;
            core_.Check("WaveInPrepareHeader", core_.Service().Prepare(core_.Handle(), buffer));
        }
        if (OnOpen) OnOpen(this);
    } catch (...) {
        // On any failure, OnError fires, core_ abandons the half-open device and the exception is
        // rethrown.
        if (OnError) OnError(this);
        core_.Abandon();
        throw;
    }
}

void TMMCustomWaveIn::CloseDevice() {
    core_.Close();
}

void TMMCustomWaveIn::DeviceReleaseBuffers() {
    // The Stop and Reset results are ignored. Each buffer then gets up to DonePolls waits for
    // WHDR_INQUEUE to clear, and any buffer still prepared is unprepared regardless.
    core_.Service().Stop(core_.Handle());
    core_.Service().Reset(core_.Handle());
    for (PWaveHdr buffer : buffers_) {
        if (!buffer) continue;
        for (int i = 0; i < DonePolls && (LoadBufferFlags(buffer) & WHDR_INQUEUE); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (LoadBufferFlags(buffer) & WHDR_PREPARED) core_.Service().Unprepare(core_.Handle(), buffer);
    }
    wraps_.store(0);
    wrapSize_.store(0);
}

void TMMCustomWaveIn::DeviceCloseWalk() {
    if (IsOpened()) TMMCustomSoundComponent::Closed(); // the close walk
}

void TMMCustomWaveIn::DeviceClosed() {
    // Buffers go back to the pool only after the device has closed; OnClose is skipped while the
    // core is destroying.
    for (PWaveHdr& buffer : buffers_)
        if (buffer) pool_.Release(buffer);
    buffers_.clear();
    if (!core_.Destroying() && OnClose) OnClose(this);
}

bool TMMCustomWaveIn::DeviceBusy() const {
    std::lock_guard guard(lock_);
    // True while bufferDone is handling a buffer outside lock_.
    return processing_ > 0;
}

void TMMCustomWaveIn::DeviceThreadFailed() {
    std::lock_guard guard(lock_);
    // After the delivering thread fails, no bufferDone will lower processing_, so it is zeroed
    // here and the pending stop is dropped.
    processing_ = 0;
    stopPending_ = false;
}

// --- start, pause, restart, stop ---

void TMMCustomWaveIn::StartDevice() {
    // Opens the device first if needed; starting an already started device does nothing.
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || core_.started.load()) return;
    try {
        {
            std::lock_guard guard(lock_);
            queued_ = processing_ = 0;
            stopping_ = resetting_ = stopPending_ = stopPosted_ = false;
            // The new generation makes any buffer still on its way from the previous run fail
            // bufferDone's check.
            ++generation_;
        }
        dispatcher().RemovePosts(this); // a stop message of the previous run
        delivered_.store(0);
        bufferIndex_ = 0;
        limitReached_ = false;
        lastPosition_ = 0;
        wraps_.store(0);
        wrapSize_.store(0);
        // limit_ is fixed for the whole run from the current maxRecordTime_ and format.
        limit_ = byteLimit();
        for (PWaveHdr buffer : buffers_) {
            StoreBufferFlags(buffer, WHDR_PREPARED);
            buffer->dwBytesRecorded = 0;
            {
                std::lock_guard guard(lock_);
                // queued_ is raised before Queue so a buffer that returns at once is already
                // counted; a refused Queue takes the count back before Check reports the failure.
                ++queued_;
            }
            const MMRESULT result = core_.Service().Queue(core_.Handle(), buffer);
            if (result != MMSYSERR_NOERROR) {
                std::lock_guard guard(lock_);
                --queued_;
            }
            core_.Check("WaveInAddBuffer", result);
        }
        core_.started.store(true);
        // The segment starts before the first recorded buffer can reach it.
        TMMCustomSoundComponent::Started();
        // A component that is already paused only queues its buffers; RestartDevice starts the
        // device later.
        if (!core_.paused.load()) core_.Check("WaveInStart", core_.Service().Start(core_.Handle()));
        if (OnStart) OnStart(this);
    } catch (...) {
        if (OnError) OnError(this);
        core_.Abandon();
        throw;
    }
}

void TMMCustomWaveIn::PauseDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || core_.paused.load()) return;
    // Only a started device is stopped; pausing one that is open but not started just sets the
    // flag.
    if (core_.started.load()) {
        const MMRESULT result = core_.Service().Stop(core_.Handle());
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            core_.ServiceError("WaveInPause", result);
        }
    }
    core_.paused.store(true);
    TMMCustomSoundComponent::Paused();
    if (OnPause) OnPause(this);
}

void TMMCustomWaveIn::RestartDevice() {
    // Restarts only a device that is both started and paused.
    if (!core_.started.load() || !core_.paused.load()) return;
    const MMRESULT result = core_.Service().Start(core_.Handle());
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        core_.ServiceError("WaveInRestart", result);
    }
    core_.paused.store(false);
    TMMCustomSoundComponent::Restarted();
    if (OnRestart) OnRestart(this);
}

void TMMCustomWaveIn::StopDevice() {
    // Does nothing unless the device is started or paused.
    if (!core_.started.load() && !core_.paused.load()) return;
    {
        std::lock_guard guard(lock_);
        // stopping_ is set before Stop, so buffers that the stop returns take bufferDone's
        // stopping path.
        stopping_ = true;
    }
    MMRESULT result = core_.Service().Stop(core_.Handle());
    if (result == MMSYSERR_NOERROR) {
        wraps_.store(0);
        wrapSize_.store(0);
        {
            std::lock_guard guard(lock_);
            // resetting_ marks the buffers that Reset returns; bufferDone clears it once queued_
            // reaches zero.
            resetting_ = true;
        }
        result = core_.Service().Reset(core_.Handle());
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            core_.ServiceError("WaveInReset", result);
        }
    } else {
        if (OnError) OnError(this);
        core_.ServiceError("WaveInStop", result);
    }
    const bool onMain = dispatcher().IsMainThread();
    bool busy;
    {
        std::lock_guard guard(lock_);
        busy = processing_ > 0;
    }
    // On the main thread with no buffer in progress, this waits up to 100 for the returned buffers
    // to drain, for a buffer to start processing, or for delivery to fail.
    if (!busy && onMain)
        core_.WaitMain(
            [this] {
                std::lock_guard guard(lock_);
                // A failed thread hands back nothing more.
                return queued_ == 0 || processing_ > 0 || core_.Delivery().Failed();
            },
            100);
    {
        std::lock_guard guard(lock_);
        // Off the main thread the stop is always deferred, so completeStop runs from the posted
        // message. If nothing is processing, the message is posted here; otherwise the last
        // bufferDone posts it.
        if (processing_ > 0 || !onMain) {
            // The buffer being pushed finishes first; its end posts the stop message.
            stopPending_ = true;
            if (processing_ == 0 && !stopPosted_) postStop();
            return;
        }
    }
    completeStop();
}

void TMMCustomWaveIn::postStop() {
    // This is always called with lock_ held. stopPosted_ keeps the stop message to one per run,
    // and the message calls StopDevice again on the main thread.
    stopPosted_ = true;
    stopping_ = true;
    dispatcher().Post(this, [this] { StopDevice(); });
}

void TMMCustomWaveIn::completeStop() {
    core_.started.store(false);
    core_.paused.store(false);
    bufferIndex_ = 0;
    {
        std::lock_guard guard(lock_);
        queued_ = 0;
        stopPending_ = false;
        stopPosted_ = false;
        // The bumped generation makes buffers that are still arriving fail bufferDone's check.
        ++generation_;
    }
    dispatcher().RemovePosts(this);
    TMMCustomSoundComponent::Stopped(); // the stop walk
    if (!core_.Destroying() && OnStop) OnStop(this);
    // A close requested during the stop runs only after the stop walk and OnStop; closing is
    // cleared before CloseDevice.
    if (core_.closeRequested.exchange(false)) {
        core_.closing.store(false);
        CloseDevice();
    }
}

// --- recorded buffers (delivering thread) ---

void TMMCustomWaveIn::bufferDone(WAVEHDR* header, uint64_t generation) {
    auto* buffer = static_cast<PWaveHdr>(header);
    bool stopping;
    {
        std::lock_guard guard(lock_);
        // Buffers from an older generation, or arriving when the device is not started, are
        // dropped without touching the counters.
        if (generation != generation_ || !core_.started.load()) return;
        stopping = stopping_ || resetting_;
        if (queued_ > 0) --queued_;
        // While stopping, the return of the last queued buffer ends the reset.
        if (stopping && queued_ == 0) resetting_ = false;
        // processing_ marks this buffer as in progress outside lock_, so StopDevice defers its
        // completion until the buffer is done.
        ++processing_;
    }
    std::exception_ptr failure;
    try {
        if (stopping) {
            // What the device returns while stopping still holds the last recorded bytes.
            if (buffer->dwBytesRecorded > 0) BufferReady(buffer);
        } else {
            BufferReady(buffer);
            bool pending;
            {
                std::lock_guard guard(lock_);
                pending = stopPending_ || stopping_;
            }
            // Once a stop is pending, the buffer is not queued again, so the queue drains.
            if (!pending) {
                trackPosition();
                buffer->dwBytesRecorded = 0;
                StoreBufferFlags(buffer, WHDR_PREPARED);
                {
                    std::lock_guard guard(lock_);
                    ++queued_;
                }
                const MMRESULT result = core_.Service().Queue(core_.Handle(), buffer);
                if (result != MMSYSERR_NOERROR) {
                    {
                        std::lock_guard guard(lock_);
                        --queued_;
                    }
                    core_.ServiceError("WaveInAddBuffer", result);
                }
            }
        }
    } catch (...) {
        // The exception is held until processing_ has been lowered and the dispatcher woken, so a
        // failure never leaves the count raised; an exception from OnError itself is swallowed.
        failure = std::current_exception();
        try {
            if (OnError) OnError(this);
        } catch (...) {
        }
    }
    {
        std::lock_guard guard(lock_);
        --processing_;
        // The last buffer to finish posts the stop message that StopDevice deferred.
        if (processing_ == 0 && stopPending_ && !stopPosted_) postStop();
    }
    dispatcher().Wake();
    if (failure) std::rethrow_exception(failure);
}

void TMMCustomWaveIn::BufferReady(PWaveHdr lpWaveHdr) {
    // With limit_ 1000, delivered_ 900 and 300 bytes recorded: total is 1200 and over is 200, so
    // 100 bytes are kept and delivered_ becomes 1000. With delivered_ already at 1100, over is 300
    // and the whole buffer is dropped.
    int64_t total = delivered_.load() + lpWaveHdr->dwBytesRecorded;
    bool reached = false;
    if (maxRecordTime_.load() > 0 && total >= limit_) {
        const int64_t over = total - std::max<int64_t>(limit_, delivered_.load());
        lpWaveHdr->dwBytesRecorded -=
            static_cast<uint32_t>(std::min<int64_t>(over, lpWaveHdr->dwBytesRecorded));
        total = std::max<int64_t>(limit_, delivered_.load());
        reached = true;
    }
    delivered_.store(total);
    // bufferIndex_ steps round the buffers, one per buffer delivered.
    if (core_.NumBuffers() > 0) bufferIndex_ = (bufferIndex_ + 1) % core_.NumBuffers();
    // Past the limit nothing is left to hand on.
    if (lpWaveHdr->dwBytesRecorded > 0) TMMCustomSoundComponent::BufferReady(lpWaveHdr);
    // The first time the limit is hit, recording stops unless a stop is already under way. Called
    // from bufferDone, processing_ is raised, so StopDevice only sets stopPending_, and bufferDone
    // posts the stop message afterwards.
    if (reached && !limitReached_) {
        limitReached_ = true;
        bool stopping;
        {
            std::lock_guard guard(lock_);
            stopping = stopping_;
        }
        if (!stopping) StopDevice();
    }
}

// --- the binding ---

TMMWaveIn::TMMWaveIn() {
    InitAPI();
}

TMMWaveIn::TMMWaveIn(std::shared_ptr<WaveService> service) : requested_(std::move(service)) {
    InitAPI();
}

void TMMWaveIn::InitAPI() {
    // Binds the service given at construction, otherwise DefaultWaveService.
    BindService(requested_ ? requested_ : DefaultWaveService());
}
