/*
 * Plays audio through a wave service: buffers are pulled from the chain upstream (BufferLoad),
 * queued on the device, and refilled and queued again as the device returns them. Main-thread
 * operations open, start, pause, restart, reset, stop and close the device; returned buffers reach
 * bufferPlayed on the delivering thread, which pushes each one downstream and refills it in queue
 * order. The counts, stop flags and generation are shared between the service thread, the
 * delivering thread and the main thread under lock_, with queueLock_ spanning each queue check and
 * write. When the source runs dry or a stop waits, the delivering thread pauses the device and
 * posts StopDevice to the main thread, which finishes the stop and any close asked for meanwhile.
 */
#include "devices/wave/MMWaveOut.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "stream/MMErrors.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// Raised by OpenDevice through the traits when the device count is zero or less.
constexpr const char* NoDeviceText = "No wave audio playing device found";
// Polls of the done bit, 1 ms apart, before a buffer is taken as returned (a few seconds at most).
constexpr int DonePolls = 3000;

// Every main-thread check, post, removal and wait in this file goes through this one dispatcher.
auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

// hookLock guards only the stored hook; showWaitCursor copies it under the lock and calls the copy
// unlocked, so the hook runs without hookLock held and may replace itself.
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

// Returns as soon as WHDR_DONE is set, or after DonePolls sleeps (about 3 s) without saying which.
void waitForDoneBit(WAVEHDR* buffer) {
    for (int i = 0; i < DonePolls && !(LoadBufferFlags(buffer) & WHDR_DONE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// StartDevice calls the hook with true before filling a large queue and with false afterwards,
// also on failure; an empty function turns the cursor off.
void TMMWaveOut::SetWaitCursorHook(std::function<void(bool show)> hook) {
    std::lock_guard guard(hookLock);
    waitCursorHook() = std::move(hook);
}

// The device's description for WaveDeviceCore; OpenDevice raises invalidFormat without a format
// and noDevice without devices, and StartDevice raises startFailed when no buffer could be queued.
const WaveDeviceTraits WaveOutTraits{.direction = WaveDirection::Out,
                                     .prefix = "WaveOut",
                                     .noDevice = NoDeviceText,
                                     .caption = "TMMWaveOut",
                                     .callBackRefused = MMText::CallBackModeRefused,
                                     .mapper = true,
                                     .maxNumBuffers = TMMWaveOut::MaxNumBuffers,
                                     .threadName = "WaveOut",
                                     .invalidFormat = "WaveOutOpen:\n\rInvalid wave format",
                                     .startFailed = "WaveOutStart:\n\rUnable to start device"};

TMMWaveOut::TMMWaveOut() : TMMWaveOut(nullptr) {}

TMMWaveOut::TMMWaveOut(std::shared_ptr<WaveService> service)
    : TMMWaveOut(std::move(service), WaveOutTraits) {}

// A null service binds the process's DefaultWaveService.
TMMWaveOut::TMMWaveOut(std::shared_ptr<WaveService> service, const WaveDeviceTraits& traits)
    : core_(*this, this, traits) {
    core_.Bind(service ? std::move(service) : DefaultWaveService());
}

// The core is torn down here, while the members it calls back into still exist; DeviceClosed and
// completeStop test Destroying to skip OnClose and OnStop during it.
TMMWaveOut::~TMMWaveOut() {
    core_.Destroy();
}

// OnError fires before anything is thrown.
void TMMWaveOut::Error(const std::string& message) {
    FireDeviceError();
    RaiseDeviceError(message);
    throw EMMWaveOutError(message); // an override that returns
}

void TMMWaveOut::RaiseDeviceError(const std::string& message) {
    throw EMMWaveOutError(message);
}

void TMMWaveOut::FireDeviceError() {
    if (OnError) OnError(this);
}

// --- properties ---

void TMMWaveOut::SetDeviceID(TMMDeviceId value) {
    core_.SetDeviceId(value);
}

// Sizes below MinDriverBufferSize are raised to it. The unchanged-size test comes before the open
// test, so setting the current size while open is not an error. A new size frees the pool, so fill
// allocates buffers at the new size.
void TMMWaveOut::SetBufferSize(int32_t bytes) {
    bytes = std::max(bytes, MinDriverBufferSize);
    if (bytes == RequestedBufferSize()) return;
    if (DeviceOpen() || IsOpened()) Error(MMText::PropertyWhileOpen);
    pool_.FreeAll();
    TMMCustomWaveOutComponent::SetBufferSize(bytes);
}

void TMMWaveOut::SetNumBuffers(int value) {
    core_.SetNumBuffers(value);
}

void TMMWaveOut::SetCallBackMode(TMMCBMode value) {
    core_.SetCallBackMode(value);
}

void TMMWaveOut::SetPriority(TMMThreadPriority value) {
    core_.SetPriority(value);
}

// Turning looping on or off rewinds loopsLeft_ to the full loopCount_.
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

// Closes only when the format actually differs and the device or component is open; an equal
// format passes straight through.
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
    // Upstream may claim more than the buffer holds; the clamp and the trimmed length make the
    // service play only filled bytes.
    lpWaveHdr->dwBytesRecorded = std::min(lpWaveHdr->dwBytesRecorded, lpWaveHdr->dwBufferLength);
    lpWaveHdr->dwBufferLength = lpWaveHdr->dwBytesRecorded;
    // Upstream's remaining count carries over to the next buffer loaded.
    if (looping) {
        std::lock_guard guard(lock_);
        loopsLeft_ = lpWaveHdr->LoopsLeft;
    }
    return 0;
}

// --- position ---

int64_t TMMWaveOut::devicePosition(bool raise) {
    WavePosition position{WaveTimeUnit::Samples, 0};
    const MMRESULT result = core_.Service().GetPosition(core_.Handle(), position);
    if (result != MMSYSERR_NOERROR) {
        if (!raise) return -1;
        if (OnError) OnError(this);
        core_.ServiceError(core_.Op("GetPosition"), result);
    }
    if (position.unit == WaveTimeUnit::Bytes) return BytesToSamples64(PWaveFormat(), position.value);
    return position.value;
}

// Samples are the device's position plus offset_ (folded in by a driven pause), plus counted
// wraps, minus the position of the last loop wrap. Example: device 1000, offset_ 500, no wraps,
// loopStart_ 200 give 1300 samples, then expressed in TimeFormat. The clamp keeps a loop start
// ahead of the device from giving a negative position.
int64_t TMMWaveOut::GetPosition() {
    const WAVEFORMATEX* f = PWaveFormat();
    if (!DeviceOpen() || !f || core_.closeRequested.load()) return 0;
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

// The device count is kept as 32 bits. A drop of more than 65534 below the last value is taken as
// a wrap; smaller drops only update lastPosition_. Example: last 0x00FFFF00, now 10, gives
// wrapSize_ = (0x00FFFF00 | 0xFFFFF) + 1 = 0x01000000 and one more wrap.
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

void TMMWaveOut::waitIdle() {
    // A buffer being handled on the device's thread finishes before the queue is thrown away.
    if (!dispatcher().IsMainThread() || core_.Delivery().OnDeliveringThread()) return;
    dispatcher().WaitServing(
        [this] {
            std::lock_guard guard(lock_);
            return processing_ == 0;
        },
        std::chrono::milliseconds(5000));
}

// --- the service's notifications (service thread) ---

bool TMMWaveOut::DeviceDoneArrived(WAVEHDR*, uint64_t& generation) {
    std::lock_guard guard(lock_);
    if (queued_ > 0) --queued_;
    if (resetting_) {
        if (queued_ == 0) resetting_ = false;
        return false;
    }
    if (stopRequested_) return false;
    ++forwarded_;
    backlog_.fetch_add(1);
    generation = generation_;
    return true;
}

uint64_t TMMWaveOut::Underruns() {
    return core_.Xruns();
}

// --- open and close ---

void TMMWaveOut::OpenDevice() {
    if (core_.DeviceCount() <= 0) Error(core_.Traits().noDevice);
    if (core_.DeviceId() == InvalidId) Error("Invalid DeviceID");
    if (!PWaveFormat()) Error(core_.Traits().invalidFormat);
    if (DeviceOpen() || IsOpened()) {
        CloseDevice();
        if (DeviceOpen()) return; // its close waits for the buffer being handled
    }
    try {
        const MMRESULT query =
            core_.Service().QueryFormat(WaveDirection::Out, core_.DeviceId(), PWaveFormat());
        // A device that was listed but has gone since (unplugged, unloaded) is an invalid id.
        if (query == MMSYSERR_BADDEVICEID) RaiseDeviceError("Invalid DeviceID");
        if (query != MMSYSERR_NOERROR)
            RaiseDeviceError(core_.Op("Open") + ":\n\rThe actual device can't play this format");
        TMMCustomWaveOutComponent::Opened(); // the open walk
        core_.StartDelivery();
        {
            std::lock_guard guard(lock_);
            queued_ = processing_ = forwarded_ = 0;
            resetting_ = stopRequested_ = stopPending_ = stopPosted_ = false;
        }
        core_.OpenHandle(PWaveFormat(), OpenFlags());
        core_.WaitOpened(500);
        DeviceOpened();
        // Entries start null; fill allocates and prepares them on first use.
        buffers_.assign(core_.NumBuffers(), nullptr);
        if (OnOpen) OnOpen(this);
    } catch (...) {
        if (OnError) OnError(this);
        core_.Abandon();
        throw;
    }
}

// WAVE_MAPPED applies only with mapped_ and a real id; the mapper id -1 gets no flags.
uint32_t TMMWaveOut::OpenFlags() const {
    return mapped_ && core_.DeviceId() >= 0 ? WAVE_MAPPED : 0;
}

void TMMWaveOut::CloseDevice() {
    core_.Close();
}

// The wrap counters are cleared with the buffers, so the next open starts the device count fresh.
void TMMWaveOut::DeviceReleaseBuffers() {
    freeBuffers();
    std::lock_guard guard(lock_);
    wraps_ = wrapSize_ = 0;
    lastPosition_ = 0;
}

void TMMWaveOut::DeviceCloseWalk() {
    if (IsOpened()) TMMCustomWaveOutComponent::Closed(); // the close walk
}

// OnClose is skipped while the component is being destroyed.
void TMMWaveOut::DeviceClosed() {
    buffers_.clear();
    backlog_.store(0);
    if (!core_.Destroying() && OnClose) OnClose(this);
}

bool TMMWaveOut::DeviceBusy() const {
    std::lock_guard guard(lock_);
    return processing_ > 0;
}

// With the thread gone no handler will finish, so a stop or close must not wait for processing_ or
// a pending stop.
void TMMWaveOut::DeviceThreadFailed() {
    std::lock_guard guard(lock_);
    processing_ = 0;
    stopPending_ = false;
}

void TMMWaveOut::setInUse(int count) {
    std::lock_guard guard(lock_);
    inUse_ = count;
}

// For each allocated buffer while the device is open, a queued one is first given up to DonePolls
// polls to come back. A refused unprepare has its prepared bit cleared by hand before the buffer
// goes back to the pool. setInUse(0) makes bufferPlayed ignore any late returns.
void TMMWaveOut::freeBuffers() {
    for (PWaveHdr& buffer : buffers_) {
        if (!buffer) continue;
        if (DeviceOpen()) {
            if (LoadBufferFlags(buffer) & WHDR_INQUEUE) waitForDoneBit(buffer);
            if (core_.Service().Unprepare(core_.Handle(), buffer) != MMSYSERR_NOERROR)
                StoreBufferFlags(buffer, LoadBufferFlags(buffer) & ~WHDR_PREPARED); // forced
        }
        pool_.Release(buffer);
    }
    setInUse(0);
}

// --- start and refill ---

void TMMWaveOut::StartDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || core_.started.load()) return;
    const bool hourGlass =
        showHourGlass_ && static_cast<int64_t>(GetBufferSize()) * core_.NumBuffers() > HourGlassBytes;
    try {
        {
            std::lock_guard guard(lock_);
            bytesPlayed_ = 0;
            offset_ = wraps_ = wrapSize_ = loopStart_ = 0;
            lastPosition_ = 0;
            queued_ = processing_ = forwarded_ = index_ = 0;
            resetting_ = stopRequested_ = stopPending_ = stopPosted_ = false;
            // A new generation makes bufferPlayed drop returns still on their way from the
            // previous run.
            ++generation_;
            loopsLeft_ = loopCount_.load();
        }
        dispatcher().RemovePosts(this); // a stop message of the previous run
        returnedOnPause_ = false;
        if (hourGlass) showWaitCursor(true);
        // Nothing plays before the queue is full.
        core_.Check(core_.Op("Pause"), core_.Service().Pause(core_.Handle()));
        // The start walk comes before fill, so upstream is started before it is pulled from.
        TMMCustomWaveOutComponent::Started(); // the start walk
        const int queued = fill();
        setInUse(queued);
        // started is set before Restart, because bufferPlayed drops every return while it is
        // false.
        core_.started.store(true);
        if (hourGlass) showWaitCursor(false);
        // No buffer queued means the source gave nothing: the start is undone and startFailed
        // raised, which leads to the catch below.
        if (queued == 0) {
            core_.started.store(false);
            TMMCustomWaveOutComponent::Stopped(); // the stop walk
            RaiseDeviceError(core_.Traits().startFailed);
        }
        // A pause asked for before the start leaves the device held, and OnStart is not fired.
        if (!core_.paused.load()) {
            core_.Check(core_.Op("Restart"), core_.Service().Restart(core_.Handle()));
            if (OnStart) OnStart(this);
        }
    } catch (...) {
        if (hourGlass) showWaitCursor(false);
        if (OnError) OnError(this);
        core_.Abandon();
        throw;
    }
}

// Walks buffers_ from the first entry, allocating and preparing missing ones at GetBufferSize. It
// loads each, queues each that got data, and stops at the first empty load or once upstream
// reports no more. Example: 4 buffers and a source that sends two, reporting no more with the
// second, queue both and return 2.
int TMMWaveOut::fill() {
    const uint32_t bytes = static_cast<uint32_t>(GetBufferSize());
    moreBuffers_.store(true);
    int queued = 0;
    for (int i = 0; i < core_.NumBuffers() && moreBuffers_.load(); ++i) {
        PWaveHdr& buffer = buffers_[i];
        if (!buffer) {
            buffer = pool_.AllocateAudioBuffer(bytes);
            if (!buffer) RaiseDeviceError(MMText::NoHeaderMemory);
            buffer->dwUser = 0;
            buffer->dwLoops = 0;
            buffer->lpNext = nullptr;
            StoreBufferFlags(buffer, 0);
            core_.Check(core_.Op("PrepareHeader"), core_.Service().Prepare(core_.Handle(), buffer));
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

// OnBufferFilled fires before the stop check, so it also fires for a buffer a stop then keeps from
// the device. That buffer is not counted and not queued.
void TMMWaveOut::queueBuffer(PWaveHdr buffer) {
    if (OnBufferFilled) OnBufferFilled(this, buffer);
    // queueLock_ spans the check and the write, so a stop cannot slip between them. It is not
    // lock_: a service may announce a done buffer with its own lock held (the playback layer does),
    // and the announcement takes lock_.
    std::lock_guard queueGuard(queueLock_);
    {
        std::lock_guard guard(lock_);
        if (stopRequested_) return;
        ++queued_; // before the write: its done notification may come at once
    }
    // Only the prepared bit is left, clearing done and in-queue from the previous pass, and the
    // length sent is the data loaded.
    StoreBufferFlags(buffer, WHDR_PREPARED);
    buffer->SubmittedLength = buffer->dwBytesRecorded;
    buffer->dwBufferLength = buffer->SubmittedLength;
    const MMRESULT result = core_.Service().Queue(core_.Handle(), buffer);
    // The count taken above is given back before the failure is reported.
    if (result != MMSYSERR_NOERROR) {
        {
            std::lock_guard guard(lock_);
            if (queued_ > 0) --queued_;
        }
        core_.ServiceError(core_.Op("Write"), result);
    }
    buffer->dwBytesRecorded = buffer->SubmittedLength;
}

// --- played buffers (delivering thread) ---

void TMMWaveOut::bufferPlayed(uint64_t generation) {
    struct Handled {
        std::atomic<int>& backlog;
        ~Handled() { backlog.fetch_sub(1); }
    } handled{backlog_};
    PWaveHdr buffer;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_) return; // thrown away by a reset or stop
        if (forwarded_ > 0) --forwarded_;
        if (!core_.started.load() || resetting_ || stopRequested_ || inUse_ == 0) return;
        ++processing_;
        // The device returns buffers in the order they were queued.
        buffer = buffers_[index_];
    }
    // A failure is held so that processing_ is still decremented and the stop decision still made;
    // it is rethrown at the end, and a throwing OnError is swallowed.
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
        std::lock_guard queueGuard(queueLock_);
        std::lock_guard guard(lock_);
        --processing_;
        // The stop is posted by the last handler to finish: when a stop waits, or when nothing is
        // queued or forwarded any more because the source ran dry. stopPosted_ allows a single
        // post, and stopRequested_ makes queueBuffer and DeviceDoneArrived drop anything after it.
        if (processing_ == 0 && (stopPending_ || (queued_ == 0 && forwarded_ == 0)) && !stopPosted_) {
            stopPosted_ = true;
            stopRequested_ = true;
            post = true;
        }
    }
    if (post) {
        // The source has ended (or a stop waits): hold the device and let the main thread stop it.
        const MMRESULT result = core_.Service().Pause(core_.Handle());
        dispatcher().Post(this, [this] { StopDevice(); });
        if (result != MMSYSERR_NOERROR && !failure) {
            try {
                core_.ServiceError(core_.Op("Pause"), result);
            } catch (...) {
                failure = std::current_exception();
                if (OnError) OnError(this);
            }
        }
    }
    // The dispatcher is woken after every handled message, whether or not a stop was posted.
    dispatcher().Wake();
    if (failure) std::rethrow_exception(failure);
}

// index_ moves round the buffers in use, for example from 2 to 0 with 3 in use. NextBuffer gives
// downstream the buffer that plays next. With a stop pending, neither the wrap nor a refill is
// handled.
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
    if (pending) return;
    // The wrap is announced when its buffer is heard, also when the source's end has been read
    // already (the last pass): otherwise that pass would never be reported.
    if (looping_.load() && buffer->LoopWrapped) {
        {
            std::lock_guard guard(lock_);
            // The absolute position of the wrap becomes the new zero for GetPosition.
            loopStart_ = offset_ + wraps_ * wrapSize_ + lastPosition_;
            buffer->LoopWrapped = 0;
        }
        TMMCustomWaveOutComponent::Looped(); // the looped walk
        if (OnLooping) OnLooping(this);
    }
    // Once upstream has reported its end, returned buffers are only pushed and no longer refilled;
    // when the last one is handled, bufferPlayed posts the stop.
    if (!moreBuffers_.load()) return;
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
        if (more && !pending) RaiseDeviceError("Error filling wave buffer");
        return;
    }
    moreBuffers_.store(more);
    if (!pending) queueBuffer(buffer);
}

// --- pause, restart, reset, stop ---

void TMMWaveOut::PauseDevice() {
    if (!DeviceOpen()) OpenDevice();
    if (!DeviceOpen() || core_.paused.load()) return;
    if (core_.started.load()) {
        MMRESULT result = core_.Service().Pause(core_.Handle());
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            core_.ServiceError(core_.Op("Pause"), result);
        }
        core_.paused.store(true);
        // When Driven is set, the device position is folded into offset_ before the reset zeroes
        // it, so GetPosition goes on from where playing stopped; RestartDevice then refills from
        // upstream.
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
            returnAllBuffers("Reset", true);
            returnedOnPause_ = true;
        }
    }
    core_.paused.store(true);
    TMMCustomWaveOutComponent::Paused(); // the pause walk
    if (OnPause) OnPause(this);
}

// resetting_ is set only when buffers are queued, so DeviceDoneArrived swallows their returns and
// ends the reset once the queue is empty. throwAway also drops forwarded returns by changing the
// generation. After the wait the counts are forced to zero whether or not every buffer came back,
// and index_ returns to buffers_[0] for the next fill.
void TMMWaveOut::returnAllBuffers(const char* operation, bool throwAway) {
    {
        std::lock_guard guard(lock_);
        resetting_ = queued_ > 0;
        if (throwAway) {
            ++generation_; // pending done messages are thrown away
            forwarded_ = 0;
        }
    }
    const MMRESULT result = core_.Service().Reset(core_.Handle());
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        core_.ServiceError(core_.Op(operation), result);
    }
    core_.WaitMain(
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

// Acts only when started and paused, so a pause asked for before the start is not undone here. If
// the pause gave every buffer back, the queue is refilled first; an empty refill means the source
// has ended, so the device is stopped instead of restarted.
void TMMWaveOut::RestartDevice() {
    if (!core_.started.load() || !core_.paused.load()) return;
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
            core_.paused.store(false);
            StopDevice();
            return;
        }
    }
    const MMRESULT result = core_.Service().Restart(core_.Handle());
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        core_.ServiceError(core_.Op("Restart"), result);
    }
    core_.paused.store(false);
    if (OnRestart) OnRestart(this);
}

// Does nothing when neither started nor paused, or while a reset is under way. The queued buffers
// are thrown away, the position starts again from zero, and the queue is refilled from upstream
// after the reset walk. Play resumes only if not paused, and an empty refill stops the device.
void TMMWaveOut::ResetDevice() {
    if (!core_.started.load() && !core_.paused.load()) return;
    {
        std::lock_guard guard(lock_);
        if (resetting_) return;
    }
    waitIdle();
    core_.Service().Pause(core_.Handle());
    returnAllBuffers("Reset", true);
    // Restart and pause again so the device starts from a clean state.
    core_.Service().Restart(core_.Handle());
    core_.Service().Pause(core_.Handle());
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
    if (!core_.paused.load()) {
        const MMRESULT result = core_.Service().Restart(core_.Handle());
        if (result != MMSYSERR_NOERROR) {
            if (OnError) OnError(this);
            core_.ServiceError(core_.Op("Restart"), result);
        }
    }
    if (queued == 0) StopDevice();
}

// stopRequested_ is set under both locks, so no queueBuffer can pass its check and queue
// afterwards. The Reset returns every queued buffer, and DeviceDoneArrived swallows those returns.
void TMMWaveOut::StopDevice() {
    if (!core_.started.load() && !core_.paused.load()) return;
    {
        std::lock_guard queueGuard(queueLock_);
        std::lock_guard guard(lock_);
        stopRequested_ = true;
        resetting_ = queued_ > 0;
        wraps_ = wrapSize_ = 0;
        ++generation_; // pending done messages are thrown away
        forwarded_ = 0;
    }
    const MMRESULT result = core_.Service().Reset(core_.Handle());
    if (result != MMSYSERR_NOERROR) {
        if (OnError) OnError(this);
        core_.ServiceError(core_.Op("Reset"), result);
    }
    const bool onMain = dispatcher().IsMainThread();
    {
        std::lock_guard guard(lock_);
        // The stop becomes pending when a handler is running, whose end posts the stop, or when
        // called off the main thread, where it is posted here. The posted StopDevice finds started
        // still set, nothing processing and the main thread, and so reaches completeStop.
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

// The flags are cleared first, so a repeated StopDevice returns and bufferPlayed ignores late
// returns. The stop waits for queued_ to reach 0 (WaitMain, 500) before the stop walk and before
// the buffers are freed. RemovePosts drops a duplicate stop message so it cannot reach a later
// run. A close asked for during the stop is carried out here, and only once, because exchange
// clears the request.
void TMMWaveOut::completeStop() {
    core_.started.store(false);
    core_.paused.store(false);
    core_.WaitMain(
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
    if (!core_.Destroying() && OnStop) OnStop(this);
    if (core_.closeRequested.exchange(false)) {
        core_.closing.store(false);
        CloseDevice();
    }
}
