#include "devices/wave/MMWaveIn.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/wave/WaveCallbackLink.h"
#include "devices/wave/WaveDoneQueue.h"
#include "stream/MMErrors.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* NoDeviceText = "No wave audio recording device found";
constexpr auto Step = std::chrono::milliseconds(10);
// Polls of the done bit before an unprepare forces it, 1 ms apart (a few seconds at most).
constexpr int DonePolls = 3000;

auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

// n rounded up to whole frames, 64-bit.
int64_t roundUpToFrames(const WAVEFORMATEX* f, int64_t n) {
    const int64_t align = f->nBlockAlign ? f->nBlockAlign : 1;
    return (n + align - 1) / align * align;
}

} // namespace

TMMCustomWaveIn::TMMCustomWaveIn() : delivery_(std::make_unique<WaveDoneQueue>(this, "WaveIn")) {
    productName_ = NoDeviceText;
}

TMMCustomWaveIn::~TMMCustomWaveIn() {
    destroying_ = true;
    try {
        CloseDevice();
    } catch (...) {
        // A close that failed on the way out has nobody left to tell.
    }
    dispatcher().RemovePosts(this);
    WaveCallbackLink::Detach(link_, false);
    link_ = nullptr;
    delivery_.reset();
}

void TMMCustomWaveIn::BindService(std::shared_ptr<WaveService> service) {
    api_ = std::move(service);
    deviceCount_ = api_ ? std::max(api_->DeviceCount(WaveDirection::In), 0) : 0;
    SetDeviceID(deviceId_);
    rebuildFormat();
}

void TMMCustomWaveIn::Error(const std::string& message) {
    if (OnError) OnError(this);
    throw EMMWaveInError(message);
}

void TMMCustomWaveIn::serviceError(const char* operation, MMRESULT code) {
    throw EMMWaveInError(std::string(operation) + ":\n\r" + WaveErrorMessage(*api_, code));
}

// --- properties ---

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId value) {
    if (value < MapperId || value >= deviceCount_) value = InvalidId;
    if ((DeviceOpen() || IsOpened()) && value != deviceId_) Error(MMText::PropertyWhileOpen);
    deviceId_ = value;
    productName_ = NoDeviceText;
    if (value != InvalidId && api_) {
        WaveDeviceCaps caps;
        if (api_->GetCaps(WaveDirection::In, value, caps) == MMSYSERR_NOERROR)
            productName_ = caps.productName;
    }
}

TMMMode TMMCustomWaveIn::Mode() const {
    if (channels_ == 1) return mMono;
    if (channels_ == 2) return mStereo;
    return mMultiChannel;
}

void TMMCustomWaveIn::SetMode(TMMMode value) {
    if (value == mMono)
        SetChannels(1);
    else if (value == mStereo)
        SetChannels(2);
}

void TMMCustomWaveIn::SetChannels(int value) {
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
    bytes = std::max(bytes, MinDriverBufferSize);
    if (bytes == RequestedBufferSize()) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    pool_.FreeAll();
    TMMCustomSoundComponent::SetBufferSize(bytes);
}

void TMMCustomWaveIn::SetNumBuffers(int value) {
    if (value <= 1) return;
    value = std::min(value, MaxNumBuffers);
    if (value == numBuffers_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    numBuffers_ = value;
}

void TMMCustomWaveIn::SetCallBackMode(TMMCBMode value) {
    if (value == cmCallback) {
        // The chain would run on the sound service's own thread, which must only count and forward.
        ShowMessage(MMText::CallBackModeRefused, "TMMWaveIn");
        return;
    }
    if (value == callBackMode_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    callBackMode_ = value;
}

void TMMCustomWaveIn::SetPriority(TMMThreadPriority value) {
    priority_ = value;
    delivery_->SetPriority(value);
}

void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats value) {
    if (value == timeFormat_) return;
    const int64_t bytes = maxRecordTime_.load() >= 0 && PWaveFormat() ? byteLimit() : -1;
    timeFormat_ = value;
    if (bytes < 0 || bytes == INT64_MAX) return;
    const WAVEFORMATEX* f = PWaveFormat();
    int64_t converted = bytes;
    if (value == tfMillisecond)
        converted = MulDivRound(bytes, 1000, f->nAvgBytesPerSec);
    else if (value == tfSample)
        converted = MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec);
    maxRecordTime_.store(static_cast<int32_t>(std::min<int64_t>(converted, INT32_MAX)));
}

int64_t TMMCustomWaveIn::byteLimit() const {
    const int32_t time = maxRecordTime_.load();
    const WAVEFORMATEX* f = PWaveFormat();
    if (time < 0 || !f || f->nAvgBytesPerSec == 0 || f->nSamplesPerSec == 0) return INT64_MAX;
    int64_t bytes;
    switch (timeFormat_) {
    case tfMillisecond:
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
    return bytes - bytes % align;
}

void TMMCustomWaveIn::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format != PWaveFormat() && (DeviceOpen() || IsOpened())) CloseDevice();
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
    if (MMRESULT result = api_->QueryFormat(WaveDirection::In, deviceId_, f); result != MMSYSERR_NOERROR)
        return result == MMSYSERR_BADDEVICEID ? result : WAVERR_BADFORMAT;
    const bool standard = f->wFormatTag == WAVE_FORMAT_PCM && f->nSamplesPerSec >= 8000 &&
                          f->nSamplesPerSec <= 48000 && (f->nChannels == 1 || f->nChannels == 2) &&
                          (f->wBitsPerSample == 8 || f->wBitsPerSample == 16);
    if (!standard) return MMSYSERR_NOERROR;
    WaveDeviceCaps caps;
    if (MMRESULT result = api_->GetCaps(WaveDirection::In, deviceId_, caps); result != MMSYSERR_NOERROR)
        return result == MMSYSERR_BADDEVICEID ? result : WAVERR_BADFORMAT;
    const uint32_t rateClass = f->nSamplesPerSec <= 11025   ? 11025
                               : f->nSamplesPerSec <= 22050 ? 22050
                                                            : 44100;
    return (caps.formats & StandardFormatBit(rateClass, f->nChannels, f->wBitsPerSample)) != 0
               ? MMSYSERR_NOERROR
               : WAVERR_BADFORMAT;
}

int64_t TMMCustomWaveIn::Position64() {
    const WAVEFORMATEX* f = PWaveFormat();
    if (!DeviceOpen() || !f || closing_.load()) return 0;
    WavePosition position{WaveTimeUnit::Samples, 0};
    const MMRESULT result = api_->GetPosition(handle_, position);
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        serviceError("WaveInGetPosition", result);
    }
    int64_t samples = position.value;
    if (position.unit == WaveTimeUnit::Bytes) samples = BytesToSamples64(f, position.value);
    samples += wraps_.load() * wrapSize_.load();
    int64_t value = samples;
    if (timeFormat_ == tfMillisecond)
        value = SamplesToMs64(f, samples);
    else if (timeFormat_ == tfByte)
        value = SamplesToBytes64(f, samples);
    const int32_t limit = maxRecordTime_.load();
    if (limit > 0) value = std::min<int64_t>(value, limit);
    return value;
}

void TMMCustomWaveIn::trackPosition() {
    WavePosition position{WaveTimeUnit::Samples, 0};
    if (api_->GetPosition(handle_, position) != MMSYSERR_NOERROR) return;
    uint32_t samples = position.value;
    if (position.unit == WaveTimeUnit::Bytes)
        samples = static_cast<uint32_t>(BytesToSamples64(PWaveFormat(), samples));
    if (samples != 0 && static_cast<int64_t>(samples) < static_cast<int64_t>(lastPosition_) - 65534) {
        // The counter wrapped at a power of two at least 2^20 above the last value seen.
        wrapSize_.store((static_cast<int64_t>(lastPosition_) | 0xFFFFF) + 1);
        wraps_.fetch_add(1);
    }
    lastPosition_ = samples;
}

// --- waiting on the main thread ---

bool TMMCustomWaveIn::waitMain(const std::function<bool()>& done, int steps) {
    for (int i = 0; i < steps; ++i) {
        if (done()) return true;
        delivery_->DrainNow();
        if (done()) return true;
        if (dispatcher().IsMainThread())
            dispatcher().WaitServing(done, Step);
        else
            std::this_thread::sleep_for(Step);
    }
    return done();
}

// --- the service's notifications (service thread) ---

void TMMCustomWaveIn::onNotify(WaveHandle, WaveMessage message, WAVEHDR* buffer) {
    uint64_t generation;
    {
        std::lock_guard guard(lock_);
        if (message == WaveMessage::Open) openNotified_ = true;
        if (message == WaveMessage::Close) closeNotified_ = true;
        generation = generation_;
    }
    if (message == WaveMessage::Done) delivery_->Post({buffer, generation});
    dispatcher().Wake();
}

uint64_t TMMCustomWaveIn::Overruns() {
    uint64_t current = 0;
    if (DeviceOpen() && api_->GetXruns(handle_, current) != MMSYSERR_NOERROR) current = 0;
    return closedXruns_ + current;
}

// --- open and close ---

void TMMCustomWaveIn::OpenDevice() {
    if (deviceCount_ <= 0) Error(NoDeviceText);
    if (deviceId_ == InvalidId) Error("Invalid DeviceID");
    if (!PWaveFormat()) Error("Invalid wave format");
    if (DeviceOpen() || IsOpened()) {
        CloseDevice();
        if (DeviceOpen()) return; // its close waits for the buffer being pushed
    }
    try {
        const MMRESULT query = formatQuery(PWaveFormat());
        // A device that was listed but has gone since (unplugged, unloaded) is an invalid id.
        if (query == MMSYSERR_BADDEVICEID) throw EMMWaveInError("Invalid DeviceID");
        if (query != MMSYSERR_NOERROR)
            throw EMMWaveInError("WaveInOpen:\n\rThe actual device can't record this format");
        if (!delivery_->Start(
                callBackMode_, priority_,
                [this](const WaveDoneQueue::Message& m) { bufferDone(m.buffer, m.generation); },
                [this](std::exception_ptr error) { threadFailed(error); }))
            throw EMMWaveInError(std::string("WaveIn:\n\r") + MMText::CouldNotCreateThread);
        WaveCallbackLink::Detach(link_, false);
        link_ =
            WaveCallbackLink::Create([this](WaveHandle h, WaveMessage m, WAVEHDR* b) { onNotify(h, m, b); });
        {
            std::lock_guard guard(lock_);
            openNotified_ = closeNotified_ = false;
            queued_ = processing_ = 0;
            stopping_ = resetting_ = stopPending_ = stopPosted_ = false;
        }
        closeRequested_.store(false);
        WaveHandle handle = NoWaveHandle;
        check("WaveInOpen", api_->Open(WaveDirection::In, deviceId_, PWaveFormat(),
                                       WaveCallbackLink::Callback, link_, 0, handle));
        handle_ = handle;
        TMMCustomSoundComponent::Opened(); // the open walk
        if (!waitMain(
                [this] {
                    std::lock_guard guard(lock_);
                    return openNotified_;
                },
                100))
            throw EMMWaveInError("WaveInOpen:\n\rUnable to open device");
        const uint32_t bytes = static_cast<uint32_t>(GetBufferSize());
        buffers_.assign(numBuffers_, nullptr);
        for (auto& buffer : buffers_) {
            buffer = pool_.AllocateAudioBuffer(bytes);
            if (!buffer) throw EMMWaveInError(MMText::NoHeaderMemory);
            buffer->dwBytesRecorded = 0;
            buffer->dwUser = 0;
            StoreBufferFlags(buffer, 0);
            buffer->dwLoops = 0;
            buffer->lpNext = nullptr;
            check("WaveInPrepareHeader", api_->Prepare(handle_, buffer));
        }
        if (OnOpen) OnOpen(this);
    } catch (...) {
        if (OnError) OnError(this);
        abandonOpen();
        throw;
    }
}

void TMMCustomWaveIn::abandonOpen() {
    // The first failure is the one to report; what the cleanup meets on the way is not.
    try {
        CloseDevice();
    } catch (...) {
    }
}

void TMMCustomWaveIn::CloseDevice() {
    if (!DeviceOpen() && !IsOpened() && !delivery_->Active()) return;
    if (closing_.load() && !closeRequested_.load()) return;
    bool pushing;
    {
        std::lock_guard guard(lock_);
        pushing = processing_ > 0;
    }
    if (!dispatcher().IsMainThread() || (delivery_->OnDeliveringThread() && pushing)) {
        // Asked while a buffer is being pushed: the stop completes after it, then the close.
        closeRequested_.store(true);
        StopDevice();
        if (!devStarted_.load() && !devPaused_.load()) dispatcher().Post(this, [this] { CloseDevice(); });
        return;
    }
    closing_.store(true);
    closeRequested_.store(false);
    if (devStarted_.load() || devPaused_.load()) StopDevice();
    if (StopPending()) {
        if (!destroying_) {
            closeRequested_.store(true);
            return;
        }
        // Destruction cannot leave the buffer to its thread.
        while (!dispatcher().WaitServing(
            [this] {
                std::lock_guard guard(lock_);
                return processing_ == 0;
            },
            std::chrono::milliseconds(5000))) {
        }
        completeStop();
    }
    closeNow();
}

void TMMCustomWaveIn::closeNow() {
    std::exception_ptr failure;
    bool notified = true;
    if (DeviceOpen()) {
        api_->Stop(handle_);
        api_->Reset(handle_);
        for (PWaveHdr buffer : buffers_) {
            if (!buffer) continue;
            for (int i = 0; i < DonePolls && (LoadBufferFlags(buffer) & WHDR_INQUEUE); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (LoadBufferFlags(buffer) & WHDR_PREPARED) api_->Unprepare(handle_, buffer);
        }
        if (uint64_t xruns = 0; api_->GetXruns(handle_, xruns) == MMSYSERR_NOERROR) closedXruns_ += xruns;
        const MMRESULT result = api_->Close(handle_);
        if (result != MMSYSERR_NOERROR) {
            try {
                serviceError("WaveInClose", result);
            } catch (...) {
                failure = std::current_exception();
            }
            notified = false;
        } else {
            notified = waitMain(
                [this] {
                    std::lock_guard guard(lock_);
                    return closeNotified_;
                },
                100);
        }
        wraps_.store(0);
        wrapSize_.store(0);
    }
    if (IsOpened()) TMMCustomSoundComponent::Closed(); // the close walk
    delivery_->Stop();
    dispatcher().RemovePosts(this);
    // The service may still call for this handle; the link stays until it is done with it.
    WaveCallbackLink::Detach(link_, DeviceOpen());
    link_ = nullptr;
    handle_ = NoWaveHandle;
    for (PWaveHdr& buffer : buffers_)
        if (buffer) pool_.Release(buffer);
    buffers_.clear();
    devStarted_.store(false);
    devPaused_.store(false);
    closing_.store(false);
    closeRequested_.store(false);
    if (!destroying_ && OnClose) OnClose(this);
    if (failure) {
        if (OnError) OnError(this);
        std::rethrow_exception(failure);
    }
    if (!notified) Error("WaveInClose:\n\rUnable to close device");
}

// --- start, pause, restart, stop ---

void TMMCustomWaveIn::StartDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || devStarted_.load()) return;
    try {
        {
            std::lock_guard guard(lock_);
            queued_ = processing_ = 0;
            stopping_ = resetting_ = stopPending_ = stopPosted_ = false;
            ++generation_;
        }
        dispatcher().RemovePosts(this); // a stop message of the previous run
        delivered_.store(0);
        bufferIndex_ = 0;
        limitReached_ = false;
        lastPosition_ = 0;
        wraps_.store(0);
        wrapSize_.store(0);
        limit_ = byteLimit();
        for (PWaveHdr buffer : buffers_) {
            StoreBufferFlags(buffer, WHDR_PREPARED);
            buffer->dwBytesRecorded = 0;
            {
                std::lock_guard guard(lock_);
                ++queued_;
            }
            const MMRESULT result = api_->Queue(handle_, buffer);
            if (result != MMSYSERR_NOERROR) {
                std::lock_guard guard(lock_);
                --queued_;
            }
            check("WaveInAddBuffer", result);
        }
        devStarted_.store(true);
        // The segment starts before the first recorded buffer can reach it.
        TMMCustomSoundComponent::Started();
        if (!devPaused_.load()) check("WaveInStart", api_->Start(handle_));
        if (OnStart) OnStart(this);
    } catch (...) {
        if (OnError) OnError(this);
        abandonOpen();
        throw;
    }
}

void TMMCustomWaveIn::PauseDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || devPaused_.load()) return;
    if (devStarted_.load()) {
        const MMRESULT result = api_->Stop(handle_);
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            serviceError("WaveInPause", result);
        }
    }
    devPaused_.store(true);
    TMMCustomSoundComponent::Paused();
    if (OnPause) OnPause(this);
}

void TMMCustomWaveIn::RestartDevice() {
    if (!devStarted_.load() || !devPaused_.load()) return;
    const MMRESULT result = api_->Start(handle_);
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        serviceError("WaveInRestart", result);
    }
    devPaused_.store(false);
    TMMCustomSoundComponent::Restarted();
    if (OnRestart) OnRestart(this);
}

void TMMCustomWaveIn::StopDevice() {
    if (!devStarted_.load() && !devPaused_.load()) return;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    MMRESULT result = api_->Stop(handle_);
    if (result == MMSYSERR_NOERROR) {
        wraps_.store(0);
        wrapSize_.store(0);
        {
            std::lock_guard guard(lock_);
            resetting_ = true;
        }
        result = api_->Reset(handle_);
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            serviceError("WaveInReset", result);
        }
    } else {
        if (OnError) OnError(this);
        serviceError("WaveInStop", result);
    }
    const bool onMain = dispatcher().IsMainThread();
    bool busy;
    {
        std::lock_guard guard(lock_);
        busy = processing_ > 0;
    }
    if (!busy && onMain)
        waitMain(
            [this] {
                std::lock_guard guard(lock_);
                // A failed thread hands back nothing more.
                return queued_ == 0 || processing_ > 0 || delivery_->Failed();
            },
            100);
    {
        std::lock_guard guard(lock_);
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
    stopPosted_ = true;
    stopping_ = true;
    dispatcher().Post(this, [this] { StopDevice(); });
}

void TMMCustomWaveIn::completeStop() {
    devStarted_.store(false);
    devPaused_.store(false);
    bufferIndex_ = 0;
    {
        std::lock_guard guard(lock_);
        queued_ = 0;
        stopPending_ = false;
        stopPosted_ = false;
        ++generation_;
    }
    dispatcher().RemovePosts(this);
    TMMCustomSoundComponent::Stopped(); // the stop walk
    if (!destroying_ && OnStop) OnStop(this);
    if (closeRequested_.exchange(false)) {
        closing_.store(false);
        CloseDevice();
    }
}

// --- recorded buffers (delivering thread) ---

void TMMCustomWaveIn::bufferDone(WAVEHDR* header, uint64_t generation) {
    auto* buffer = static_cast<PWaveHdr>(header);
    bool stopping;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_ || !devStarted_.load()) return;
        stopping = stopping_ || resetting_;
        if (queued_ > 0) --queued_;
        if (stopping && queued_ == 0) resetting_ = false;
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
            if (!pending) {
                trackPosition();
                buffer->dwBytesRecorded = 0;
                StoreBufferFlags(buffer, WHDR_PREPARED);
                {
                    std::lock_guard guard(lock_);
                    ++queued_;
                }
                const MMRESULT result = api_->Queue(handle_, buffer);
                if (result != MMSYSERR_NOERROR) {
                    {
                        std::lock_guard guard(lock_);
                        --queued_;
                    }
                    serviceError("WaveInAddBuffer", result);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
        try {
            if (OnError) OnError(this);
        } catch (...) {
        }
    }
    {
        std::lock_guard guard(lock_);
        --processing_;
        if (processing_ == 0 && stopPending_ && !stopPosted_) postStop();
    }
    dispatcher().Wake();
    if (failure) std::rethrow_exception(failure);
}

void TMMCustomWaveIn::BufferReady(PWaveHdr lpWaveHdr) {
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
    if (numBuffers_ > 0) bufferIndex_ = (bufferIndex_ + 1) % numBuffers_;
    // Past the limit nothing is left to hand on.
    if (lpWaveHdr->dwBytesRecorded > 0) TMMCustomSoundComponent::BufferReady(lpWaveHdr);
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

void TMMCustomWaveIn::threadFailed(std::exception_ptr error) {
    // The error reaches the user and the device is closed on the main thread.
    ReportErrorOnMainThread(error);
    dispatcher().Post(this, [this] {
        closeRequested_.store(false);
        {
            std::lock_guard guard(lock_);
            processing_ = 0;
            stopPending_ = false;
        }
        try {
            CloseDevice();
        } catch (...) {
            CurrentErrorHandler()->HandleException(std::current_exception());
        }
    });
}

// --- the binding ---

TMMWaveIn::TMMWaveIn() {
    InitAPI();
}

TMMWaveIn::TMMWaveIn(std::shared_ptr<WaveService> service) : requested_(std::move(service)) {
    InitAPI();
}

void TMMWaveIn::InitAPI() {
    BindService(requested_ ? requested_ : DefaultWaveService());
}
