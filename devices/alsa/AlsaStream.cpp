/*
 * Runs one PCM on its own service thread and carries caller requests to it through a mutex-guarded
 * mailbox. Open starts run, which opens and configures the PCM and reports through openResult_;
 * run then loops: drain the eventfd, take queued buffers, execute at most one pending command, let
 * the direction's service move audio, and sleep in wait. command posts a kind with a ticket and
 * waits on changed_ until answered_ reaches it, while callers_ lets one caller use the slot at a
 * time. fail keeps the first error and returns all buffers, after which execute answers by the
 * failed rules.
 */
#include "devices/alsa/AlsaStream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "devices/WaveBufferState.h"
#include "devices/pulse/PulseServerDevices.h"

AlsaStream::AlsaStream(WaveHandle handle, WaveDirection direction, std::string pcmName,
                       const WAVEFORMATEX& format, WaveCallback callback, void* instance)
    : format_(format), handle_(handle), direction_(direction), pcmName_(std::move(pcmName)),
      callback_(callback), instance_(instance) {}

// Unwatching comes first because the watch callback captures this.
AlsaStream::~AlsaStream() {
    PulseDeviceWatch::Unwatch(watchToken_);
    if (thread_.joinable()) {
        // Only reached when the owner gives up on an open stream (service destroyed while open).
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    // pcm_ is still set only when no Close succeeded; a successful Close closes it and clears it.
    if (pcm_) snd_pcm_close(pcm_);
    if (eventFd_ >= 0) ::close(eventFd_);
}

void AlsaStream::WatchServerDevice(bool sink, std::string name) {
    watchSink_ = sink;
    watchName_ = std::move(name);
}

MMRESULT AlsaStream::Open() {
    // Non-blocking, so the loop's drain read returns at once when nothing was written; writes add
    // to one counter, so several wakes collapse into one read.
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) return MMSYSERR_NOMEM;
    if (!watchName_.empty())
        watchToken_ = PulseDeviceWatch::Watch(watchSink_, watchName_, [this] {
            vanished_.store(true);
            wake();
        });
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return MMSYSERR_NOMEM;
    }
    std::unique_lock lock(mutex_);
    // Waits until run has tried the open; on failure run returns right after answering, so the
    // join below ends quickly.
    changed_.wait(lock, [this] { return openAnswered_; });
    const MMRESULT result = openResult_;
    lock.unlock();
    if (result != MMSYSERR_NOERROR) thread_.join();
    return result;
}

MMRESULT AlsaStream::Queue(WAVEHDR* buffer) {
    {
        std::lock_guard guard(mutex_);
        // Checked under the same mutex that Close's execute uses, so a buffer is not taken once
        // closed_ is set or after a failure.
        if (closed_) return MMSYSERR_INVALHANDLE;
        if (failure_) return AlsaResult(failure_);
        if (MMRESULT result = BeginQueuedBuffer(buffer, direction_); result != MMSYSERR_NOERROR)
            return result;
        incoming_.push_back(buffer);
    }
    wake();
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaStream::Close() {
    // Closing from a notification on the service thread would have the thread join itself, so it
    // is refused.
    if (std::this_thread::get_id() == threadId_.load()) return MMSYSERR_HANDLEBUSY;
    const MMRESULT result = command(Command::Close);
    // Success means execute found no buffer held and set stopping_, so the thread leaves its loop
    // and can be joined.
    if (result == MMSYSERR_NOERROR && thread_.joinable()) thread_.join();
    if (result == MMSYSERR_NOERROR) {
        PulseDeviceWatch::Unwatch(watchToken_);
        watchToken_ = 0;
    }
    return result;
}

MMRESULT AlsaStream::GetPosition(WavePosition& position) {
    return command(Command::Position, &position);
}

// On the service thread the command runs at once, after taking incoming buffers so it sees every
// buffer queued before it.
MMRESULT AlsaStream::command(Command kind, WavePosition* position) {
    if (std::this_thread::get_id() == threadId_.load()) {
        takeIncoming();
        return execute(kind, position);
    }
    std::lock_guard serial(callers_);
    std::unique_lock lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    // Example: if issued_ becomes 4 here, run sets answered_ to issued_ after executing, and the
    // wait ends once answered_ is at least 4. callers_ keeps a second caller from overwriting
    // pending_ before this one is answered.
    pending_ = kind;
    pendingPosition_ = position;
    const uint64_t ticket = ++issued_;
    lock.unlock();
    wake();
    lock.lock();
    changed_.wait(lock, [&] { return answered_ >= ticket; });
    return result_;
}

MMRESULT AlsaStream::execute(Command kind, WavePosition* position) {
    // Read once, so every case judges the same failure state.
    const bool failed = failure() != MMSYSERR_NOERROR;
    switch (kind) {
    case Command::None:
        return MMSYSERR_NOERROR;
    case Command::Start:
        return failed ? failure() : startCommand();
    // A failed stream moves nothing any more: stopping or pausing it succeeds, so its owner can
    // close it (every buffer came back when it failed).
    case Command::Stop:
        return failed ? MMSYSERR_NOERROR : stopCommand();
    case Command::Pause:
        return failed ? MMSYSERR_NOERROR : pauseCommand();
    case Command::Restart:
        return failed ? failure() : restartCommand();
    case Command::Reset:
        if (failed) {
            returnAll();
            return MMSYSERR_NOERROR;
        }
        return resetCommand();
    case Command::Position: {
        if (failed) return failure();
        const uint64_t frames = positionFrames();
        // Example: 1000 frames of 16-bit stereo report 4000 bytes; both units are cut to 32 bits.
        if (position->unit == WaveTimeUnit::Bytes)
            position->value = static_cast<uint32_t>(frames * shape_.frameBytes);
        else
            position->value = static_cast<uint32_t>(frames);
        return MMSYSERR_NOERROR;
    }
    case Command::Close: {
        std::lock_guard guard(mutex_);
        // Refused while any buffer is queued or held, so no buffer is left without its Done
        // notification.
        if (!incoming_.empty() || holdsBuffers()) return WAVERR_STILLPLAYING;
        closed_ = true;
        stopping_ = true;
        return MMSYSERR_NOERROR;
    }
    }
    return MMSYSERR_NOTSUPPORTED;
}

void AlsaStream::run() {
    threadId_.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), direction_ == WaveDirection::Out ? "AlsaWaveOut" : "AlsaWaveIn");
    // Audio threads run above normal; a refusal (no privileges) is fine.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);

    // The PCM is opened on the service thread, the only thread that ever touches it.
    MMRESULT result = OpenAlsaPcm(pcmName_, direction_, &pcm_);
    if (result == MMSYSERR_NOERROR) {
        result = ConfigureAlsaPcm(pcm_, direction_, &format_, shape_);
        if (result != MMSYSERR_NOERROR) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }
    // The Open notification comes before openAnswered_ is set, so it is delivered before Open
    // returns.
    if (result == MMSYSERR_NOERROR && callback_) callback_(handle_, WaveMessage::Open, instance_, nullptr);
    {
        std::lock_guard guard(mutex_);
        openResult_ = result;
        openAnswered_ = true;
        opened_ = result == MMSYSERR_NOERROR;
    }
    changed_.notify_all();
    if (result != MMSYSERR_NOERROR) return;

    while (true) {
        // Counts every turn, including those woken only by a timeout.
        wakeups_.fetch_add(1, std::memory_order_relaxed);
        uint64_t drained;
        (void)!::read(eventFd_, &drained, sizeof drained);
        // Buffers are taken before the command so a Close or Reset sees them.
        takeIncoming();
        Command kind;
        WavePosition* position;
        {
            std::lock_guard guard(mutex_);
            // answered_ < issued_ means a caller still waits; otherwise the turn only moves
            // buffers and audio.
            kind = answered_ < issued_ ? pending_ : Command::None;
            position = pendingPosition_;
        }
        if (kind != Command::None) {
            const MMRESULT answer = execute(kind, position);
            // The PCM is closed and the Close notification sent before the answer, so both are
            // done when Close returns.
            if (kind == Command::Close && answer == MMSYSERR_NOERROR) {
                snd_pcm_drop(pcm_);
                snd_pcm_close(pcm_);
                pcm_ = nullptr;
                if (callback_) callback_(handle_, WaveMessage::Close, instance_, nullptr);
            }
            {
                std::lock_guard guard(mutex_);
                result_ = answer;
                answered_ = issued_;
            }
            changed_.notify_all();
        }
        {
            std::lock_guard guard(mutex_);
            if (stopping_) break;
        }
        // exchange clears the flag, so one vanishing fails the stream once.
        if (vanished_.exchange(false)) fail(-ENODEV);
        if (failure() == MMSYSERR_NOERROR) service();
        wait();
    }
}

// accept runs outside the mutex, so the direction's code never holds mutex_ while it works.
void AlsaStream::takeIncoming() {
    std::deque<WAVEHDR*> taken;
    {
        std::lock_guard guard(mutex_);
        taken.swap(incoming_);
    }
    for (WAVEHDR* buffer : taken)
        accept(buffer);
}

void AlsaStream::wait() {
    fds_.clear();
    fds_.push_back({eventFd_, POLLIN, 0});
    // After a failure only the eventfd is watched, and with no timeout the thread sleeps until a
    // command or buffer wakes it.
    const bool onPcm = failure() == MMSYSERR_NOERROR && waitOnPcm();
    if (onPcm) {
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        if (count > 0) {
            fds_.resize(1 + count);
            snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, count);
        }
    }
    const int64_t timeout = failure() == MMSYSERR_NOERROR ? waitTimeoutNs() : -1;
    timespec ts{};
    if (timeout >= 0) {
        ts.tv_sec = timeout / 1000000000;
        ts.tv_nsec = timeout % 1000000000;
    }
    // The result is only used to clear PCM descriptors; an interrupted or failed poll just starts
    // the next turn.
    const int ready = ppoll(fds_.data(), fds_.size(), timeout >= 0 ? &ts : nullptr, nullptr);
    if (ready > 0 && fds_.size() > 1) {
        // Some plug-ins only clear their wake-up descriptor here.
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(pcm_, fds_.data() + 1, fds_.size() - 1, &revents);
    }
}

// Adds one to the eventfd counter; a failed write is ignored.
void AlsaStream::wake() {
    const uint64_t one = 1;
    (void)!::write(eventFd_, &one, sizeof one);
}

// The buffer's state is finished before the callback sees it.
void AlsaStream::notifyDone(WAVEHDR* buffer) {
    FinishQueuedBuffer(buffer);
    if (callback_) callback_(handle_, WaveMessage::Done, instance_, buffer);
}

// Only the first error is kept; returnAll runs outside the mutex because notifyDone calls back,
// and a callback may issue commands on this thread.
void AlsaStream::fail(int error) {
    {
        std::lock_guard guard(mutex_);
        if (failure_) return;
        failure_ = error;
    }
    returnAll();
}

// Maps the stored negative error to a result code through AlsaResult.
MMRESULT AlsaStream::failure() const {
    std::lock_guard guard(mutex_);
    return failure_ ? AlsaResult(failure_) : MMSYSERR_NOERROR;
}
