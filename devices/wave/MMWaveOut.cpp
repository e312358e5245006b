#include "devices/wave/MMWaveOut.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "devices/wave/WaveCallbackLink.h"
#include "devices/wave/WaveDoneQueue.h"
#include "stream/MMErrors.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* NoDeviceText = "No wave audio playing device found";
constexpr auto Step = std::chrono::milliseconds(10);
// Polls of the done bit, 1 ms apart, before a buffer is taken as returned (a few seconds at most).
constexpr int DonePolls = 3000;

auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

std::mutex hookLock;
std::function<void(bool)>& waitCursorHook() {
    static std::function<void(bool)> hook;
    return hook;
}

void showWaitCursor(bool show) {
    std::function<void(bool)> hook;
    {
        std::lock_guard guard(hookLock);
        hook = waitCursorHook();
    }
    if (hook) hook(show);
}

void waitForDoneBit(WAVEHDR* buffer) {
    for (int i = 0; i < DonePolls && !(LoadBufferFlags(buffer) & WHDR_DONE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

void TMMWaveOut::SetWaitCursorHook(std::function<void(bool show)> hook) {
    std::lock_guard guard(hookLock);
    waitCursorHook() = std::move(hook);
}

TMMWaveOut::TMMWaveOut() : TMMWaveOut(nullptr) {}

TMMWaveOut::TMMWaveOut(std::shared_ptr<WaveService> service)
    : api_(service ? std::move(service) : DefaultWaveService()),
      delivery_(std::make_unique<WaveDoneQueue>(this, "WaveOut")) {
    deviceCount_ = std::max(api_->DeviceCount(WaveDirection::Out), 0);
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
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

void TMMWaveOut::Error(const std::string& message) {
    if (OnError) OnError(this);
    throw EMMWaveOutError(message);
}

void TMMWaveOut::serviceError(const char* operation, MMRESULT code) {
    throw EMMWaveOutError(std::string(operation) + ":\n\r" + WaveErrorMessage(*api_, code));
}

// --- properties ---

void TMMWaveOut::SetDeviceID(TMMDeviceId value) {
    if (value < MapperId || value >= deviceCount_) value = InvalidId;
    if ((DeviceOpen() || IsOpened()) && value != deviceId_) Error(MMText::PropertyWhileOpen);
    deviceId_ = value;
    productName_ = NoDeviceText;
    if (value != InvalidId) {
        WaveDeviceCaps caps;
        if (api_->GetCaps(WaveDirection::Out, value, caps) == MMSYSERR_NOERROR)
            productName_ = caps.productName;
    }
}

void TMMWaveOut::SetBufferSize(int32_t bytes) {
    bytes = std::max(bytes, MinDriverBufferSize);
    if (bytes == RequestedBufferSize()) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    pool_.FreeAll();
    TMMCustomWaveOutComponent::SetBufferSize(bytes);
}

void TMMWaveOut::SetNumBuffers(int value) {
    if (value <= 1) return;
    value = std::min(value, MaxNumBuffers);
    if (value == numBuffers_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    numBuffers_ = value;
}

void TMMWaveOut::SetCallBackMode(TMMCBMode value) {
    if (value == cmCallback) {
        // The chain would run on the sound service's own thread, which must only count and forward.
        ShowMessage(MMText::CallBackModeRefused, "TMMWaveOut");
        return;
    }
    if (value == callBackMode_) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    callBackMode_ = value;
}

void TMMWaveOut::SetPriority(TMMThreadPriority value) {
    priority_ = value;
    delivery_->SetPriority(value);
}

void TMMWaveOut::SetLooping(bool value) {
    looping_.store(value);
    std::lock_guard guard(lock_);
    loopsLeft_ = loopCount_.load();
}

void TMMWaveOut::SetLoopCount(uint16_t value) {
    loopCount_.store(value);
    std::lock_guard guard(lock_);
    loopsLeft_ = value;
}

void TMMWaveOut::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (!IsSameWaveFormat(format, PWaveFormat()) && (DeviceOpen() || IsOpened())) CloseDevice();
    TMMCustomWaveOutComponent::SetPWaveFormat(format);
}

bool TMMWaveOut::StopPending() const {
    std::lock_guard guard(lock_);
    return stopPending_;
}

int64_t TMMWaveOut::BytesPlayed() const {
    std::lock_guard guard(lock_);
    return bytesPlayed_;
}

int TMMWaveOut::QueuedBuffers() const {
    std::lock_guard guard(lock_);
    return queued_;
}

// --- the pull ---

int TMMWaveOut::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    const uint32_t wanted = static_cast<uint32_t>(GetBufferSize());
    const bool own = std::find(buffers_.begin(), buffers_.end(), lpWaveHdr) != buffers_.end();
    // A foreign buffer is never asked for more than it holds.
    lpWaveHdr->dwBufferLength = own ? wanted : std::min(lpWaveHdr->dwBufferLength, wanted);
    lpWaveHdr->dwBytesRecorded = 0;
    const bool looping = looping_.load();
    lpWaveHdr->LoopEnabled = looping ? -1 : 0;
    if (looping) {
        std::lock_guard guard(lock_);
        lpWaveHdr->LoopCount = loopCount_.load();
        lpWaveHdr->LoopsLeft = loopsLeft_;
        lpWaveHdr->LoopWrapped = 0;
    }
    TMMCustomWaveOutComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    lpWaveHdr->dwBytesRecorded = std::min(lpWaveHdr->dwBytesRecorded, lpWaveHdr->dwBufferLength);
    lpWaveHdr->dwBufferLength = lpWaveHdr->dwBytesRecorded;
    if (looping) {
        std::lock_guard guard(lock_);
        loopsLeft_ = lpWaveHdr->LoopsLeft;
    }
    return 0;
}

// --- position ---

int64_t TMMWaveOut::devicePosition(bool raise) {
    WavePosition position{WaveTimeUnit::Samples, 0};
    const MMRESULT result = api_->GetPosition(handle_, position);
    if (result != MMSYSERR_NOERROR) {
        if (!raise) return -1;
        if (OnError) OnError(this);
        serviceError("WaveOutGetPosition", result);
    }
    if (position.unit == WaveTimeUnit::Bytes) return BytesToSamples64(PWaveFormat(), position.value);
    return position.value;
}

int64_t TMMWaveOut::GetPosition() {
    const WAVEFORMATEX* f = PWaveFormat();
    if (!DeviceOpen() || !f || closeRequested_.load()) return 0;
    const int64_t device = devicePosition(true);
    int64_t samples;
    {
        std::lock_guard guard(lock_);
        samples = device + offset_ + wraps_ * wrapSize_ - loopStart_;
    }
    samples = std::max<int64_t>(samples, 0);
    switch (timeFormat_.load()) {
    case tfMillisecond:
        return SamplesToMs64(f, samples);
    case tfByte:
        return SamplesToBytes64(f, samples);
    default:
        return samples;
    }
}

void TMMWaveOut::trackPosition() {
    const int64_t device = devicePosition(false);
    if (device < 0) return;
    const auto samples = static_cast<uint32_t>(device);
    std::lock_guard guard(lock_);
    if (static_cast<int64_t>(samples) < static_cast<int64_t>(lastPosition_) - 65534) {
        // The counter wrapped at a power of two at least 2^20 above the last value seen.
        wrapSize_ = (static_cast<int64_t>(lastPosition_) | 0xFFFFF) + 1;
        ++wraps_;
    }
    lastPosition_ = samples;
}

// --- waiting on the main thread ---

bool TMMWaveOut::waitMain(const std::function<bool()>& done, int steps) {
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

void TMMWaveOut::waitIdle() {
    // A buffer being handled on the device's thread finishes before the queue is thrown away.
    if (!dispatcher().IsMainThread() || delivery_->OnDeliveringThread()) return;
    dispatcher().WaitServing(
        [this] {
            std::lock_guard guard(lock_);
            return processing_ == 0;
        },
        std::chrono::milliseconds(5000));
}

// --- the service's notifications (service thread) ---

void TMMWaveOut::onNotify(WaveHandle, WaveMessage message, WAVEHDR* buffer) {
    bool forward = false;
    uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        switch (message) {
        case WaveMessage::Open:
            openNotified_ = true;
            break;
        case WaveMessage::Close:
            closeNotified_ = true;
            break;
        case WaveMessage::Done:
            if (queued_ > 0) --queued_;
            if (resetting_) {
                if (queued_ == 0) resetting_ = false;
            } else if (!stopRequested_) {
                forward = true;
                ++forwarded_;
                generation = generation_;
            }
            break;
        }
    }
    if (forward) delivery_->Post({buffer, generation});
    dispatcher().Wake();
}

uint64_t TMMWaveOut::Underruns() {
    uint64_t current = 0;
    if (DeviceOpen() && api_->GetXruns(handle_, current) != MMSYSERR_NOERROR) current = 0;
    return closedXruns_ + current;
}

// --- open and close ---

void TMMWaveOut::OpenDevice() {
    if (deviceCount_ <= 0) Error(NoDeviceText);
    if (deviceId_ == InvalidId) Error("Invalid DeviceID");
    if (!PWaveFormat()) Error("WaveOutOpen:\n\rInvalid wave format");
    if (DeviceOpen() || IsOpened()) {
        CloseDevice();
        if (DeviceOpen()) return; // its close waits for the buffer being handled
    }
    try {
        const MMRESULT query = api_->QueryFormat(WaveDirection::Out, deviceId_, PWaveFormat());
        // A device that was listed but has gone since (unplugged, unloaded) is an invalid id.
        if (query == MMSYSERR_BADDEVICEID) throw EMMWaveOutError("Invalid DeviceID");
        if (query != MMSYSERR_NOERROR)
            throw EMMWaveOutError("WaveOutOpen:\n\rThe actual device can't play this format");
        TMMCustomWaveOutComponent::Opened(); // the open walk
        if (!delivery_->Start(
                callBackMode_, priority_,
                [this](const WaveDoneQueue::Message& m) { bufferPlayed(m.generation); },
                [this](std::exception_ptr error) { threadFailed(error); }))
            throw EMMWaveOutError(std::string("WaveOut:\n\r") + MMText::CouldNotCreateThread);
        WaveCallbackLink::Detach(link_, false);
        link_ =
            WaveCallbackLink::Create([this](WaveHandle h, WaveMessage m, WAVEHDR* b) { onNotify(h, m, b); });
        {
            std::lock_guard guard(lock_);
            openNotified_ = closeNotified_ = false;
            queued_ = processing_ = forwarded_ = 0;
            resetting_ = stopRequested_ = stopPending_ = stopPosted_ = false;
        }
        closeRequested_.store(false);
        const uint32_t flags = mapped_ && deviceId_ >= 0 ? WAVE_MAPPED : 0;
        WaveHandle handle = NoWaveHandle;
        check("WaveOutOpen", api_->Open(WaveDirection::Out, deviceId_, PWaveFormat(),
                                        WaveCallbackLink::Callback, link_, flags, handle));
        handle_ = handle;
        if (!waitMain(
                [this] {
                    std::lock_guard guard(lock_);
                    return openNotified_;
                },
                500))
            throw EMMWaveOutError("WaveOutOpen:\n\rUnable to open device");
        buffers_.assign(numBuffers_, nullptr);
        if (OnOpen) OnOpen(this);
    } catch (...) {
        if (OnError) OnError(this);
        abandon();
        throw;
    }
}

void TMMWaveOut::abandon() {
    // The first failure is the one to report; what the cleanup meets on the way is not.
    try {
        CloseDevice();
    } catch (...) {
    }
}

void TMMWaveOut::CloseDevice() {
    if (!DeviceOpen() && !IsOpened() && !delivery_->Active()) return;
    if (closing_.load() && !closeRequested_.load()) return;
    bool busy;
    {
        std::lock_guard guard(lock_);
        busy = processing_ > 0;
    }
    if (!dispatcher().IsMainThread() || (delivery_->OnDeliveringThread() && busy)) {
        // Asked while a buffer is being handled: the stop completes after it, then the close.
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

void TMMWaveOut::closeNow() {
    std::exception_ptr failure;
    bool notified = true;
    if (DeviceOpen()) {
        freeBuffers();
        if (uint64_t xruns = 0; api_->GetXruns(handle_, xruns) == MMSYSERR_NOERROR) closedXruns_ += xruns;
        const MMRESULT result = api_->Close(handle_);
        if (result != MMSYSERR_NOERROR) {
            try {
                serviceError("WaveOutClose", result);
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
                500);
        }
        std::lock_guard guard(lock_);
        wraps_ = wrapSize_ = 0;
        lastPosition_ = 0;
    }
    if (IsOpened()) TMMCustomWaveOutComponent::Closed(); // the close walk
    delivery_->Stop();
    dispatcher().RemovePosts(this);
    // The service may still call for this handle; the link stays until it is done with it.
    WaveCallbackLink::Detach(link_, DeviceOpen());
    link_ = nullptr;
    handle_ = NoWaveHandle;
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
    if (!notified) Error("WaveOutClose:\n\rUnable to close device");
}

void TMMWaveOut::setInUse(int count) {
    std::lock_guard guard(lock_);
    inUse_ = count;
}

void TMMWaveOut::freeBuffers() {
    for (PWaveHdr& buffer : buffers_) {
        if (!buffer) continue;
        if (DeviceOpen()) {
            if (LoadBufferFlags(buffer) & WHDR_INQUEUE) waitForDoneBit(buffer);
            if (api_->Unprepare(handle_, buffer) != MMSYSERR_NOERROR)
                StoreBufferFlags(buffer, LoadBufferFlags(buffer) & ~WHDR_PREPARED); // forced
        }
        pool_.Release(buffer);
    }
    setInUse(0);
}

// --- start and refill ---

void TMMWaveOut::StartDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || devStarted_.load()) return;
    const bool hourGlass =
        showHourGlass_ && static_cast<int64_t>(GetBufferSize()) * numBuffers_ > HourGlassBytes;
    try {
        {
            std::lock_guard guard(lock_);
            bytesPlayed_ = 0;
            offset_ = wraps_ = wrapSize_ = loopStart_ = 0;
            lastPosition_ = 0;
            queued_ = processing_ = forwarded_ = index_ = 0;
            resetting_ = stopRequested_ = stopPending_ = stopPosted_ = false;
            ++generation_;
            loopsLeft_ = loopCount_.load();
        }
        dispatcher().RemovePosts(this); // a stop message of the previous run
        returnedOnPause_ = false;
        if (hourGlass) showWaitCursor(true);
        // Nothing plays before the queue is full.
        check("WaveOutPause", api_->Pause(handle_));
        TMMCustomWaveOutComponent::Started(); // the start walk
        const int queued = fill();
        setInUse(queued);
        devStarted_.store(true);
        if (hourGlass) showWaitCursor(false);
        if (queued == 0) {
            devStarted_.store(false);
            TMMCustomWaveOutComponent::Stopped(); // the stop walk
            throw EMMWaveOutError("WaveOutStart:\n\rUnable to start device");
        }
        if (!devPaused_.load()) {
            check("WaveOutRestart", api_->Restart(handle_));
            if (OnStart) OnStart(this);
        }
    } catch (...) {
        if (hourGlass) showWaitCursor(false);
        if (OnError) OnError(this);
        abandon();
        throw;
    }
}

int TMMWaveOut::fill() {
    const uint32_t bytes = static_cast<uint32_t>(GetBufferSize());
    moreBuffers_.store(true);
    int queued = 0;
    for (int i = 0; i < numBuffers_ && moreBuffers_.load(); ++i) {
        PWaveHdr& buffer = buffers_[i];
        if (!buffer) {
            buffer = pool_.AllocateAudioBuffer(bytes);
            if (!buffer) throw EMMWaveOutError(MMText::NoHeaderMemory);
            buffer->dwUser = 0;
            buffer->dwLoops = 0;
            buffer->lpNext = nullptr;
            StoreBufferFlags(buffer, 0);
            check("WaveOutPrepareHeader", api_->Prepare(handle_, buffer));
        }
        moreBuffers_.store(false);
        bool more = false;
        BufferLoad(buffer, more);
        moreBuffers_.store(more && buffer->dwBytesRecorded > 0);
        if (buffer->dwBytesRecorded == 0) break;
        queueBuffer(buffer);
        ++queued;
    }
    return queued;
}

void TMMWaveOut::queueBuffer(PWaveHdr buffer) {
    if (OnBufferFilled) OnBufferFilled(this, buffer);
    std::lock_guard guard(lock_);
    if (stopRequested_) return;
    StoreBufferFlags(buffer, WHDR_PREPARED);
    buffer->SubmittedLength = buffer->dwBytesRecorded;
    buffer->dwBufferLength = buffer->SubmittedLength;
    ++queued_; // before the write: its done notification may come at once
    const MMRESULT result = api_->Queue(handle_, buffer);
    if (result != MMSYSERR_NOERROR) {
        --queued_;
        serviceError("WaveOutWrite", result);
    }
    buffer->dwBytesRecorded = buffer->SubmittedLength;
}

// --- played buffers (delivering thread) ---

void TMMWaveOut::bufferPlayed(uint64_t generation) {
    PWaveHdr buffer;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_) return; // thrown away by a reset or stop
        if (forwarded_ > 0) --forwarded_;
        if (!devStarted_.load() || resetting_ || stopRequested_ || inUse_ == 0) return;
        ++processing_;
        // The device returns buffers in the order they were queued.
        buffer = buffers_[index_];
    }
    std::exception_ptr failure;
    try {
        handlePlayed(buffer);
    } catch (...) {
        failure = std::current_exception();
        try {
            if (OnError) OnError(this);
        } catch (...) {
        }
    }
    bool post = false;
    {
        std::lock_guard guard(lock_);
        --processing_;
        if (processing_ == 0 && (stopPending_ || (queued_ == 0 && forwarded_ == 0)) && !stopPosted_) {
            stopPosted_ = true;
            stopRequested_ = true;
            post = true;
        }
    }
    if (post) {
        // The source has ended (or a stop waits): hold the device and let the main thread stop it.
        const MMRESULT result = api_->Pause(handle_);
        dispatcher().Post(this, [this] { StopDevice(); });
        if (result != MMSYSERR_NOERROR && !failure) {
            try {
                serviceError("WaveOutPause", result);
            } catch (...) {
                failure = std::current_exception();
                if (OnError) OnError(this);
            }
        }
    }
    dispatcher().Wake();
    if (failure) std::rethrow_exception(failure);
}

void TMMWaveOut::handlePlayed(PWaveHdr buffer) {
    PWaveHdr next;
    {
        std::lock_guard guard(lock_);
        bytesPlayed_ += buffer->dwBufferLength;
        index_ = (index_ + 1) % inUse_;
        next = buffers_[index_];
    }
    buffer->dwBytesRecorded = buffer->SubmittedLength;
    buffer->NextBuffer = next;
    if (next != buffer) next->dwBytesRecorded = next->SubmittedLength;
    TMMCustomWaveOutComponent::BufferReady(buffer); // the base push: OnBufferReady, then Output
    trackPosition();

    bool pending;
    {
        std::lock_guard guard(lock_);
        pending = stopPending_;
    }
    if (!moreBuffers_.load() || pending) return;
    if (looping_.load() && buffer->LoopWrapped) {
        {
            std::lock_guard guard(lock_);
            loopStart_ = offset_ + wraps_ * wrapSize_ + lastPosition_;
            buffer->LoopWrapped = 0;
        }
        TMMCustomWaveOutComponent::Looped(); // the looped walk
        if (OnLooping) OnLooping(this);
    }
    waitForDoneBit(buffer);
    bool more = false;
    BufferLoad(buffer, more);
    {
        std::lock_guard guard(lock_);
        pending = stopPending_;
    }
    if (buffer->dwBytesRecorded == 0) {
        moreBuffers_.store(false);
        // No data with "no more" is the normal end; no data with "more" is an underrun.
        if (more && !pending) throw EMMWaveOutError("Error filling wave buffer");
        return;
    }
    moreBuffers_.store(more);
    if (!pending) queueBuffer(buffer);
}

// --- pause, restart, reset, stop ---

void TMMWaveOut::PauseDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || devPaused_.load()) return;
    if (devStarted_.load()) {
        MMRESULT result = api_->Pause(handle_);
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            serviceError("WaveOutPause", result);
        }
        devPaused_.store(true);
        if (Driven) {
            // The upstream device stops feeding us: give every buffer back now, and refill when it
            // restarts.
            waitIdle();
            const int64_t device = devicePosition(false);
            {
                std::lock_guard guard(lock_);
                if (device > 0) offset_ += device;
                lastPosition_ = 0;
            }
            returnAllBuffers("WaveOutReset", true);
            returnedOnPause_ = true;
        }
    }
    devPaused_.store(true);
    TMMCustomWaveOutComponent::Paused(); // the pause walk
    if (OnPause) OnPause(this);
}

void TMMWaveOut::returnAllBuffers(const char* operation, bool throwAway) {
    {
        std::lock_guard guard(lock_);
        resetting_ = queued_ > 0;
        if (throwAway) {
            ++generation_; // pending done messages are thrown away
            forwarded_ = 0;
        }
    }
    const MMRESULT result = api_->Reset(handle_);
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        serviceError(operation, result);
    }
    waitMain(
        [this] {
            std::lock_guard guard(lock_);
            return !resetting_ || queued_ == 0;
        },
        100);
    std::lock_guard guard(lock_);
    resetting_ = false;
    index_ = 0;
    queued_ = 0;
}

void TMMWaveOut::RestartDevice() {
    if (!devStarted_.load() || !devPaused_.load()) return;
    {
        std::lock_guard guard(lock_);
        resetting_ = false;
    }
    TMMCustomWaveOutComponent::Restarted(); // the restart walk
    if (returnedOnPause_) {
        returnedOnPause_ = false;
        int queued = 0;
        try {
            queued = fill();
        } catch (...) {
            if (OnError) OnError(this);
            throw;
        }
        setInUse(queued);
        if (queued == 0) {
            devPaused_.store(false);
            StopDevice();
            return;
        }
    }
    const MMRESULT result = api_->Restart(handle_);
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        serviceError("WaveOutRestart", result);
    }
    devPaused_.store(false);
    if (OnRestart) OnRestart(this);
}

void TMMWaveOut::ResetDevice() {
    if (!devStarted_.load() && !devPaused_.load()) return;
    {
        std::lock_guard guard(lock_);
        if (resetting_) return;
    }
    waitIdle();
    api_->Pause(handle_);
    returnAllBuffers("WaveOutReset", true);
    // Restart and pause again so the device starts from a clean state.
    api_->Restart(handle_);
    api_->Pause(handle_);
    {
        std::lock_guard guard(lock_);
        offset_ = wraps_ = wrapSize_ = loopStart_ = 0;
        lastPosition_ = 0;
    }
    TMMCustomWaveOutComponent::Reset(); // the reset walk
    int queued = 0;
    try {
        queued = fill();
    } catch (...) {
        if (OnError) OnError(this);
        throw;
    }
    setInUse(queued);
    if (!devPaused_.load()) {
        const MMRESULT result = api_->Restart(handle_);
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            serviceError("WaveOutRestart", result);
        }
    }
    if (queued == 0) StopDevice();
}

void TMMWaveOut::StopDevice() {
    if (!devStarted_.load() && !devPaused_.load()) return;
    {
        std::lock_guard guard(lock_);
        stopRequested_ = true;
        resetting_ = queued_ > 0;
        wraps_ = wrapSize_ = 0;
        ++generation_; // pending done messages are thrown away
        forwarded_ = 0;
    }
    const MMRESULT result = api_->Reset(handle_);
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        serviceError("WaveOutReset", result);
    }
    const bool onMain = dispatcher().IsMainThread();
    {
        std::lock_guard guard(lock_);
        if (processing_ > 0 || !onMain) {
            // The buffer being handled finishes first; its end posts the stop message.
            stopPending_ = true;
            if (processing_ == 0 && !stopPosted_) {
                stopPosted_ = true;
                dispatcher().Post(this, [this] { StopDevice(); });
            }
            return;
        }
    }
    completeStop();
}

void TMMWaveOut::completeStop() {
    devStarted_.store(false);
    devPaused_.store(false);
    waitMain(
        [this] {
            std::lock_guard guard(lock_);
            return queued_ == 0;
        },
        500);
    TMMCustomWaveOutComponent::Stopped(); // the stop walk
    freeBuffers();
    {
        std::lock_guard guard(lock_);
        queued_ = index_ = 0;
        resetting_ = false;
        stopPending_ = stopPosted_ = false;
    }
    returnedOnPause_ = false;
    dispatcher().RemovePosts(this);
    if (!destroying_ && OnStop) OnStop(this);
    if (closeRequested_.exchange(false)) {
        closing_.store(false);
        CloseDevice();
    }
}

void TMMWaveOut::threadFailed(std::exception_ptr error) {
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
