#include "devices/dsound/MMDSWaveOut.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "stream/MMServices.h"
#include "stream/MMThread.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* NoDevices = "No DirectSound playing devices found";
constexpr const char* CallBacksRefused = "\"CallBacks\" are not supported with DirectSound";
constexpr const char* Caption = "TMMDSWaveOut";

std::shared_ptr<DSPlaybackLayer> requireLayer(std::shared_ptr<DSPlaybackLayer> layer) {
    if (!layer) throw EMMDSWaveOutError("Unable to load");
    return layer;
}

// Bounded wait on the calling thread; the main thread keeps serving synchronised work meanwhile.
bool waitSteps(const std::function<bool()>& done, int steps) {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) return dispatcher.WaitServing(done, std::chrono::milliseconds(10 * steps));
    for (int i = 0; i < steps && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

} // namespace

// The component's own thread in cmThread: runs played buffers in the order they were announced.
class DSWaveOutThread : public TMMDSPThread {
public:
    explicit DSWaveOutThread(TMMDSWaveOut* owner) : TMMDSPThread("TMMDSWaveOut", owner), owner_(owner) {}
    ~DSWaveOutThread() override {
        {
            std::lock_guard guard(lock_);
            Terminate();
        }
        wake_.notify_all();
        if (Running() || !Finished()) WaitFor();
    }
    void Post(uint64_t generation) {
        {
            std::lock_guard guard(lock_);
            messages_.push_back(generation);
        }
        wake_.notify_all();
    }
    void Flush() {
        std::lock_guard guard(lock_);
        messages_.clear();
    }

protected:
    void DSPExecute() override {
        for (;;) {
            uint64_t generation = 0;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return Terminated() || !messages_.empty(); });
                if (Terminated()) return;
                generation = messages_.front();
                messages_.pop_front();
            }
            try {
                owner_->bufferPlayed(generation);
            } catch (...) {
                ReportErrorOnMainThread(std::current_exception());
            }
        }
    }

private:
    TMMDSWaveOut* owner_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<uint64_t> messages_;
};

TMMDSWaveOut::TMMDSWaveOut() : TMMDSWaveOut(DefaultDSPlaybackLayer()) {}

TMMDSWaveOut::TMMDSWaveOut(std::shared_ptr<DSPlaybackLayer> layer) : layer_(requireLayer(std::move(layer))) {
    deviceCount_ = layer_->DeviceCount(WaveDirection::Out);
    if (deviceCount_ == 0) deviceId_ = InvalidId;
}

TMMDSWaveOut::~TMMDSWaveOut() {
    destroying_ = true;
    try {
        CloseDevice();
    } catch (...) {
    }
    if (DeviceOpen()) {
        // A stop left pending by a handler: finish the close here, nothing may call back later.
        closeNow();
    }
    thread_.reset();
    freeBuffers();
    MainThreadDispatcher::Instance().RemovePosts(this);
    MainThreadDispatcher::Instance().RemovePosts(&doneKey_);
}

// --- properties ---

void TMMDSWaveOut::SetDeviceID(TMMDeviceId value) {
    if (DeviceOpen()) Error(MMText::PropertyWhileOpen);
    deviceId_ = value >= 0 && value < deviceCount_ ? value : InvalidId;
}

std::string TMMDSWaveOut::GetProductName() const {
    WaveDeviceCaps caps;
    if (deviceCount_ > 0 && deviceId_ >= 0 &&
        layer_->GetCaps(WaveDirection::Out, deviceId_, caps) == MMSYSERR_NOERROR)
        return caps.productName;
    return NoDevices;
}

void TMMDSWaveOut::SetBufferSize(int32_t bytes) {
    if (DeviceOpen()) Error(MMText::PropertyWhileOpen);
    TMMDSPComponent::SetBufferSize(std::max(bytes, MinDriverBufferSize));
}

void TMMDSWaveOut::SetNumBuffers(int value) {
    if (DeviceOpen()) Error(MMText::PropertyWhileOpen);
    if (value <= 1) return;
    numBuffers_ = std::min(value, MaxNumBuffers);
}

void TMMDSWaveOut::SetCallBackMode(TMMCBMode value) {
    if (value == callBackMode_) return;
    if (DeviceOpen()) Error(MMText::PropertyWhileOpen);
    if (value == cmCallback) {
        ShowMessage(CallBacksRefused, Caption);
        return;
    }
    callBackMode_ = value;
}

void TMMDSWaveOut::SetLooping(bool value) {
    looping_ = value;
    loopsLeft_ = loopCount_;
}

void TMMDSWaveOut::SetLoopCount(int value) {
    loopCount_ = std::max(0, value);
    loopsLeft_ = loopCount_;
}

void TMMDSWaveOut::SetVolume(int32_t value) {
    volume_ = std::clamp(value, DSBVOLUME_MIN, DSBVOLUME_MAX);
    if (DeviceOpen())
        check("DSWaveOutSetVolume", layer_->SetVolume(handle_, volume_) ? DSLAYER_VOLUMEFAILED : 0);
}

void TMMDSWaveOut::SetPan(int32_t value) {
    pan_ = std::clamp(value, DSBPAN_LEFT, DSBPAN_RIGHT);
    if (DeviceOpen()) check("DSWaveOutSetPan", layer_->SetPan(handle_, pan_) ? DSLAYER_PANFAILED : 0);
}

void TMMDSWaveOut::SetPlaybackRate(uint32_t hz) {
    frequency_ = std::min(hz, DSBFREQUENCY_MAX);
    if (DeviceOpen())
        check("DSWaveOutSetPlayBackRate", layer_->SetFrequency(handle_, frequency_) ? DSLAYER_RATEFAILED : 0);
}

void TMMDSWaveOut::applySettings() {
    check("DSWaveOutSetVolume", layer_->SetVolume(handle_, volume_) ? DSLAYER_VOLUMEFAILED : 0);
    check("DSWaveOutSetPan", layer_->SetPan(handle_, pan_) ? DSLAYER_PANFAILED : 0);
    if (frequency_)
        check("DSWaveOutSetPlayBackRate", layer_->SetFrequency(handle_, frequency_) ? DSLAYER_RATEFAILED : 0);
}

bool TMMDSWaveOut::StopPending() const {
    std::lock_guard guard(lock_);
    return stopPending_;
}

int64_t TMMDSWaveOut::BytesPlayed() const {
    std::lock_guard guard(lock_);
    return bytesPlayed_;
}

void TMMDSWaveOut::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (DeviceOpen()) CloseDevice();
    TMMDSPComponent::SetPWaveFormat(format);
}

// --- errors ---

void TMMDSWaveOut::Error(const std::string& message) {
    fireSafely(OnError);
    throw EMMDSWaveOutError(message);
}

void TMMDSWaveOut::layerError(const char* operation, MMRESULT code) {
    const std::string message = std::string(operation) + ":\n\r" + WaveErrorMessage(*layer_, code);
    Error(message);
    throw EMMDSWaveOutError(message); // for an override of Error that returns
}

void TMMDSWaveOut::fireSafely(const TMMNotifyEvent& event) {
    if (event && !destroying_) event(this);
}

// --- notifications ---

void TMMDSWaveOut::layerCallback(WaveHandle, WaveMessage message, void* instance, WAVEHDR*) {
    auto* self = static_cast<TMMDSWaveOut*>(instance);
    switch (message) {
    case WaveMessage::Open:
        self->openNotified_ = true;
        break;
    case WaveMessage::Close:
        self->closeNotified_ = true;
        break;
    case WaveMessage::Done:
        self->onDone();
        break;
    }
}

void TMMDSWaveOut::onDone() {
    uint64_t generation;
    {
        std::lock_guard guard(lock_);
        if (queued_ > 0) --queued_;
        if (resetting_ || stopRequested_) return;
        generation = generation_;
        ++backlog_;
    }
    if (callBackMode_ == cmThread && thread_)
        thread_->Post(generation);
    else
        MainThreadDispatcher::Instance().Post(&doneKey_, [this, generation] { bufferPlayed(generation); });
}

void TMMDSWaveOut::dropPendingDone() {
    {
        std::lock_guard guard(lock_);
        ++generation_;
    }
    MainThreadDispatcher::Instance().RemovePosts(&doneKey_);
    if (thread_) thread_->Flush();
    backlog_ = 0;
}

int64_t TMMDSWaveOut::devicePosition() {
    WavePosition position;
    position.unit = WaveTimeUnit::Samples;
    check("DSWaveOutGetPosition", layer_->GetPosition(handle_, position));
    return position.value;
}

void TMMDSWaveOut::bufferPlayed(uint64_t generation) {
    struct Handled {
        std::atomic<int>& backlog;
        ~Handled() {
            if (backlog.load() > 0) --backlog;
        }
    } handled{backlog_};
    {
        std::lock_guard guard(lock_);
        if (generation != generation_ || !devStarted_ || resetting_ || stopRequested_ || inUse_ == 0) return;
        ++processing_;
    }
    try {
        PWaveHdr buffer = buffers_[bufferIndex_];
        {
            std::lock_guard guard(lock_);
            bytesPlayed_ += buffer->dwBufferLength;
        }
        bufferIndex_ = (bufferIndex_ + 1) % inUse_;
        buffer->dwBytesRecorded = buffer->SubmittedLength;
        PWaveHdr next = buffers_[bufferIndex_];
        buffer->NextBuffer = next;
        next->dwBytesRecorded = next->SubmittedLength;
        TMMDSPComponent::BufferReady(buffer);

        const uint32_t position = static_cast<uint32_t>(devicePosition());
        if (position + 65534u < lastDevicePosition_) {
            ++wraps_;
            wrapSize_ = lastDevicePosition_ | 0xFFFFF;
        }
        lastDevicePosition_ = position;

        bool pending;
        {
            std::lock_guard guard(lock_);
            pending = stopPending_;
        }
        // The wrap is announced when its buffer is heard, also when the source's end has been
        // read already (the last pass): otherwise that pass would never be reported.
        if (looping_ && buffer->LoopWrapped && !pending) {
            {
                std::lock_guard guard(lock_);
                loopStart_ = positionOffset_ + wraps_ * wrapSize_ + position;
                buffer->LoopWrapped = 0;
            }
            TMMCustomSoundComponent::Looped();
            fireSafely(OnLooping);
        }
        if (moreBuffers_ && !pending) {
            for (int i = 0; i < 1000 && !BufferIsDone(buffer); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const bool more = pullInto(buffer);
            if (buffer->dwBytesRecorded == 0) {
                std::lock_guard guard(lock_);
                pending = stopPending_;
                if (more && !pending) {
                    // A source that promises more and delivers nothing has failed.
                    throw EMMDSWaveOutError("Error filling wave buffer");
                }
            } else {
                std::lock_guard guard(lock_);
                pending = stopPending_;
            }
            if (!pending && buffer->dwBytesRecorded > 0) queueBuffer(buffer);
        }
    } catch (const std::exception&) {
        fireSafely(OnError);
    }
    bool postStop = false;
    {
        std::lock_guard guard(lock_);
        --processing_;
        if (processing_ == 0 && (stopPending_ || queued_ == 0) && !stopPosted_) {
            stopPosted_ = true;
            stopRequested_ = true;
            postStop = true;
        }
    }
    if (postStop) {
        layer_->Pause(handle_);
        MainThreadDispatcher::Instance().Post(this, [this] {
            try {
                StopDevice();
            } catch (...) {
                ReportErrorOnMainThread(std::current_exception());
            }
        });
    }
}

// --- buffers ---

int TMMDSWaveOut::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    lpWaveHdr->dwBufferLength = static_cast<uint32_t>(BufferSize());
    lpWaveHdr->dwBytesRecorded = 0;
    lpWaveHdr->LoopEnabled = looping_ ? -1 : 0;
    if (looping_) {
        lpWaveHdr->LoopCount = loopCount_;
        lpWaveHdr->LoopsLeft = loopsLeft_;
        lpWaveHdr->LoopWrapped = 0;
    }
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    lpWaveHdr->dwBytesRecorded = std::min(lpWaveHdr->dwBytesRecorded, static_cast<uint32_t>(BufferSize()));
    lpWaveHdr->dwBufferLength = lpWaveHdr->dwBytesRecorded;
    if (looping_) loopsLeft_ = lpWaveHdr->LoopsLeft;
    return static_cast<int>(lpWaveHdr->dwBytesRecorded);
}

bool TMMDSWaveOut::pullInto(PWaveHdr buffer) {
    bool more = false;
    BufferLoad(buffer, more);
    if (buffer->dwBytesRecorded == 0) more = false;
    moreBuffers_ = more;
    return more;
}

void TMMDSWaveOut::queueBuffer(PWaveHdr buffer) {
    if (OnBufferFilled) OnBufferFilled(this, buffer);
    {
        std::lock_guard guard(lock_);
        if (stopRequested_) return;
        ++queued_;
    }
    buffer->SubmittedLength = buffer->dwBytesRecorded;
    const MMRESULT result = layer_->Queue(handle_, buffer);
    if (result != MMSYSERR_NOERROR) {
        std::lock_guard guard(lock_);
        if (queued_ > 0) --queued_;
    }
    check("DSWaveOutWrite", result);
}

int TMMDSWaveOut::fillAndQueue() {
    moreBuffers_ = true;
    int queued = 0;
    const size_t bytes = static_cast<size_t>(BufferSize());
    buffers_.resize(numBuffers_, nullptr);
    for (int i = 0; i < numBuffers_ && moreBuffers_; ++i) {
        if (!buffers_[i]) {
            // Header and data in one zero-filled block, straight from the system.
            void* block = std::calloc(1, sizeof(TMMAudioBuffer) + bytes);
            if (!block) Error(MMText::NoHeaderMemory);
            buffers_[i] = static_cast<PWaveHdr>(block);
            buffers_[i]->lpData = AudioBufferData(buffers_[i]);
        }
        PWaveHdr buffer = buffers_[i];
        buffer->dwFlags = 0;
        check("DSWaveOutPrepareHeader", layer_->Prepare(handle_, buffer));
        moreBuffers_ = false;
        pullInto(buffer);
        if (buffer->dwBytesRecorded == 0) break;
        queueBuffer(buffer);
        ++queued;
    }
    return queued;
}

void TMMDSWaveOut::freeBuffers() {
    for (PWaveHdr& buffer : buffers_) {
        if (!buffer) continue;
        if (DeviceOpen()) layer_->Unprepare(handle_, buffer);
        std::free(buffer);
        buffer = nullptr;
    }
    buffers_.clear();
    inUse_ = 0;
}

// --- device operations ---

void TMMDSWaveOut::OpenDevice() {
    try {
        if (deviceCount_ == 0) Error(NoDevices);
        if (deviceId_ == InvalidId) Error("Invalid DeviceID");
        if (!PWaveFormat()) Error("Invalid wave format");
        if (DeviceOpen()) CloseDevice();
        const MMRESULT query = layer_->QueryFormat(WaveDirection::Out, deviceId_, PWaveFormat());
        // A device listed earlier that has gone since (unloaded, unplugged) is an invalid id.
        if (query == MMSYSERR_BADDEVICEID) Error("Invalid DeviceID");
        if (query != MMSYSERR_NOERROR) Error("DSWaveOutOpen:\n\rThe actual device can't play this format");
        TMMCustomSoundComponent::Opened();
        if (callBackMode_ == cmThread && !thread_) {
            thread_ = std::make_unique<DSWaveOutThread>(this);
            thread_->Resume();
        }
        openNotified_ = false;
        closeNotified_ = false;
        WaveHandle handle = NoWaveHandle;
        check("DSWaveOutOpen",
              layer_->Open(WaveDirection::Out, deviceId_, PWaveFormat(), &layerCallback, this,
                           DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY, handle));
        handle_ = handle;
        if (!waitSteps([this] { return openNotified_.load(); }, 100))
            Error("DSWaveOutOpen:\n\rUnable to open device");
        applySettings();
        fireSafely(OnOpen);
    } catch (...) {
        fireSafely(OnError);
        try {
            CloseDevice();
        } catch (...) {
        }
        if (IsOpened() && !DeviceOpen()) TMMCustomSoundComponent::Closed();
        throw;
    }
}

void TMMDSWaveOut::StartDevice() {
    try {
        if (!DeviceOpen()) OpenDevice();
        if (devStarted_) return;
        {
            std::lock_guard guard(lock_);
            bytesPlayed_ = 0;
            processing_ = queued_ = 0;
            stopRequested_ = resetting_ = stopPending_ = stopPosted_ = false;
            loopStart_ = 0;
        }
        bufferIndex_ = 0;
        positionOffset_ = 0;
        lastDevicePosition_ = 0;
        wraps_ = wrapSize_ = 0;
        loopsLeft_ = loopCount_;
        check("DSWaveOutPause", layer_->Pause(handle_));
        TMMCustomSoundComponent::Started();
        inUse_ = fillAndQueue();
        devStarted_ = true;
        if (inUse_ == 0) {
            devStarted_ = false;
            TMMCustomSoundComponent::Stopped();
            freeBuffers();
            Error("DSWaveOutStarted:\n\rUnable to start device");
        }
        if (!devPaused_) {
            check("DSWaveOutRestart", layer_->Restart(handle_));
            fireSafely(OnStart);
        }
    } catch (...) {
        fireSafely(OnError);
        try {
            CloseDevice();
        } catch (...) {
        }
        throw;
    }
}

void TMMDSWaveOut::PauseDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (devPaused_) return;
    if (devStarted_) {
        check("DSWaveOutPause", layer_->Pause(handle_));
        if (Driven) {
            // A driven device gives its buffers back: the driver upstream refills on restart.
            positionOffset_ += devicePosition();
            {
                std::lock_guard guard(lock_);
                resetting_ = true;
            }
            dropPendingDone();
            const MMRESULT result = layer_->Reset(handle_);
            {
                std::lock_guard guard(lock_);
                resetting_ = false;
                queued_ = 0;
            }
            check("DSWaveOutReset", result);
            bufferIndex_ = 0;
            lastDevicePosition_ = 0;
        }
    }
    devPaused_ = true;
    TMMCustomSoundComponent::Paused();
    fireSafely(OnPause);
}

void TMMDSWaveOut::RestartDevice() {
    if (!devStarted_ || !devPaused_) return;
    {
        std::lock_guard guard(lock_);
        resetting_ = false;
    }
    TMMCustomSoundComponent::Restarted();
    int queued;
    {
        std::lock_guard guard(lock_);
        queued = queued_;
    }
    if (queued == 0 && moreBuffers_) {
        bufferIndex_ = 0;
        inUse_ = std::max(inUse_, fillAndQueue());
    }
    check("DSWaveOutRestart", layer_->Restart(handle_));
    devPaused_ = false;
    fireSafely(OnRestart);
}

void TMMDSWaveOut::ResetDevice() {
    if (!devStarted_ && !devPaused_) return;
    {
        std::lock_guard guard(lock_);
        if (resetting_) return;
        resetting_ = true;
    }
    check("DSWaveOutPause", layer_->Pause(handle_));
    dropPendingDone();
    const MMRESULT result = layer_->Reset(handle_);
    waitSteps(
        [this] {
            std::lock_guard guard(lock_);
            return queued_ == 0;
        },
        100);
    {
        std::lock_guard guard(lock_);
        resetting_ = false;
        queued_ = 0;
        loopStart_ = 0;
    }
    check("DSWaveOutReset", result);
    bufferIndex_ = 0;
    positionOffset_ = 0;
    lastDevicePosition_ = 0;
    wraps_ = wrapSize_ = 0;
    TMMCustomSoundComponent::Reset();
    inUse_ = fillAndQueue();
    if (!devPaused_) check("DSWaveOutRestart", layer_->Restart(handle_));
    if (inUse_ == 0) StopDevice();
}

void TMMDSWaveOut::StopDevice() {
    if (!devStarted_ && !devPaused_) return;
    {
        std::lock_guard guard(lock_);
        stopRequested_ = true;
        resetting_ = true;
    }
    wraps_ = wrapSize_ = 0;
    dropPendingDone();
    const MMRESULT result = layer_->Reset(handle_);
    bool busy;
    {
        std::lock_guard guard(lock_);
        resetting_ = false;
        busy = processing_ > 0;
        if (busy) stopPending_ = true;
    }
    if (result != MMSYSERR_NOERROR && static_cast<int32_t>(result) > 0) layerError("DSWaveOutReset", result);
    if (busy) return;
    completeStop();
}

void TMMDSWaveOut::completeStop() {
    devStarted_ = false;
    devPaused_ = false;
    waitSteps(
        [this] {
            std::lock_guard guard(lock_);
            return queued_ == 0;
        },
        50);
    TMMCustomSoundComponent::Stopped();
    for (PWaveHdr buffer : buffers_)
        if (buffer) layer_->Unprepare(handle_, buffer);
    freeBuffers();
    {
        std::lock_guard guard(lock_);
        queued_ = 0;
        stopPending_ = false;
    }
    MainThreadDispatcher::Instance().RemovePosts(this);
    fireSafely(OnStop);
    if (closeRequested_) {
        closeRequested_ = false;
        CloseDevice();
    }
}

void TMMDSWaveOut::CloseDevice() {
    if (!DeviceOpen()) {
        if (IsOpened()) TMMCustomSoundComponent::Closed();
        return;
    }
    if (closing_) return;
    closing_ = true;
    try {
        if (devStarted_ || devPaused_) StopDevice();
    } catch (...) {
        closing_ = false;
        throw;
    }
    if (StopPending()) {
        closeRequested_ = true;
        closing_ = false;
        return;
    }
    closing_ = false;
    closeNow();
}

void TMMDSWaveOut::closeNow() {
    const MMRESULT result = layer_->Close(handle_);
    const bool notified =
        result == MMSYSERR_NOERROR && waitSteps([this] { return closeNotified_.load(); }, 500);
    handle_ = NoWaveHandle;
    devStarted_ = devPaused_ = false;
    wraps_ = wrapSize_ = 0;
    TMMCustomSoundComponent::Closed();
    thread_.reset();
    freeBuffers();
    fireSafely(OnClose);
    if (result != MMSYSERR_NOERROR) layerError("DSWaveOutClose", result);
    if (!notified) Error("DSWaveOutClose:\n\rUnable to close device");
}

int64_t TMMDSWaveOut::GetPosition() {
    const WAVEFORMATEX* format = PWaveFormat();
    if (!DeviceOpen() || !format || closeRequested_) return 0;
    int64_t samples = devicePosition() + positionOffset_ + wraps_ * wrapSize_;
    {
        std::lock_guard guard(lock_);
        samples -= loopStart_;
    }
    const int32_t s = static_cast<int32_t>(samples);
    switch (timeFormat_) {
    case tfMillisecond:
        return SamplesToMs(format, s);
    case tfByte:
        return SamplesToBytes(format, s);
    case tfSample:
        return s;
    }
    return s;
}
