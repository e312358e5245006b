/*
 * Passes audio on unchanged while copying the latest chunk of it into a display buffer, converted
 * to PCM when a registered conversion accepts a compressed stream, and feeds that chunk to linked
 * displays window by window. Display slots are grouped into units, each with its own read offset
 * into the chunk, a due flag and a refresh count. Capture rewinds every linked unit to offset 0,
 * and each refresh shows the next window a unit is due for. Refreshes come from the connector's
 * timer, from the shared message-paced loop on the main thread, from Capture itself when not
 * RealTime, or from Trigger. lock_ guards slots, units, buffer and formats, and every display call
 * is made under it.
 */
#include "stream/MMConnector.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "stream/MMErrors.h"
#include "stream/MMHiTimer.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// Steady time, so intervals measured from captureTime_ do not jump when the wall clock is set.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isSpectrumSlot(int slot) {
    return slot >= dsSpectrum1 && slot <= dsSpectrum4;
}

// The factory lives on the heap and is never deleted, so it stays usable during static
// destruction.
std::mutex conversionFactoryLock;
ConnectorConversionFactory& conversionFactory() {
    static auto* factory = new ConnectorConversionFactory();
    return *factory;
}

} // namespace

// --- the conversion hook ---

void SetConnectorConversionFactory(ConnectorConversionFactory factory) {
    std::lock_guard guard(conversionFactoryLock);
    conversionFactory() = std::move(factory);
}

std::unique_ptr<ConnectorConversion> CreateConnectorConversion(const WAVEFORMATEX* source,
                                                               int32_t chunkBytes) {
    ConnectorConversionFactory factory;
    {
        std::lock_guard guard(conversionFactoryLock);
        // The factory is copied under the lock and called outside it, so installing a new factory
        // never waits for a conversion being built.
        factory = conversionFactory();
    }
    if (!factory || !source) return nullptr;
    return factory(source, chunkBytes);
}

// --- the display side of a link ---

ConnectorDisplay::~ConnectorDisplay() {
    DetachFromConnectors();
}

void ConnectorDisplay::DetachFromConnectors() {
    std::vector<TMMConnector*> connectors;
    {
        std::lock_guard guard(linksLock_);
        // The list is swapped out under linksLock_ and the connectors are called outside it.
        // SetDisplay calls linkedTo and unlinkedFrom while holding the connector's lock_, so
        // taking lock_ in displayDestroyed while holding linksLock_ would reverse that order.
        connectors.swap(connectors_);
    }
    for (auto* c : connectors)
        c->displayDestroyed(this);
}

void ConnectorDisplay::linkedTo(TMMConnector* connector) {
    std::lock_guard guard(linksLock_);
    // A display held in several slots of one connector is listed once.
    if (std::find(connectors_.begin(), connectors_.end(), connector) == connectors_.end())
        connectors_.push_back(connector);
}

void ConnectorDisplay::unlinkedFrom(TMMConnector* connector) {
    std::lock_guard guard(linksLock_);
    std::erase(connectors_, connector);
}

// --- the trigger search ---

int32_t ConnectorTriggerSearch(const WAVEFORMATEX* format, const uint8_t* data, int32_t bytes,
                               TMMTriggerMode mode, int32_t level) {
    if (mode == tmNone || !format || !data || bytes <= 0) return -1;
    const bool eightBit = format->wBitsPerSample == 8;
    const int sampleBytes = eightBit ? 1 : 2;
    const int channels = format->nChannels == 2 ? 2 : 1;
    const int frame = sampleBytes * channels;
    const int32_t frames = bytes / frame;
    // Falling flanks mirror the level: level 30 looks for a fall through -30 %.
    const int32_t signedLevel = mode == tmUpFlank ? level : -level;
    // 8-bit samples are unsigned around 128, so level 50 gives 128 + 63 = 191 (63.5 truncated).
    // 16-bit samples use 327 per percent, so level 50 gives 16350.
    const int32_t threshold =
        eightBit ? 128 + static_cast<int32_t>(signedLevel * 127 / 100.0) : signedLevel * 327;
    auto sample = [&](int32_t f, int ch) -> int32_t {
        const uint8_t* p = data + static_cast<size_t>(f) * frame + ch * sampleBytes;
        if (eightBit) return *p;
        int16_t s;
        // memcpy reads the 16-bit sample whatever the alignment of data.
        std::memcpy(&s, p, 2);
        return s;
    };
    // The last frame is never reached: a crossing into it is not reported.
    for (int32_t f = 0; f + 2 < frames; ++f) {
        for (int ch = 0; ch < channels; ++ch) {
            const int32_t a = sample(f, ch);
            const int32_t b = sample(f + 1, ch);
            const bool crossed =
                mode == tmUpFlank ? (a < threshold && b >= threshold) : (a > threshold && b <= threshold);
            // The result is the byte offset of the frame past the crossing, frame-aligned and at
            // least one frame: a 16-bit stereo crossing between frames 3 and 4 returns 16.
            if (crossed) return (f + 1) * frame;
        }
    }
    return -1;
}

// --- the process-wide state and the message-paced refresh loop ---
//
// Everything here belongs to the main thread. A cycle lets the event loop run (5001 - highest
// Speed) rounds, refreshes every member, then waits PauseMs on a timer while the application
// keeps running; that wait is the first round of the next cycle, and further rounds requeue the
// cycle behind whatever is pending. With EnterIdle the next cycle waits one more round. The pause
// is about one frame of the screen: a shorter one only wakes the main thread to draw what no one
// sees; each cycle shows every window that has become due since the last one.

struct ConnectorLoop {
    static constexpr int PauseMs = 15;
    // Every live connector, added by its constructor; only their speeds matter to the loop.
    std::vector<TMMConnector*> all;
    std::vector<TMMConnector*> members;
    bool enterIdle = false;
    // Stays true from the start of a cycle through its pause, so a join during either does not
    // start a second cycle.
    bool scheduled = false;
    int roundsLeft = 0;
    QTimer* pause = nullptr; // made on first use, on the main thread; never freed

    static ConnectorLoop& Instance() {
        // Never deleted, so lambdas posted to the event loop and the timer's handler always find
        // it.
        static auto* loop = new ConnectorLoop();
        return *loop;
    }

    int highestSpeed() const {
        int speed = 1;
        for (auto* c : all)
            speed = std::max(speed, c->Speed());
        return speed;
    }

    bool isMember(TMMConnector* c) const {
        return std::find(members.begin(), members.end(), c) != members.end();
    }

    void join(TMMConnector* c) {
        if (!isMember(c)) members.push_back(c);
        schedule(false);
    }

    void leave(TMMConnector* c) { std::erase(members, c); }

    static void post() {
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { Instance().step(); }, Qt::QueuedConnection);
    }

    // `afterPause`: the event loop has just run for the 1 ms pause, which counts as one round.
    void schedule(bool afterPause) {
        if (scheduled || members.empty() || !QCoreApplication::instance()) return;
        scheduled = true;
        // Speed 1 gives 5000 rounds. Speed 5000 gives 1 round, or 0 right after a pause, and then
        // the refresh runs at once.
        roundsLeft = 5001 - highestSpeed() - (afterPause ? 1 : 0);
        if (roundsLeft <= 0)
            refresh();
        else
            post();
    }

    void step() {
        // If every member left while waiting, the cycle ends early through refresh, which clears
        // scheduled.
        if (--roundsLeft > 0 && !members.empty()) {
            post();
            return;
        }
        refresh();
    }

    void refresh() {
        auto* app = QCoreApplication::instance();
        if (members.empty() || !app || QCoreApplication::closingDown()) {
            scheduled = false;
            return;
        }
        // Refreshing runs displays and OnTrigger, which may make connectors leave; iterating a
        // copy and rechecking membership skips those that left.
        const auto snapshot = members;
        for (auto* c : snapshot)
            if (isMember(c) && c->IsRunning() && c->IsTriggering() && c->Enabled()) c->refresh(true);
        if (!pause) {
            pause = new QTimer();
            pause->setSingleShot(true);
            pause->setTimerType(Qt::PreciseTimer);
            pause->setInterval(PauseMs);
            QObject::connect(pause, &QTimer::timeout, [] {
                auto& loop = Instance();
                loop.scheduled = false;
                // With EnterIdle the next cycle is queued behind pending events, costing one extra
                // round.
                if (!loop.enterIdle) {
                    loop.schedule(true);
                    return;
                }
                if (auto* a = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        a, [] { Instance().schedule(false); }, Qt::QueuedConnection);
            });
        }
        // The single-shot pause restarts each cycle; scheduled stays true meanwhile and is cleared
        // by the pause's handler.
        pause->start();
    }
};

bool TMMConnector::EnterIdle() {
    return ConnectorLoop::Instance().enterIdle;
}
void TMMConnector::SetEnterIdle(bool value) {
    ConnectorLoop::Instance().enterIdle = value;
}

// --- the connector ---

TMMConnector::TMMConnector() : timer_(std::make_unique<TMMHiTimer>()) {
    // Each unit covers consecutive slots from its first one and shares one read offset; only the
    // oscilloscope unit searches for a trigger.
    units_[0] = {dsLevel1, 2, false};
    units_[1] = {dsMeter1, 2, false};
    units_[2] = {dsOscope1, 2, true};
    units_[3] = {dsLight1, 2, false};
    units_[4] = {dsSpectrum1, 4, false};
    units_[5] = {dsSpectrogram1, 1, false};
    units_[6] = {dsSpectrogram2, 1, false};
    // The timer stays off until startedMessage enables it for the timer trigger method; each tick
    // calls Trigger.
    timer_->SetEnabled(false);
    timer_->SetInterval(20);
    timer_->SetCallBackMode(cmWindow);
    timer_->SetOnTimer([this](TMMComponent*) { Trigger(); });
    ConnectorLoop::Instance().all.push_back(this);
}

TMMConnector::~TMMConnector() {
    state_ |= csDestroying;
    // Stopped leaves the loop and drops the pause ticks. Resetting the timer and removing posts
    // then keep any timer callback or queued message from reaching this object once it is gone.
    Stopped();
    leaveRefreshLoop();
    unregisterPauseTicks();
    timer_.reset();
    MainThreadDispatcher::Instance().RemovePosts(this);
    std::vector<ConnectorDisplay*> displays;
    {
        // Slots are emptied under lock_, so no refresh can reach a display afterwards; each
        // distinct display then drops this connector from its list.
        std::lock_guard guard(lock_);
        displays = linkedDisplays();
        slots_.fill(nullptr);
    }
    for (auto* d : displays)
        d->unlinkedFrom(this);
    std::erase(ConnectorLoop::Instance().all, this);
}

int TMMConnector::unitOf(int slot) const {
    // This depends on slot values ascending by kind: dsLevel1 and dsLevel2 map to 0, dsMeter1 and
    // dsMeter2 to 1, and a slot past dsSpectrum4 is unit 5 only when it is dsSpectrogram1.
    if (slot <= dsLevel2) return 0;
    if (slot <= dsMeter2) return 1;
    if (slot <= dsOscope2) return 2;
    if (slot <= dsLight2) return 3;
    if (slot <= dsSpectrum4) return 4;
    return slot == dsSpectrogram1 ? 5 : 6;
}

std::vector<ConnectorDisplay*> TMMConnector::linkedDisplays() const {
    std::vector<ConnectorDisplay*> list;
    for (auto* d : slots_)
        if (d && std::find(list.begin(), list.end(), d) == list.end()) list.push_back(d);
    return list;
}

ConnectorDisplay* TMMConnector::Display(TMMDisplaySlot slot) const {
    std::lock_guard guard(lock_);
    // at() throws std::out_of_range for a slot outside the array.
    return slots_.at(slot);
}

void TMMConnector::SetDisplay(TMMDisplaySlot slot, ConnectorDisplay* display) {
    ConnectorDisplay* old;
    {
        std::lock_guard guard(lock_);
        old = slots_.at(slot);
        if (display == old) return;
        // Within a pair the same display is never shown twice; the spectrum slots only refuse
        // what they already hold.
        if (display && !isSpectrumSlot(slot) && slots_[slot ^ 1] == display) return;
        slots_[slot] = display;
        // The unit shows nothing on its new set of displays until the next capture or pause tick.
        units_[unitOf(slot)].hasData = false;
        // The old display is unlinked only when no other slot still holds it.
        if (old && std::find(slots_.begin(), slots_.end(), old) == slots_.end()) old->unlinkedFrom(this);
        if (display) display->linkedTo(this);
    }
    // Called only after lock_ is released, since it takes lock_ itself.
    giveDisplaysFormat();
}

void TMMConnector::displayDestroyed(ConnectorDisplay* display) {
    // Taking lock_ makes this wait for any refresh in progress, so once it returns no refresh of
    // this display is running.
    std::lock_guard guard(lock_);
    for (auto& s : slots_)
        if (s == display) s = nullptr;
}

int TMMConnector::RefreshCount(TMMDisplaySlot slot) const {
    std::lock_guard guard(lock_);
    return units_[unitOf(slot)].refreshCount;
}

const WAVEFORMATEX* TMMConnector::currentDisplayFormat() const {
    // Callers hold lock_. While running, only a format displays can read is given; otherwise any
    // PCM stream format is.
    if (running_.load()) return displayFormat_.get();
    const WAVEFORMATEX* format = GetPWaveFormat();
    return format && format->wFormatTag == WAVE_FORMAT_PCM ? format : nullptr;
}

WaveFormatPtr TMMConnector::DisplayFormatCopy() const {
    std::lock_guard guard(lock_);
    return CopyWaveFormat(currentDisplayFormat());
}

void TMMConnector::giveDisplaysFormat() {
    std::lock_guard guard(lock_);
    const WAVEFORMATEX* format = currentDisplayFormat();
    if (!format) return;
    for (auto* d : linkedDisplays())
        d->SetDisplayFormat(format);
}

void TMMConnector::resetAllDisplays() {
    std::lock_guard guard(lock_);
    for (auto* d : linkedDisplays())
        d->ResetDisplay();
}

void TMMConnector::SetEnabled(bool value) {
    if (value == enabled_.load()) return;
    enabled_.store(value);
    // Disabling leaves the loop, stops the timer and clears the displays; enabling while running
    // re-arms through startedMessage on the main thread.
    if (!value) {
        leaveRefreshLoop();
        resetAllDisplays();
    } else if (running_.load() && realTime_.load()) {
        MainThreadDispatcher::Instance().Post(this, [this] { startedMessage(); });
    }
}

void TMMConnector::SetAutoTrigger(bool value) {
    if (value == autoTrigger_.load()) return;
    autoTrigger_.store(value);
    // Leaving first means a re-arm never leaves both the timer and the loop driving this
    // connector.
    leaveRefreshLoop();
    if (value && running_.load() && enabled_.load() && realTime_.load())
        MainThreadDispatcher::Instance().Post(this, [this] { startedMessage(); });
}

void TMMConnector::SetTriggerMethod(TMMTriggerMethod value) {
    if (value == triggerMethod_) return;
    triggerMethod_ = value;
    leaveRefreshLoop();
    if (running_.load() && enabled_.load() && realTime_.load() && triggering_.load())
        MainThreadDispatcher::Instance().Post(this, [this] { startedMessage(); });
}

void TMMConnector::SetSpeed(int value) {
    // The range 1 to 5000 keeps the loop's rounds per cycle between 1 and 5000.
    speed_ = std::clamp(value, 1, 5000);
}

void TMMConnector::SetRealTime(bool value) {
    if (value == realTime_.load()) return;
    if (running_.load()) throw EMMConnectorError(MMText::PropertyWhileOpen);
    realTime_.store(value);
}

void TMMConnector::leaveRefreshLoop() {
    ConnectorLoop::Instance().leave(this);
    if (timer_) timer_->SetEnabled(false);
}

void TMMConnector::startedMessage() {
    // The state is rechecked because it may have changed between the post and this run; clearing
    // pending_ lets Trigger post again.
    if (!running_.load() || !enabled_.load() || !realTime_.load()) return;
    pending_.store(0);
    triggering_.store(true);
    if (!autoTrigger_.load()) return;
    if (triggerMethod_ == tmTimer)
        timer_->SetEnabled(true);
    else
        ConnectorLoop::Instance().join(this);
}

void TMMConnector::SetPWaveFormat(const WAVEFORMATEX* format) {
    TMMDSPComponent::SetPWaveFormat(format);
    if (!LoadingOrDestroying()) giveDisplaysFormat();
}

void TMMConnector::Started() {
    TMMDSPComponent::Started();
    if (LoadingOrDestroying()) return;
    const WAVEFORMATEX* format = GetPWaveFormat();
    if (!format || running_.load()) return;
    {
        std::lock_guard guard(lock_);
        conversion_.reset();
        displayFormat_.reset();
        const int32_t size = std::max<int32_t>(BufferSize(), 1);
        int32_t room = size;
        if (format->wFormatTag == WAVE_FORMAT_PCM) {
            // A PCM stream no display can read (24 bits, say) is passed on without displays.
            if (PcmFormatSupported(format)) displayFormat_ = CopyWaveFormat(format);
        } else if (autoConvert_) {
            conversion_ = CreateConnectorConversion(format, size);
            if (conversion_ && PcmFormatSupported(conversion_->OutputFormat())) {
                displayFormat_ = CopyWaveFormat(conversion_->OutputFormat());
                // The buffer holds the larger of one chunk and one conversion output.
                room = std::max(size, conversion_->MaxOutputBytes());
            } else {
                conversion_.reset();
            }
        }
        silence_ = SilenceValue(displayFormat_.get());
        displayBuffer_.assign(displayFormat_ ? static_cast<size_t>(room) : 0, silence_);
        validBytes_ = 0;
        for (auto& u : units_) {
            u.hasData = false;
            u.offset = 0;
            u.refreshCount = 0;
        }
        running_.store(true);
    }
    giveDisplaysFormat();
    // startedMessage is posted, so triggering starts on the main thread whichever thread reports
    // Started.
    if (enabled_.load() && realTime_.load())
        MainThreadDispatcher::Instance().Post(this, [this] { startedMessage(); });
}

void TMMConnector::Paused() {
    TMMDSPComponent::Paused();
    if (!running_.load() || frozen_.load()) return;
    frozen_.store(true);
    {
        std::lock_guard guard(lock_);
        // The frozen chunk becomes a full buffer of silence, so paused displays show silence.
        std::fill(displayBuffer_.begin(), displayBuffer_.end(), silence_);
        validBytes_ = static_cast<int32_t>(displayBuffer_.size());
    }
    if (!realTime_.load()) return;
    int interval = SharedTimerService::TickMs;
    // Up to 8191 bytes, the tick period is the buffer's playing time; larger buffers use the
    // service's standard tick.
    if (BufferSize() <= 8191) interval = BytesToMs(GetPWaveFormat(), BufferSize());
    pauseClient_ = SharedTimerService::Instance().Register(
        interval, [this](SharedTimerService::Client*, intptr_t) { pauseTick(); }, 0);
    if (!pauseClient_) throw EMMTimerError("Not enough timers available");
}

void TMMConnector::pauseTick() {
    std::lock_guard guard(lock_);
    // Each tick re-stamps the capture time and rewinds every linked unit, so the silent chunk is
    // shown again from its start.
    captureTime_ = nowMicros();
    for (auto& u : units_) {
        bool linked = false;
        for (int i = 0; i < u.slotCount; ++i)
            linked = linked || slots_[u.firstSlot + i];
        if (!linked) continue;
        u.hasData = true;
        u.offset = 0;
    }
}

void TMMConnector::unregisterPauseTicks() {
    if (!pauseClient_) return;
    SharedTimerService::Instance().Unregister(pauseClient_);
    pauseClient_ = nullptr;
}

void TMMConnector::Restarted() {
    TMMDSPComponent::Restarted();
    frozen_.store(false);
    unregisterPauseTicks();
}

void TMMConnector::Reset() {
    TMMDSPComponent::Reset();
    std::lock_guard guard(lock_);
    // Offsets and validBytes_ are kept; only the data becomes silence.
    std::fill(displayBuffer_.begin(), displayBuffer_.end(), silence_);
}

void TMMConnector::Stopped() {
    // Teardown runs only while running, but the base Stopped is always called, so the destructor
    // may call this after a stop.
    if (running_.load()) {
        running_.store(false);
        triggering_.store(false);
        leaveRefreshLoop();
        frozen_.store(false);
        unregisterPauseTicks();
        {
            std::lock_guard guard(lock_);
            conversion_.reset();
            displayFormat_.reset();
            displayBuffer_.clear();
            displayBuffer_.shrink_to_fit();
            validBytes_ = 0;
            for (auto& u : units_)
                u.hasData = false;
        }
        if (refreshOnStop_) resetAllDisplays();
    }
    TMMDSPComponent::Stopped();
}

void TMMConnector::BufferReady(PWaveHdr lpWaveHdr) {
    if (lpWaveHdr) {
        TMMAudioBuffer* next = lpWaveHdr->NextBuffer;
        // With Synchronize, the buffer an output device submits next is captured instead of this
        // one. Empty buffers, and buffers without a successor, capture their own data.
        if (synchronize_.load() && next && lpWaveHdr->dwBytesRecorded > 0)
            Capture(next->lpData, static_cast<int32_t>(next->dwBytesRecorded));
        else
            Capture(lpWaveHdr->lpData, static_cast<int32_t>(lpWaveHdr->dwBytesRecorded));
    }
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

int TMMConnector::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    // Capture follows the base pull, so the displays see the data the pull filled in.
    if (lpWaveHdr) Capture(lpWaveHdr->lpData, static_cast<int32_t>(lpWaveHdr->dwBytesRecorded));
    return 0;
}

void TMMConnector::Capture(const uint8_t* data, int32_t bytes) {
    if (!enabled_.load() || frozen_.load() || !data || bytes <= 0) return;
    {
        std::lock_guard guard(lock_);
        if (!displayFormat_ || displayBuffer_.empty()) return;
        captureTime_ = nowMicros();
        const int32_t room = static_cast<int32_t>(displayBuffer_.size());
        // Only the first BufferSize bytes are kept: with BufferSize 4096, a 10000-byte buffer
        // gives 4096, which is then clipped to the buffer's room.
        int32_t n = std::min(bytes, std::max<int32_t>(BufferSize(), 1));
        if (conversion_) {
            const uint8_t* output = nullptr;
            n = conversion_->Convert(data, n, output);
            // When the conversion yields nothing yet, the previous chunk and the unit offsets stay
            // as they were.
            if (n <= 0 || !output) return;
            n = std::min(n, room);
            std::memcpy(displayBuffer_.data(), output, static_cast<size_t>(n));
        } else {
            n = std::min(n, room);
            std::memcpy(displayBuffer_.data(), data, static_cast<size_t>(n));
        }
        validBytes_ = n;
        for (auto& u : units_) {
            bool linked = false;
            for (int i = 0; i < u.slotCount; ++i)
                linked = linked || slots_[u.firstSlot + i];
            if (!linked) continue;
            u.hasData = true;
            u.offset = 0;
        }
    }
    // Without RealTime, auto-trigger refreshes right here on the audio thread, after lock_ is
    // released, since refresh takes it.
    if (!realTime_.load() && autoTrigger_.load()) refresh();
}

void TMMConnector::Trigger() {
    if (!enabled_.load()) return;
    // When not triggering, only a running connector that is not RealTime may refresh.
    if (!triggering_.load() && (realTime_.load() || !running_.load())) return;
    // Automatic triggering by any method other than the timer belongs to the loop, so calls here
    // are ignored then.
    if (autoTrigger_.load() && triggerMethod_ != tmTimer) return;
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) {
        refresh();
        return;
    }
    // Only the first trigger since the last posted refresh posts one; later triggers just count
    // until it runs and clears pending_.
    if (pending_.fetch_add(1) == 0)
        dispatcher.Post(this, [this] {
            pending_.store(0);
            refresh();
        });
}

void TMMConnector::refresh(bool catchUp) {
    if (!enabled_.load()) return;
    if (!triggering_.load() && (realTime_.load() || !running_.load())) return;
    {
        std::lock_guard guard(lock_);
        const WAVEFORMATEX* format = displayFormat_.get();
        if (!format) return;
        const int64_t now = nowMicros();
        const bool synchronize = synchronize_.load();
        const TMMTriggerMode mode = triggerMode_.load();
        // Shows the unit's next window if it is due; false when there was none to show.
        auto showNext = [&](Unit& u) {
            if (!u.hasData) return false;
            ConnectorDisplay* widest = nullptr;
            int32_t window = 0;
            for (int i = 0; i < u.slotCount; ++i) {
                ConnectorDisplay* d = slots_[u.firstSlot + i];
                if (!d) continue;
                const int32_t bytes = d->RefreshBytes();
                // The first display with the largest window wins; ties keep the earlier slot.
                if (!widest || bytes > window) {
                    widest = d;
                    window = bytes;
                }
            }
            if (!widest) return false;
            if (window <= 0) { // a display that consumes nothing would never move on
                u.hasData = false;
                return false;
            }
            if (synchronize && format->nAvgBytesPerSec > 0) {
                // A window is due once the audio before it has played: at 176400 bytes/s, offset
                // 8820 is due 50000 µs after capture.
                const int64_t dueAfter = static_cast<int64_t>(u.offset) * 1000000 / format->nAvgBytesPerSec;
                if (now - captureTime_ < dueAfter) return false;
            }
            // The search runs only on live data, not on the silence shown while paused; a crossing
            // moves the window start to it.
            if (u.oscilloscopes && mode != tmNone && !frozen_.load() && u.offset < validBytes_) {
                const int32_t found =
                    ConnectorTriggerSearch(format, displayBuffer_.data() + u.offset, validBytes_ - u.offset,
                                           mode, triggerLevel_.load());
                if (found > 0) u.offset += found;
            }
            // Past the valid bytes, the unit waits for the next capture.
            if (static_cast<int64_t>(u.offset) + window > validBytes_) {
                u.hasData = false;
                return false;
            }
            const uint8_t* start = displayBuffer_.data() + u.offset;
            const int32_t available = validBytes_ - u.offset;
            for (int i = 0; i < u.slotCount; ++i)
                if (ConnectorDisplay* d = slots_[u.firstSlot + i]) d->RefreshDisplay(start, available);
            // Moving on at least one byte keeps a zero advance from showing the same window
            // forever.
            u.offset += std::max<int32_t>(widest->RefreshAdvance(), 1);
            ++u.refreshCount;
            return true;
        };
        // Without Synchronize every window is due at once: one per refresh, as the pace asks.
        const bool allDue = catchUp && synchronize;
        for (auto& u : units_)
            while (showNext(u) && allDue) {
            }
    }
    // Called after lock_ is released, once for each refresh that found a display format, whether
    // or not any window was shown.
    if (OnTrigger) OnTrigger(this);
}
