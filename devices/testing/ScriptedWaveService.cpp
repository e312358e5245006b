/*
 * A scripted, in-memory wave-audio service for tests. The test sets up devices, failures, error
 * texts and notification timing. Streams play or record against a microsecond clock that moves
 * only when AdvanceClock is called, or from a ticker thread in RealTime mode; in Instant mode,
 * queued buffers are processed as soon as they may move. All state sits under one mutex.
 * Notifications are queued in notes_ by due time and sequence and delivered by a notifier thread
 * with the lock released, while callers that must see one delivered wait on changed_ for its
 * sequence number.
 */
#include "devices/testing/ScriptedWaveService.h"

#include "devices/DeviceRecovery.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "devices/DeviceRecovery.h"
#include "devices/WaveBufferState.h"

namespace {

// Handles come from one process-wide counter, so they differ across service instances and a closed
// handle's number is never handed out again.
std::atomic<WaveHandle> nextHandle{0x5C000001};

// Index into devices_: 0 for input, 1 for every other direction.
int slot(WaveDirection direction) {
    return direction == WaveDirection::In ? 0 : 1;
}

// Each byte is the low 8 bits of its absolute offset in the capture stream; for example, offset
// 300 gives 44. Tests can therefore tell which bytes landed in which buffer and whether capture
// stayed continuous.
void defaultSource(uint8_t* data, size_t bytes, uint64_t offset) {
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(offset + i);
}

// Logged as the device id for per-handle calls, which carry no device.
constexpr TMMDeviceId NoDevice = -2;

} // namespace

// The notifier thread runs in every mode; the ticker runs only in RealTime mode.
ScriptedWaveService::ScriptedWaveService(ClockMode mode) : mode_(mode), source_(defaultSource) {
    notifier_ = std::thread([this] { runNotifier(); });
    if (mode_ == ClockMode::RealTime) ticker_ = std::thread([this] { runTicker(); });
}

// quit_ is set under the lock so each thread sees it after waking. Notes still pending at that
// point are not delivered.
ScriptedWaveService::~ScriptedWaveService() {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    notifier_.join();
}

// ---- setting up ------------------------------------------------------------------------------

void ScriptedWaveService::AddDevice(WaveDirection direction, Device device) {
    std::lock_guard guard(lock_);
    devices_[slot(direction)].push_back(std::move(device));
}

// Replaces any earlier failure for this operation. Since checkFailure only counts down positive
// counts, a times of zero or less makes every such call fail until ClearFailures.
void ScriptedWaveService::FailNext(Operation operation, MMRESULT code, int times) {
    std::lock_guard guard(lock_);
    failures_[operation] = {code, times};
}

void ScriptedWaveService::ClearFailures() {
    std::lock_guard guard(lock_);
    failures_.clear();
}

void ScriptedWaveService::SetErrorText(MMRESULT code, std::string text) {
    std::lock_guard guard(lock_);
    texts_[code] = std::move(text);
}

// Notes of a withheld kind are parked in withheldNotes_ instead of being queued, until
// ReleaseWithheld.
void ScriptedWaveService::Withhold(WaveMessage kind, bool withhold) {
    std::lock_guard guard(lock_);
    if (withhold)
        withheld_.insert(kind);
    else
        withheld_.erase(kind);
}

// A zero or negative delay means immediate delivery, because notify only delays positive counts.
void ScriptedWaveService::Delay(WaveMessage kind, std::chrono::milliseconds delay) {
    std::lock_guard guard(lock_);
    delays_[kind] = delay;
}

// Released notes become due now, keep their original order, and take fresh sequence numbers after
// everything already queued. Because they are counted as undelivered, a following WaitDelivered or
// AdvanceClock waits for them.
void ScriptedWaveService::ReleaseWithheld() {
    std::lock_guard guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (const Note& note : withheldNotes_) {
        const uint64_t seq = ++sequence_;
        notes_.emplace(Key{now, seq}, note);
        undelivered_.insert(seq);
    }
    withheldNotes_.clear();
    changed_.notify_all();
}

void ScriptedWaveService::SetCaptureSource(CaptureSource source) {
    std::lock_guard guard(lock_);
    // An empty source brings back the default byte pattern.
    source_ = source ? std::move(source) : CaptureSource(defaultSource);
}

void ScriptedWaveService::SetPositionStart(uint32_t samples) {
    std::lock_guard guard(lock_);
    // Added, in samples, to every stream's position in GetPosition.
    positionStart_ = samples;
}

void ScriptedWaveService::AnswerPositionIn(WaveTimeUnit unit) {
    std::lock_guard guard(lock_);
    // Overrides the unit the caller asks for in GetPosition from now on.
    answerSet_ = true;
    answerUnit_ = unit;
}

// ---- the clock -------------------------------------------------------------------------------

void ScriptedWaveService::AdvanceClock(std::chrono::microseconds step) {
    std::unique_lock lock(lock_);
    // A negative step moves the clock by zero. Afterwards the call waits for every immediate note
    // queued so far, including those advance just produced; delayed notes are not waited for.
    advance(static_cast<uint64_t>(std::max<int64_t>(step.count(), 0)));
    waitDelivered(lock, sequence_);
}

std::chrono::microseconds ScriptedWaveService::Now() const {
    std::lock_guard guard(lock_);
    return std::chrono::microseconds(clock_);
}

void ScriptedWaveService::WaitDelivered() {
    std::unique_lock lock(lock_);
    waitDelivered(lock, sequence_);
}

// undelivered_ is ordered, so once its smallest sequence exceeds upTo, everything up to upTo has
// been delivered. On the notifier thread the wait is skipped, since that thread is the one that
// would have to deliver.
void ScriptedWaveService::waitDelivered(std::unique_lock<std::mutex>& lock, uint64_t upTo) {
    if (onNotifier()) return;
    changed_.wait(lock, [&] { return undelivered_.empty() || *undelivered_.begin() > upTo; });
}

// Elapsed time becomes frames per stream, with the fraction carried in remainder. For example, at
// 44100 Hz each 1000 us step adds 44,100,000: that gives 44 frames and leaves 100,000. After ten
// such steps the carry reaches 1,000,000, so the tenth step yields 45 frames.
void ScriptedWaveService::advance(uint64_t micros) {
    clock_ += micros;
    for (auto& [handle, s] : streams_) {
        if (!s.open) continue;
        // Output moves only while unpaused with buffers queued, and input only while started. A
        // stream that is not moving drops its fraction, so idle time never turns into frames
        // later.
        const bool moving = s.direction == WaveDirection::Out ? !s.paused && !s.queue.empty() : s.started;
        if (!moving) {
            s.remainder = 0;
            continue;
        }
        s.remainder += micros * s.format.nSamplesPerSec;
        const uint64_t frames = s.remainder / 1000000;
        s.remainder %= 1000000;
        if (s.direction == WaveDirection::Out)
            playFor(s, frames);
        else
            recordFor(s, frames);
    }
}

// Each injected error is used up by the stream's next play or record step. Resume answers are
// appended to one shared list that all pending errors draw from. An unknown or closed handle is
// ignored.
void ScriptedWaveService::InjectDeviceError(WaveHandle handle, int error, std::vector<int> resumeAnswers) {
    std::lock_guard guard(lock_);
    if (Stream* s = stream(handle)) {
        s->injected.push_back(error);
        s->resumeAnswers.insert(s->resumeAnswers.end(), resumeAnswers.begin(), resumeAnswers.end());
    }
}

namespace {
// A scripted device's answers to resume.
class ScriptedResume : public RecoverableDevice {
public:
    // Keeps a reference to the stream's deque and pops each answer it gives out; once the list is
    // empty, Resume answers 0.
    explicit ScriptedResume(std::deque<int>& answers) : answers_(answers) {}
    int Resume() override {
        if (answers_.empty()) return 0;
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

private:
    std::deque<int>& answers_;
};
} // namespace

// Takes the front injected error and runs RecoverDevice with the scripted answers, copying xruns
// into and back out of an atomic. On Retry the step goes on. On Restart the step's frames are
// skipped: input still counts them in position and captured, so the source pattern continues past
// the gap, while output's position stands still. On Fail the stream is marked failed and every
// queued buffer is returned, so Queue, Start and Restart later answer MMSYSERR_ERROR.
bool ScriptedWaveService::survivesInjected(Stream& s, uint64_t frames) {
    if (s.injected.empty()) return true;
    const int error = s.injected.front();
    s.injected.pop_front();
    ScriptedResume device(s.resumeAnswers);
    std::atomic<uint64_t> xruns{s.xruns};
    const Recovery recovery = RecoverDevice(error, device, xruns, {100, std::chrono::milliseconds(1)});
    s.xruns = xruns.load();
    switch (recovery) {
    case Recovery::Retry:
        return true;
    case Recovery::Restart:
        if (s.direction == WaveDirection::In) {
            s.position += frames;
            s.captured += frames * std::max<unsigned>(s.format.nBlockAlign, 1); // lost
        }
        return false;
    case Recovery::Fail:
        s.failed = true;
        returnAll(s);
        return false;
    }
    // Reached only if recovery holds a value outside the three cases above.
    return false;
}

// Frames are taken from the queued buffers front to back, and their bytes are appended to played.
// For example, with 2-byte frames, 100-byte buffers and 70 frames, the first buffer takes 50 and
// finishes, and the second takes 20 and stays at the front. UINT64_MAX drains the whole queue.
void ScriptedWaveService::playFor(Stream& s, uint64_t frames) {
    if (!survivesInjected(s, frames)) return;
    const unsigned frameBytes = std::max<unsigned>(s.format.nBlockAlign, 1);
    while (!s.queue.empty()) {
        Entry& entry = s.queue.front();
        const uint64_t capacity = entry.buffer->dwBufferLength / frameBytes;
        const uint64_t take = std::min(frames, capacity - entry.frames);
        const uint8_t* data = entry.buffer->lpData + entry.frames * frameBytes;
        s.played.insert(s.played.end(), data, data + take * frameBytes);
        entry.frames += take;
        s.position += take;
        frames -= take;
        if (entry.frames < capacity) break;
        finish(s, false);
    }
    // The fraction is dropped once the queue runs dry.
    if (s.queue.empty()) s.remainder = 0; // idle time is not play time
}

void ScriptedWaveService::recordFor(Stream& s, uint64_t frames) {
    if (!survivesInjected(s, frames)) return;
    const unsigned frameBytes = std::max<unsigned>(s.format.nBlockAlign, 1);
    // Position counts every frame, even frames with no buffer to land in.
    s.position += frames;
    // The loop also runs with zero frames, so that front buffers too small for one frame (capacity
    // 0) still get finished, for example on Start in Instant mode.
    while (frames > 0 || (!s.queue.empty() && s.queue.front().buffer->dwBufferLength < frameBytes)) {
        if (s.queue.empty()) {
            // Dropped frames still advance captured, so the source's offset stays continuous.
            s.captured += frames * frameBytes; // nobody listens: dropped
            return;
        }
        Entry& entry = s.queue.front();
        const uint64_t capacity = entry.buffer->dwBufferLength / frameBytes;
        const uint64_t take = std::min(frames, capacity - entry.frames);
        // The source gets the absolute byte offset, so the generated data runs on across buffer
        // boundaries and dropped frames.
        source_(entry.buffer->lpData + entry.frames * frameBytes, take * frameBytes, s.captured);
        s.captured += take * frameBytes;
        entry.frames += take;
        frames -= take;
        if (entry.frames == capacity) finish(s, true);
    }
}

void ScriptedWaveService::finish(Stream& s, bool recordPartial) {
    // The entry is copied before the pop, since a reference to the front would dangle.
    Entry entry = s.queue.front();
    s.queue.pop_front();
    // Capture buffers report the bytes actually filled, which may be a partial buffer on Stop or
    // Reset; playback passes false and leaves the field alone.
    if (s.direction == WaveDirection::In && recordPartial)
        entry.buffer->dwBytesRecorded =
            static_cast<uint32_t>(entry.frames * std::max<unsigned>(s.format.nBlockAlign, 1));
    // The buffer is marked finished before its Done note is queued.
    FinishQueuedBuffer(entry.buffer);
    notify(s, WaveMessage::Done, entry.buffer);
}

// Returns the sequence after all the Done notes queued here, so the caller can wait for exactly
// those.
uint64_t ScriptedWaveService::returnAll(Stream& s) {
    while (!s.queue.empty())
        finish(s, true);
    return sequence_;
}

// ---- notifications ---------------------------------------------------------------------------

uint64_t ScriptedWaveService::notify(const Stream& s, WaveMessage kind, WAVEHDR* buffer) {
    // A stream with no callback gets no notes, and the function returns 0.
    if (!s.callback) return 0;
    const Note note{s.handle, kind, s.callback, s.instance, buffer};
    if (withheld_.count(kind)) {
        withheldNotes_.push_back(note);
        return 0;
    }
    auto due = std::chrono::steady_clock::now();
    const auto delay = delays_.find(kind);
    // Delayed notes go into notes_ but not into undelivered_, and the function returns 0 for them,
    // so no wait ever blocks on a delayed note.
    const bool delayed = delay != delays_.end() && delay->second.count() > 0;
    if (delayed) due += delay->second;
    const uint64_t seq = ++sequence_;
    // Ordering by (due, sequence) delivers notes with the same due time in the order they were
    // queued.
    notes_.emplace(Key{due, seq}, note);
    if (!delayed) undelivered_.insert(seq);
    changed_.notify_all();
    return delayed ? 0 : seq;
}

// Lets waits return at once, and makes Close refuse with HANDLEBUSY, when called from inside a
// callback.
bool ScriptedWaveService::onNotifier() const {
    return std::this_thread::get_id() == notifier_.get_id();
}

// The thread sleeps until notes exist or the earliest one is due, then delivers one note at a time
// in key order. The callback runs with the lock released, so it may call back into the service.
// Only after the callback returns is its sequence cleared from undelivered_ and are waiters woken.
void ScriptedWaveService::runNotifier() {
    pthread_setname_np(pthread_self(), "ScriptedWave");
    std::unique_lock lock(lock_);
    while (true) {
        if (quit_) return;
        if (notes_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = notes_.begin();
        if (first->first.first > std::chrono::steady_clock::now()) {
            changed_.wait_until(lock, first->first.first);
            continue;
        }
        const uint64_t seq = first->first.second;
        const Note note = first->second;
        notes_.erase(first);
        lock.unlock();
        note.callback(note.handle, note.kind, note.instance, note.buffer);
        lock.lock();
        undelivered_.erase(seq);
        changed_.notify_all();
    }
}

// The thread wakes about every millisecond, or earlier when changed_ is signalled, and advances by
// the real steady_clock time since its last step, so early wakeups neither lose nor double-count
// time.
void ScriptedWaveService::runTicker() {
    pthread_setname_np(pthread_self(), "ScriptedClock");
    auto last = std::chrono::steady_clock::now();
    std::unique_lock lock(lock_);
    while (!quit_) {
        changed_.wait_for(lock, std::chrono::milliseconds(1));
        const auto now = std::chrono::steady_clock::now();
        advance(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()));
        last = now;
    }
}

// ---- looking on ------------------------------------------------------------------------------

std::vector<ScriptedWaveService::Call> ScriptedWaveService::Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

void ScriptedWaveService::ClearCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

std::vector<uint8_t> ScriptedWaveService::Played(WaveHandle handle) const {
    std::lock_guard guard(lock_);
    // Looks in streams_ directly instead of using stream(), so a stream's played bytes can still
    // be read after Close.
    auto found = streams_.find(handle);
    return found == streams_.end() ? std::vector<uint8_t>() : found->second.played;
}

int ScriptedWaveService::QueuedCount(WaveHandle handle) const {
    std::lock_guard guard(lock_);
    const Stream* s = stream(handle);
    return s ? static_cast<int>(s->queue.size()) : 0;
}

bool ScriptedWaveService::IsOpen(WaveHandle handle) const {
    std::lock_guard guard(lock_);
    return stream(handle) != nullptr;
}

bool ScriptedWaveService::IsPaused(WaveHandle handle) const {
    std::lock_guard guard(lock_);
    const Stream* s = stream(handle);
    return s && s->paused;
}

bool ScriptedWaveService::IsStarted(WaveHandle handle) const {
    std::lock_guard guard(lock_);
    const Stream* s = stream(handle);
    return s && s->started;
}

WaveHandle ScriptedWaveService::LastHandle() const {
    std::lock_guard guard(lock_);
    return lastHandle_;
}

// Closed streams stay in streams_ with open false, so they are filtered out here.
int ScriptedWaveService::OpenHandleCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return s.second.open; }));
}

int ScriptedWaveService::WithheldCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(withheldNotes_.size());
}

// ---- the service -----------------------------------------------------------------------------

MMRESULT ScriptedWaveService::checkFailure(Operation operation) {
    auto found = failures_.find(operation);
    if (found == failures_.end()) return MMSYSERR_NOERROR;
    const MMRESULT code = found->second.first;
    // With times 2, the first call leaves a count of 1 and the second erases the entry; both calls
    // fail.
    if (found->second.second > 0 && --found->second.second == 0) failures_.erase(found);
    return code;
}

void ScriptedWaveService::log(Operation operation, WaveDirection direction, TMMDeviceId device,
                              WaveHandle handle, uint32_t flags, WAVEHDR* buffer, MMRESULT result) {
    calls_.push_back({operation, direction, device, handle, flags, buffer, result});
}

// MapperId picks the first device of that direction. Any other negative or out-of-range id gives
// null, as does a direction with no devices, even for the mapper.
const ScriptedWaveService::Device* ScriptedWaveService::device(WaveDirection direction,
                                                               TMMDeviceId id) const {
    const auto& list = devices_[slot(direction)];
    if (list.empty()) return nullptr;
    if (id == MapperId) return &list.front();
    if (id < 0 || id >= static_cast<TMMDeviceId>(list.size())) return nullptr;
    return &list[static_cast<size_t>(id)];
}

// Closed streams look absent here, so every per-handle call answers MMSYSERR_INVALHANDLE for them.
ScriptedWaveService::Stream* ScriptedWaveService::stream(WaveHandle handle) {
    auto found = streams_.find(handle);
    return found != streams_.end() && found->second.open ? &found->second : nullptr;
}

const ScriptedWaveService::Stream* ScriptedWaveService::stream(WaveHandle handle) const {
    auto found = streams_.find(handle);
    return found != streams_.end() && found->second.open ? &found->second : nullptr;
}

int ScriptedWaveService::DeviceCount(WaveDirection direction) {
    std::lock_guard guard(lock_);
    return static_cast<int>(devices_[slot(direction)].size());
}

MMRESULT ScriptedWaveService::GetCaps(WaveDirection direction, TMMDeviceId id, WaveDeviceCaps& caps) {
    std::lock_guard guard(lock_);
    // An injected failure is checked before the device lookup, and every outcome is logged.
    MMRESULT result = checkFailure(Operation::Caps);
    if (result == MMSYSERR_NOERROR) {
        if (const Device* d = device(direction, id)) {
            caps.productName = d->name;
            caps.driverVersion = d->driverVersion;
            caps.formats = d->formats;
        } else {
            result = MMSYSERR_BADDEVICEID;
        }
    }
    log(Operation::Caps, direction, id, NoWaveHandle, 0, nullptr, result);
    return result;
}

MMRESULT ScriptedWaveService::QueryFormat(WaveDirection direction, TMMDeviceId id,
                                          const WAVEFORMATEX* format) {
    std::lock_guard guard(lock_);
    MMRESULT result = checkFailure(Operation::QueryFormat);
    if (result == MMSYSERR_NOERROR) {
        // A device's own accepts predicate takes the place of the generic PCM check; a null format
        // gives WAVERR_BADFORMAT.
        const Device* d = device(direction, id);
        if (!d)
            result = MMSYSERR_BADDEVICEID;
        else if (!format || !(d->accepts ? d->accepts(*format) : PcmFormatSupported(format)))
            result = WAVERR_BADFORMAT;
    }
    log(Operation::QueryFormat, direction, id, NoWaveHandle, 0, nullptr, result);
    return result;
}

MMRESULT ScriptedWaveService::Open(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format,
                                   WaveCallback callback, void* instance, uint32_t flags,
                                   WaveHandle& handle) {
    std::unique_lock lock(lock_);
    // The handle stays NoWaveHandle on every failure.
    handle = NoWaveHandle;
    MMRESULT result = checkFailure(Operation::Open);
    if (result == MMSYSERR_NOERROR) {
        const Device* d = device(direction, id);
        if (!d)
            result = MMSYSERR_BADDEVICEID;
        else if (!format || !(d->accepts ? d->accepts(*format) : PcmFormatSupported(format)))
            result = WAVERR_BADFORMAT;
    }
    if (result != MMSYSERR_NOERROR) {
        log(Operation::Open, direction, id, NoWaveHandle, flags, nullptr, result);
        return result;
    }
    // The stream exists only after all checks have passed.
    const WaveHandle opened = nextHandle.fetch_add(1);
    Stream& s = streams_[opened];
    s.handle = opened;
    s.direction = direction;
    s.format = *format;
    s.callback = callback;
    s.instance = instance;
    lastHandle_ = opened;
    handle = opened;
    log(Operation::Open, direction, id, opened, flags, nullptr, result);
    // Open returns only after its Open note has been delivered, unless that note is withheld or
    // delayed, there is no callback, or Open is running on the notifier thread.
    const uint64_t seq = notify(s, WaveMessage::Open, nullptr);
    if (seq) waitDelivered(lock, seq);
    return result;
}

MMRESULT ScriptedWaveService::Prepare(WaveHandle handle, WAVEHDR* buffer) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    // An injected failure wins even for a bad handle. An unknown handle is logged with Out as its
    // direction.
    MMRESULT result = checkFailure(Operation::Prepare);
    if (result == MMSYSERR_NOERROR) result = s ? PrepareBuffer(buffer) : MMSYSERR_INVALHANDLE;
    log(Operation::Prepare, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, buffer, result);
    return result;
}

MMRESULT ScriptedWaveService::Unprepare(WaveHandle handle, WAVEHDR* buffer) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Unprepare);
    if (result == MMSYSERR_NOERROR) result = s ? UnprepareBuffer(buffer) : MMSYSERR_INVALHANDLE;
    log(Operation::Unprepare, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, buffer, result);
    return result;
}

MMRESULT ScriptedWaveService::Queue(WaveHandle handle, WAVEHDR* buffer) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Queue);
    // A stream failed by recovery takes no new buffers.
    if (result == MMSYSERR_NOERROR && s && s->failed) result = MMSYSERR_ERROR;
    if (result == MMSYSERR_NOERROR)
        result = s ? BeginQueuedBuffer(buffer, s->direction) : MMSYSERR_INVALHANDLE;
    log(Operation::Queue, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, buffer, result);
    if (result != MMSYSERR_NOERROR) return result;
    s->queue.push_back({buffer, 0});
    // In Instant mode, output plays the whole queue at once unless paused, and started input
    // records the new buffer's worth of frames.
    if (mode_ == ClockMode::Instant) {
        if (s->direction == WaveDirection::Out && !s->paused)
            playFor(*s, UINT64_MAX);
        else if (s->direction == WaveDirection::In && s->started)
            recordFor(*s, buffer->dwBufferLength / std::max<unsigned>(s->format.nBlockAlign, 1));
    }
    return result;
}

// Only input streams support Start.
MMRESULT ScriptedWaveService::Start(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Start);
    if (result == MMSYSERR_NOERROR) {
        if (!s)
            result = MMSYSERR_INVALHANDLE;
        else if (s->direction != WaveDirection::In)
            result = MMSYSERR_NOTSUPPORTED;
        else if (s->failed)
            result = MMSYSERR_ERROR;
        else
            s->started = true;
    }
    log(Operation::Start, s ? s->direction : WaveDirection::In, NoDevice, handle, 0, nullptr, result);
    // In Instant mode, every queued capture buffer is filled and finished at once.
    if (result == MMSYSERR_NOERROR && mode_ == ClockMode::Instant) {
        uint64_t frames = 0;
        for (const Entry& entry : s->queue)
            frames += entry.buffer->dwBufferLength / std::max<unsigned>(s->format.nBlockAlign, 1);
        recordFor(*s, frames);
    }
    return result;
}

MMRESULT ScriptedWaveService::Stop(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Stop);
    if (result == MMSYSERR_NOERROR) {
        if (!s)
            result = MMSYSERR_INVALHANDLE;
        else if (s->direction != WaveDirection::In)
            result = MMSYSERR_NOTSUPPORTED;
        else {
            // Clearing the fraction keeps stopped time from turning into frames. A partly filled
            // front buffer is returned with its bytes so far, while untouched buffers stay queued.
            s->started = false;
            s->remainder = 0;
            if (!s->queue.empty() && s->queue.front().frames > 0) finish(*s, true);
        }
    }
    log(Operation::Stop, s ? s->direction : WaveDirection::In, NoDevice, handle, 0, nullptr, result);
    return result;
}

// Only output streams support Pause; advance treats a paused stream as not moving.
MMRESULT ScriptedWaveService::Pause(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Pause);
    if (result == MMSYSERR_NOERROR) {
        if (!s)
            result = MMSYSERR_INVALHANDLE;
        else if (s->direction != WaveDirection::Out)
            result = MMSYSERR_NOTSUPPORTED;
        else
            s->paused = true;
    }
    log(Operation::Pause, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, nullptr, result);
    return result;
}

MMRESULT ScriptedWaveService::Restart(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Restart);
    if (result == MMSYSERR_NOERROR) {
        if (!s)
            result = MMSYSERR_INVALHANDLE;
        else if (s->direction != WaveDirection::Out)
            result = MMSYSERR_NOTSUPPORTED;
        else if (s->failed)
            result = MMSYSERR_ERROR;
        else
            s->paused = false;
    }
    log(Operation::Restart, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, nullptr, result);
    // In Instant mode, unpausing plays the whole queue at once.
    if (result == MMSYSERR_NOERROR && mode_ == ClockMode::Instant) playFor(*s, UINT64_MAX);
    return result;
}

// Works for either direction. It returns every queued buffer (capture ones with the bytes recorded
// so far), zeroes the position, and waits until those Done notes are delivered. An output stream's
// pause state is left unchanged.
MMRESULT ScriptedWaveService::Reset(WaveHandle handle) {
    std::unique_lock lock(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Reset);
    if (result == MMSYSERR_NOERROR && !s) result = MMSYSERR_INVALHANDLE;
    log(Operation::Reset, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, nullptr, result);
    if (result != MMSYSERR_NOERROR) return result;
    s->started = false;
    s->remainder = 0;
    const uint64_t upTo = returnAll(*s);
    s->position = 0;
    waitDelivered(lock, upTo);
    return result;
}

// Close refuses with MMSYSERR_HANDLEBUSY on the notifier thread and with WAVERR_STILLPLAYING while
// buffers are queued. On success the stream is only marked closed, so Played can still read it.
MMRESULT ScriptedWaveService::Close(WaveHandle handle) {
    std::unique_lock lock(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Close);
    if (result == MMSYSERR_NOERROR) {
        if (!s)
            result = MMSYSERR_INVALHANDLE;
        else if (onNotifier())
            result = MMSYSERR_HANDLEBUSY;
        else if (!s->queue.empty())
            result = WAVERR_STILLPLAYING;
    }
    log(Operation::Close, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, nullptr, result);
    if (result != MMSYSERR_NOERROR) return result;
    s->open = false;
    const uint64_t seq = notify(*s, WaveMessage::Close, nullptr);
    if (seq) waitDelivered(lock, seq);
    return result;
}

MMRESULT ScriptedWaveService::GetPosition(WaveHandle handle, WavePosition& position) {
    std::lock_guard guard(lock_);
    Stream* s = stream(handle);
    MMRESULT result = checkFailure(Operation::Position);
    if (result == MMSYSERR_NOERROR && !s) result = MMSYSERR_INVALHANDLE;
    log(Operation::Position, s ? s->direction : WaveDirection::Out, NoDevice, handle, 0, nullptr, result);
    if (result != MMSYSERR_NOERROR) return result;
    // Position is frames moved since open or Reset, including capture frames that were dropped,
    // plus positionStart_. The Bytes unit multiplies by nBlockAlign: for example, 1000 frames at 4
    // bytes per block gives 4000. The result is truncated to 32 bits.
    const uint64_t samples = s->position + positionStart_;
    const WaveTimeUnit unit = answerSet_ ? answerUnit_ : position.unit;
    position.unit = unit;
    position.value =
        static_cast<uint32_t>(unit == WaveTimeUnit::Bytes ? samples * s->format.nBlockAlign : samples);
    return result;
}

// Unlike most calls, this has no injected failure and is not logged.
MMRESULT ScriptedWaveService::GetXruns(WaveHandle handle, uint64_t& count) {
    std::lock_guard guard(lock_);
    const Stream* s = stream(handle);
    count = s ? s->xruns : 0;
    return s ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT ScriptedWaveService::ErrorText(MMRESULT code, std::string& text) {
    std::lock_guard guard(lock_);
    MMRESULT result = checkFailure(Operation::ErrorText);
    if (result == MMSYSERR_NOERROR) {
        // A text set with SetErrorText takes precedence over the standard text; a code with
        // neither gives MMSYSERR_BADERRNUM.
        if (auto found = texts_.find(code); found != texts_.end())
            text = found->second;
        else if (const char* standard = StandardWaveErrorText(code))
            text = standard;
        else
            result = MMSYSERR_BADERRNUM;
    }
    log(Operation::ErrorText, WaveDirection::Out, NoDevice, NoWaveHandle, 0, nullptr, result);
    return result;
}
