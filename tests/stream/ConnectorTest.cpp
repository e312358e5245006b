/*
 * Checks the connector that sits in an audio stream and feeds linked displays. The checks cover
 * the trigger search over PCM frames, which slots may share a display, how the stream format is
 * handed out, and how displays are paced by the message loop, the timer or the caller. They also
 * cover frozen and disabled streams, real-time mode, triggers from other threads, pushed buffers
 * and compressed formats. `RecordingDisplay` stores a copy of every call under a mutex so the
 * checks can read them from any thread. The `ConnectorRun` fixture links one 4410-byte display to
 * Level1 of a 16-bit stereo stream with an 8820-byte buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "StreamTestSupport.h"
#include "stream/MMConnector.h"
#include "stream/MMErrors.h"

namespace {

using namespace std::chrono_literals;
using namespace streamtest;

const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100); // 176400 bytes per second

// Packs the values as raw host-order bytes, two per value. The byte literal with 0x20, 0x4e
// further down gives the same bytes only on a little-endian host.
std::vector<uint8_t> Samples16(std::initializer_list<int16_t> values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

// A display that records what the connector hands it.
class RecordingDisplay : public ConnectorDisplay {
public:
    // `window` is what `RefreshBytes` reports. An `advance` of 0 or less makes the advance equal
    // to the window, as `RefreshAdvance` shows.
    explicit RecordingDisplay(int32_t window = 64, int32_t advance = 0)
        : window_(window), advance_(advance) {}
    // Unlinks this display from every connector it sits in, so no connector keeps a dangling
    // pointer after the display is gone.
    ~RecordingDisplay() override { DetachFromConnectors(); }

    struct Refresh {
        std::vector<uint8_t> window; // the RefreshBytes bytes at the address handed over
        // The byte count the connector handed over with the address, which the checks read as the
        // valid bytes from there on.
        int32_t available;
        // Time of the refresh, for the pacing checks.
        std::chrono::steady_clock::time_point when;
        // Thread that drew, for the real-time check.
        std::thread::id thread;
    };

    void SetDisplayFormat(const WAVEFORMATEX* format) override {
        std::lock_guard guard(lock_);
        // Each call appends its own copy, so `FormatCount` counts calls and `LastFormat` points
        // into storage this display owns.
        formats_.push_back(CopyWaveFormat(format));
    }
    int32_t RefreshBytes() const override { return window_; }
    int32_t RefreshAdvance() const override { return advance_ > 0 ? advance_ : window_; }
    void RefreshDisplay(const uint8_t* data, int32_t bytes) override {
        std::lock_guard guard(lock_);
        // Copies `window_` bytes from `data` whatever `bytes` is, so every refresh must hand over
        // an address with at least `RefreshBytes` readable bytes.
        refreshes_.push_back(
            {{data, data + window_}, bytes, std::chrono::steady_clock::now(), std::this_thread::get_id()});
    }
    // Counted atomically rather than under the lock, so `Resets` can be read without it.
    void ResetDisplay() override { resets_.fetch_add(1); }

    std::vector<Refresh> Refreshes() const {
        std::lock_guard guard(lock_);
        return refreshes_;
    }
    size_t RefreshCount() const {
        std::lock_guard guard(lock_);
        return refreshes_.size();
    }
    const WAVEFORMATEX* LastFormat() const {
        std::lock_guard guard(lock_);
        // The returned pointer stays valid after the lock is released, because `push_back` moves
        // the `unique_ptr` and not the format it owns.
        return formats_.empty() ? nullptr : formats_.back().get();
    }
    size_t FormatCount() const {
        std::lock_guard guard(lock_);
        return formats_.size();
    }
    int Resets() const { return resets_.load(); }

private:
    const int32_t window_, advance_;
    mutable std::mutex lock_;
    std::vector<Refresh> refreshes_;
    std::vector<WaveFormatPtr> formats_;
    std::atomic<int> resets_{0};
};

// --- the trigger search ---

struct TriggerCase {
    const char* name;
    WAVEFORMATEX format;
    std::vector<uint8_t> data;
    TMMTriggerMode mode;
    int32_t level;
    // Byte offset the search should return, or -1 when no frame qualifies.
    int32_t expected;
};

TEST(ConnectorTriggerSearch, FindsTheFrameAfterTheCrossing) {
    const WAVEFORMATEX mono16 = PcmBuildFormat(16, 1, 44100);
    const WAVEFORMATEX mono8 = PcmBuildFormat(8, 1, 44100);
    const WAVEFORMATEX stereo8 = PcmBuildFormat(8, 2, 44100);
    const WAVEFORMATEX quad16 = PcmBuildFormat(16, 4, 44100);
    // Read from the cases, a hit is the first frame whose sample in a channel reaches the
    // threshold while the same channel in the previous frame did not. At 50 %, 16-bit rises
    // through 16350 and falls through -16350, while 8-bit reaches 191 upward and 65 downward. The
    // last full frame never counts as the hit, and a trailing partial frame is ignored. Four
    // channels are scanned as 2-byte mono samples. For example, {0, 10000, 16349, 16350, 20000}
    // first reaches 16350 at frame 3, which is byte 6.
    const std::vector<TriggerCase> cases = {
        {"16-bit up flank at 50 % rises through 16350", mono16, Samples16({0, 10000, 16349, 16350, 20000}),
         tmUpFlank, 50, 6},
        {"16-bit 16349 is below the threshold", mono16, Samples16({0, 16349, 16349, 16349, 16349}), tmUpFlank,
         50, -1},
        {"16-bit down flank at 50 % falls through -16350", mono16, Samples16({0, -16349, -16350, 0, 0}),
         tmDownFlank, 50, 4},
        {"16-bit up flank at 0 % crosses zero", mono16, Samples16({-5, 0, 0, 0}), tmUpFlank, 0, 2},
        {"a level sample is no up flank", mono16, Samples16({16350, 16350, 16350, 16350}), tmUpFlank, 50, -1},
        {"8-bit up flank at 50 % reaches 191", mono8, {128, 190, 191, 200, 200}, tmUpFlank, 50, 2},
        {"8-bit 190 stays below 191", mono8, {128, 190, 190, 190, 190}, tmUpFlank, 50, -1},
        {"8-bit down flank at 50 % reaches 65", mono8, {128, 66, 65, 60, 60}, tmDownFlank, 50, 2},
        {"no crossing into the last frame", mono16, Samples16({0, 0, 0, 20000}), tmUpFlank, 50, -1},
        {"a crossing into the second-to-last frame counts", mono16, Samples16({0, 0, 20000, 20000}),
         tmUpFlank, 50, 4},
        {"a partial frame at the end is dropped",
         mono16,
         {0, 0, 0, 0, 0x20, 0x4e /* 20000 */, 0x20, 0x4e, 0x20},
         tmUpFlank,
         50,
         4},
        {"stereo: the right channel crosses first", cd, Samples16({0, 0, 0, 20000, 0, 20000, 0, 0}),
         tmUpFlank, 50, 4},
        {"stereo: the left channel crosses first", cd, Samples16({0, 0, 20000, 0, 20000, 20000, 0, 0}),
         tmUpFlank, 50, 4},
        {"stereo: a channel is compared with itself", cd, Samples16({0, 20000, 0, 20000, 0, 20000, 0, 20000}),
         tmUpFlank, 50, -1},
        {"8-bit stereo right channel", stereo8, {128, 128, 128, 200, 128, 200, 128, 128}, tmUpFlank, 50, 2},
        {"four channels are searched as mono", quad16, Samples16({0, 0, 20000, 0, 0, 0, 0, 0}), tmUpFlank, 50,
         4},
        {"no flank mode", mono16, Samples16({0, 10000, 16349, 16350, 20000}), tmNone, 50, -1},
        {"empty data", mono16, {}, tmUpFlank, 50, -1},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name, since every case runs in one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectorTriggerSearch(&c.format, c.data.data(), static_cast<int32_t>(c.data.size()),
                                         c.mode, c.level),
                  c.expected);
    }
}

// --- linking ---

TEST(ConnectorLinks, PairedSlotsRefuseTheDisplayOfTheOtherSlot) {
    TMMConnector connector;
    RecordingDisplay a, b;
    const std::pair<TMMDisplaySlot, TMMDisplaySlot> pairs[] = {{dsLevel1, dsLevel2},
                                                               {dsMeter1, dsMeter2},
                                                               {dsOscope1, dsOscope2},
                                                               {dsLight1, dsLight2},
                                                               {dsSpectrogram1, dsSpectrogram2}};
    // In each pair the second slot refuses the display already in the first, but takes a different
    // one.
    for (auto [first, second] : pairs) {
        SCOPED_TRACE(first);
        connector.SetDisplay(first, &a);
        connector.SetDisplay(second, &a);
        EXPECT_EQ(connector.Display(first), &a);
        EXPECT_EQ(connector.Display(second), nullptr);
        connector.SetDisplay(second, &b);
        EXPECT_EQ(connector.Display(second), &b);
        // Both slots are cleared before the next pair, so `a` is unlinked again and the next
        // refusal checks only that pair.
        connector.SetDisplay(first, nullptr);
        connector.SetDisplay(second, nullptr);
    }
    // The spectrum slots take the same analyser more than once.
    connector.SetSpectrum1(&a);
    connector.SetSpectrum2(&a);
    EXPECT_EQ(connector.Spectrum1(), &a);
    EXPECT_EQ(connector.Spectrum2(), &a);
}

TEST(ConnectorLinks, LinkingGivesEveryDisplayTheFormat) {
    TMMConnector connector;
    RecordingDisplay level, spectrum;
    connector.SetLevel1(&level);
    // Linking alone hands over no format until the connector has a stream format.
    EXPECT_EQ(level.FormatCount(), 0u); // no stream format yet
    connector.SetPWaveFormat(&cd);
    ASSERT_NE(level.LastFormat(), nullptr);
    EXPECT_TRUE(IsSameWaveFormat(level.LastFormat(), &cd));
    const size_t before = level.FormatCount();
    connector.SetSpectrum1(&spectrum);
    EXPECT_TRUE(IsSameWaveFormat(spectrum.LastFormat(), &cd));
    // Linking a second display sends the format again to the display already linked, which is one
    // more call than before.
    EXPECT_EQ(level.FormatCount(), before + 1);
    const WAVEFORMATEX mono = PcmBuildFormat(8, 1, 22050);
    // A new stream format goes out to every linked display.
    connector.SetPWaveFormat(&mono);
    EXPECT_TRUE(IsSameWaveFormat(level.LastFormat(), &mono));
    EXPECT_TRUE(IsSameWaveFormat(spectrum.LastFormat(), &mono));
}

TEST(ConnectorLinks, DestroyingEitherSideClearsTheLink) {
    TMMConnector connector;
    {
        RecordingDisplay doomed;
        connector.SetLevel1(&doomed);
        connector.SetSpectrum2(&doomed);
        connector.SetSpectrum3(&doomed);
    }
    EXPECT_EQ(connector.Level1(), nullptr);
    EXPECT_EQ(connector.Spectrum2(), nullptr);
    EXPECT_EQ(connector.Spectrum3(), nullptr);

    RecordingDisplay survivor;
    {
        TMMConnector first, second;
        first.SetOscope1(&survivor);
        second.SetOscope2(&survivor);
    }
    // Destroying the display now must not reach the connectors that are gone (checked by ASan).
}

// --- capture and refresh ---

struct ConnectorRun : ::testing::Test {
    TMMConnector connector;
    // A 4410-byte window is 25 ms of `cd`, and the 8820-byte buffer set up below holds two
    // windows.
    RecordingDisplay display{4410};

    void SetUp() override {
        connector.SetPWaveFormat(&cd);
        connector.SetBufferSize(8820);
        connector.SetLevel1(&display);
    }
    // Stops the connector so no trigger or timer work reaches the display after the test body
    // ends.
    void TearDown() override { connector.Stopped(); }

    void Start() {
        connector.Started();
        // A fatal assertion here returns only from `Start`, so the test body goes on after a
        // timeout.
        ASSERT_TRUE(WaitUntil([&] { return connector.IsTriggering(); }, 2s));
    }
    void CaptureRamp(int32_t bytes) {
        std::vector<uint8_t> data(static_cast<size_t>(bytes));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i / 4410 + 1);
        connector.Capture(data.data(), bytes);
    }
};

TEST_F(ConnectorRun, SynchronizeShowsTheSecondWindowWhenItIsHeard) {
    connector.SetAutoTrigger(false); // the test triggers
    Start();
    const auto beforeCapture = std::chrono::steady_clock::now();
    CaptureRamp(8820);
    // The first window is already due, so this trigger draws it while the test thread waits.
    connector.Trigger(); // offset 0 is due at once
    ASSERT_EQ(display.RefreshCount(), 1u);
    EXPECT_EQ(display.Refreshes()[0].window.front(), 1);
    // Offset 4410 at 176400 bytes per second is heard 25 ms after the capture.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The test thread keeps triggering, because with auto-trigger off nothing else draws
            // the second window once it is due.
            connector.Trigger();
            return display.RefreshCount() == 2;
        },
        2s));
    const auto shown = display.Refreshes()[1];
    EXPECT_GE(shown.when - beforeCapture, 25ms);
    EXPECT_EQ(shown.window.front(), 2);
    EXPECT_EQ(shown.available, 4410);
    // A third window would pass the valid bytes: nothing more is drawn.
    Settle(40ms);
    connector.Trigger();
    EXPECT_EQ(display.RefreshCount(), 2u);
    EXPECT_EQ(connector.RefreshCount(dsLevel2), 2);
}

TEST_F(ConnectorRun, WithoutSynchronizeEveryTriggerShowsTheNextWindow) {
    connector.SetAutoTrigger(false);
    connector.SetSynchronize(false);
    Start();
    CaptureRamp(8820);
    connector.Trigger();
    connector.Trigger();
    connector.Trigger();
    // With an advance of 4410, the windows start at bytes 0, 4410 and 8820. The third trigger
    // finds no valid bytes and draws nothing.
    ASSERT_EQ(display.RefreshCount(), 2u);
    // `available` counts from the window start to the end of the captured data: 8820 - 0, then
    // 8820 - 4410.
    EXPECT_EQ(display.Refreshes()[0].available, 8820);
    EXPECT_EQ(display.Refreshes()[1].available, 4410);
}

TEST_F(ConnectorRun, TheMessageLoopRefreshesOnItsOwn) {
    connector.SetSynchronize(false);
    std::atomic<int> triggers{0};
    // Auto-triggering through the message loop still raises `OnTrigger`.
    connector.OnTrigger = [&](TMMComponent*) { ++triggers; };
    Start();
    CaptureRamp(8820);
    // Two windows fit into each 8820-byte capture.
    ASSERT_TRUE(WaitUntil([&] { return display.RefreshCount() == 2; }, 2s));
    EXPECT_GT(triggers.load(), 0);
    connector.Stopped();
    EXPECT_EQ(display.Resets(), 1); // RefreshOnStop
}

TEST_F(ConnectorRun, TheTimerRefreshesEveryTwentyMilliseconds) {
    connector.SetSynchronize(false);
    connector.SetTriggerMethod(tmTimer);
    Start();
    CaptureRamp(8820);
    ASSERT_TRUE(WaitUntil([&] { return display.RefreshCount() == 2; }, 2s));
    const auto r = display.Refreshes();
    // 15 ms leaves slack below the 20 ms timer period.
    EXPECT_GE(r[1].when - r[0].when, 15ms);
}

TEST_F(ConnectorRun, PacingCanChangeWhileRunning) {
    connector.SetSynchronize(false);
    Start();
    // Captures one buffer and counts how many refreshes follow within 80 ms, which is enough for
    // two 20 ms timer ticks.
    auto refreshesAfterCapture = [&] {
        const size_t before = display.RefreshCount();
        CaptureRamp(8820);
        Settle(80ms);
        return display.RefreshCount() - before;
    };
    EXPECT_EQ(refreshesAfterCapture(), 2u); // message loop
    connector.SetTriggerMethod(tmTimer);
    EXPECT_EQ(refreshesAfterCapture(), 2u); // 20 ms timer
    connector.SetAutoTrigger(false);
    EXPECT_EQ(refreshesAfterCapture(), 0u); // the application's turn
    connector.Trigger();
    // Four refreshes came from the two earlier captures and none from the third, so this one
    // manual trigger leaves an odd count.
    EXPECT_EQ(display.RefreshCount() % 2, 1u);
    connector.SetAutoTrigger(true);
    connector.SetTriggerMethod(tmMessage);
    EXPECT_EQ(refreshesAfterCapture(), 2u);
}

TEST_F(ConnectorRun, PausedStreamsRefreshOnSilenceEveryTick) {
    connector.SetAutoTrigger(false);
    connector.SetSynchronize(false);
    Start();
    CaptureRamp(8820);
    // No trigger has run yet, so every refresh in this test is drawn from the silent buffer of the
    // frozen stream.
    connector.Paused();
    EXPECT_TRUE(connector.IsFrozen());
    CaptureRamp(8820); // ignored while frozen
    const size_t before = display.RefreshCount();
    const auto start = std::chrono::steady_clock::now();
    // Triggering every 5 ms samples the 25 ms tick often enough, and the bounds 8 to 17 around the
    // nominal 16 ticks allow for scheduling delay.
    while (std::chrono::steady_clock::now() - start < 400ms) {
        Settle(5ms);
        connector.Trigger();
    }
    // 400 ms of 25 ms ticks; each tick shows the silent buffer from its start again.
    int ticks = 0;
    const auto shown = display.Refreshes();
    for (size_t i = before; i < shown.size(); ++i)
        ticks += shown[i].available == 8820;
    EXPECT_GE(ticks, 8);
    EXPECT_LE(ticks, 17);
    for (const auto& r : display.Refreshes())
        for (uint8_t b : r.window)
            ASSERT_EQ(b, 0);

    connector.Restarted();
    EXPECT_FALSE(connector.IsFrozen());
    Settle(60ms);
    // Any ticks that were still due after the restart are drawn here, so the later count is
    // stable.
    connector.Trigger();
    connector.Trigger();
    connector.Trigger();
    const size_t after = display.RefreshCount();
    Settle(60ms);
    connector.Trigger();
    EXPECT_EQ(display.RefreshCount(), after); // no ticks after the restart
}

TEST_F(ConnectorRun, DisablingClearsEveryDisplayAtOnceAndStopsRefreshing) {
    RecordingDisplay oscope(64), spectrum(64);
    connector.SetOscope1(&oscope);
    connector.SetSpectrum4(&spectrum);
    connector.SetSynchronize(false);
    Start();
    // Disabling resets every linked display at once, including those in the Oscope1 and Spectrum4
    // slots.
    connector.SetEnabled(false);
    EXPECT_EQ(display.Resets(), 1);
    EXPECT_EQ(oscope.Resets(), 1);
    EXPECT_EQ(spectrum.Resets(), 1);
    CaptureRamp(8820);
    Settle(50ms);
    // While disabled, captures reach no display in any slot.
    EXPECT_EQ(display.RefreshCount() + oscope.RefreshCount() + spectrum.RefreshCount(), 0u);
    connector.SetEnabled(true);
    CaptureRamp(8820);
    EXPECT_TRUE(WaitUntil([&] { return oscope.RefreshCount() > 0 && spectrum.RefreshCount() > 0; }, 2s));
}

TEST_F(ConnectorRun, RealTimeCannotChangeWhileRunning) {
    Start();
    // Real-time mode cannot change while started. The setter throws and leaves the old value in
    // place.
    try {
        connector.SetRealTime(false);
        FAIL() << "no error";
    } catch (const EMMConnectorError& e) {
        EXPECT_STREQ(e.what(), "Change to property while device was open");
    }
    EXPECT_TRUE(connector.RealTime());
    connector.Stopped();
    connector.SetRealTime(false);
    EXPECT_FALSE(connector.RealTime());
}

TEST_F(ConnectorRun, WithoutRealTimeTheCapturingThreadRefreshes) {
    connector.SetRealTime(false);
    connector.SetSynchronize(false);
    connector.Started();
    // Without real-time mode, starting does not begin triggering, so there is nothing to wait for
    // with `Start`.
    EXPECT_FALSE(connector.IsTriggering());
    std::thread audio([&] { CaptureRamp(4410); });
    // The id is taken before `join`, which resets it to the default id.
    const auto audioId = audio.get_id();
    audio.join();
    // The capture call itself drew the window on the capturing thread.
    ASSERT_EQ(display.RefreshCount(), 1u);
    EXPECT_EQ(display.Refreshes()[0].thread, audioId);
}

TEST_F(ConnectorRun, TriggersFromOtherThreadsArePostedOnce) {
    connector.SetAutoTrigger(false);
    connector.SetSynchronize(false);
    std::atomic<int> triggers{0};
    connector.OnTrigger = [&](TMMComponent*) { ++triggers; };
    Start();
    CaptureRamp(8820);
    // Triggers from a thread other than the main one are not run in place.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            connector.Trigger();
    });
    worker.join();
    // Nothing has run yet: the five calls only queued work for the main thread.
    EXPECT_EQ(triggers.load(), 0);
    Settle(30ms);
    // The five queued triggers were merged into one run on the main thread.
    EXPECT_EQ(triggers.load(), 1);
    EXPECT_EQ(display.RefreshCount(), 1u);
}

TEST_F(ConnectorRun, OscilloscopeWindowsStartAtTheTrigger) {
    // Eight bytes are two stereo 16-bit frames.
    RecordingDisplay oscope(8);
    connector.SetOscope1(&oscope);
    connector.SetAutoTrigger(false);
    connector.SetSynchronize(false);
    connector.SetTriggerMode(tmUpFlank);
    connector.SetTriggerLevel(50);
    Start();
    // 64 samples are 32 frames, or 128 bytes.
    std::vector<int16_t> samples(64, 0);
    samples[2 * 20 + 1] = 20000; // the right channel of frame 20 rises through 16350
    // Frame 21 stays high, so the crossing is not in the last frame, which the search never
    // counts.
    samples[2 * 21 + 1] = 20000;
    connector.Capture(reinterpret_cast<const uint8_t*>(samples.data()), 128);
    connector.Trigger();
    ASSERT_EQ(oscope.RefreshCount(), 1u);
    const auto r = oscope.Refreshes()[0];
    // The window starts at frame 20, byte 80, so 48 bytes remain up to the end of the capture.
    EXPECT_EQ(r.available, 128 - 80);
    int16_t right;
    // Bytes 2 and 3 of the window hold the right channel of its first frame.
    std::memcpy(&right, r.window.data() + 2, 2);
    EXPECT_EQ(right, 20000);
}

TEST_F(ConnectorRun, PushesCaptureTheBufferBeingHeardAndPassUnchanged) {
    RecordingSink sink;
    connector.SetOutput(&sink);
    connector.SetAutoTrigger(false);
    connector.SetSynchronize(false);
    Start();
    TestBuffer played(4410), next(4410);
    std::memset(played.header()->lpData, 7, 4410);
    std::memset(next.header()->lpData, 9, 4410);
    played.header()->dwBytesRecorded = 4410;
    next.header()->dwBytesRecorded = 4410;
    // `NextBuffer` links the pushed buffer to the one after it.
    played.header()->NextBuffer = next.header();
    connector.BufferReady(played.header());
    connector.Trigger();
    ASSERT_EQ(display.RefreshCount(), 1u);
    EXPECT_EQ(display.Refreshes()[0].window.front(), 7); // without Synchronize: the pushed buffer
    connector.SetSynchronize(true);
    connector.BufferReady(played.header());
    connector.Trigger();
    ASSERT_EQ(display.RefreshCount(), 2u);
    EXPECT_EQ(display.Refreshes()[1].window.front(), 9); // the buffer the device plays now
    // Both pushes reach the sink, and its data is the first buffer twice. The stream passes on the
    // pushed buffer whichever buffer was drawn.
    EXPECT_EQ(sink.Pushes(), 2);
    EXPECT_EQ(sink.Data(), std::vector<uint8_t>(8820, 7));
}

// A conversion of a made-up compressed format: each byte becomes one 16-bit sample.
class WideningConversion : public ConnectorConversion {
public:
    WideningConversion() : format_(PcmBuildFormat(16, 1, 8000)) {}
    const WAVEFORMATEX* OutputFormat() const override { return &format_; }
    // 8820 input bytes widen to twice as many output bytes.
    int32_t MaxOutputBytes() const override { return 2 * 8820; }
    int32_t Convert(const uint8_t* data, int32_t bytes, const uint8_t*& output) override {
        out_.resize(static_cast<size_t>(bytes));
        for (int32_t i = 0; i < bytes; ++i)
            out_[static_cast<size_t>(i)] = static_cast<int16_t>(data[i] * 100);
        output = reinterpret_cast<const uint8_t*>(out_.data());
        // Returns output bytes, two per input byte.
        return 2 * bytes;
    }

private:
    WAVEFORMATEX format_;
    std::vector<int16_t> out_;
};

TEST_F(ConnectorRun, CompressedStreamsAreShownThroughTheRegisteredConversion) {
    WAVEFORMATEX compressed = cd;
    // A format tag that no conversion handles until a factory is registered.
    compressed.wFormatTag = 0x99;
    compressed.nAvgBytesPerSec = 8000;
    compressed.nBlockAlign = 1;
    connector.SetPWaveFormat(&compressed);
    connector.SetAutoTrigger(false);
    connector.SetSynchronize(false);

    // Without a conversion the stream passes but nothing is shown.
    Start();
    // With no conversion, the connector has no display format to hand out.
    EXPECT_EQ(connector.DisplayFormatCopy(), nullptr);
    CaptureRamp(8820);
    connector.Trigger();
    EXPECT_EQ(display.RefreshCount(), 0u);
    connector.Stopped();

    // The factory is consulted when the connector starts. It is cleared right after `Start`, and
    // the conversion chosen then stays in use.
    SetConnectorConversionFactory(
        [](const WAVEFORMATEX* source, int32_t) -> std::unique_ptr<ConnectorConversion> {
            // Returning null refuses a source format, which leaves the stream without a display
            // format as in the first run.
            if (source->wFormatTag != 0x99) return nullptr;
            return std::make_unique<WideningConversion>();
        });
    Start();
    SetConnectorConversionFactory({});
    const auto shown = connector.DisplayFormatCopy();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->wBitsPerSample, 16);
    EXPECT_TRUE(IsSameWaveFormat(display.LastFormat(), shown.get()));
    CaptureRamp(8820); // 17640 bytes of PCM: four windows
    // Four 4410-byte windows fit in 17640 bytes, so the fifth trigger finds nothing to draw.
    for (int i = 0; i < 5; ++i)
        connector.Trigger();
    ASSERT_EQ(display.RefreshCount(), 4u);
    int16_t first;
    std::memcpy(&first, display.Refreshes()[2].window.data(), 2);
    EXPECT_EQ(first, 200); // byte 8820 / 2 of the ramp is 2
}

} // namespace
