/*
 * Tests TMMRingBuffer, a queue of fixed-size entries between an upstream source and a downstream
 * output, in each of its queue modes. In qmRead a worker fills the queue from the source while
 * pulls drain it. In qmWrite pushes fill the queue and entries are forwarded to the output.
 * qmDuplex only queues between the two sides, and qmNone passes both directions through.
 * Properties are set by Configure before Opened and Started; Stopped and Closed must end every
 * wait. Counters tallies the ring's events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "StreamTestSupport.h"
#include "stream/MMErrors.h"
#include "stream/MMEvent.h"
#include "stream/MMRingBuffer.h"
#include "support/TestServices.h"

namespace {

using namespace std::chrono_literals;
using namespace streamtest;

const WAVEFORMATEX stereo16 = PcmBuildFormat(16, 2, 44100);
const WAVEFORMATEX mono8 = PcmBuildFormat(8, 1, 8000);

// Atomic because events may fire on threads other than the test's while the test reads the counts.
struct Counters {
    std::atomic<int> overflows{0}, empties{0}, fills{0}, fillEnds{0}, flushes{0}, flushEnds{0};
    void Attach(TMMRingBuffer& ring) {
        ring.OnOverlow = [this](TMMComponent*) { ++overflows; };
        ring.OnEmpty = [this](TMMComponent*) { ++empties; };
        ring.OnFillQueue = [this](TMMComponent*) { ++fills; };
        ring.OnFillQueueEnd = [this](TMMComponent*) { ++fillEnds; };
        ring.OnFlushQueue = [this](TMMComponent*) { ++flushes; };
        ring.OnFlushQueueEnd = [this](TMMComponent*) { ++flushEnds; };
    }
};

// Format, mode, count and size are all set before Opened, since changing them while open throws.
void Configure(TMMRingBuffer& ring, TMMQueueMode mode, int numBuffers, int bufferSize,
               const WAVEFORMATEX& format = stereo16) {
    ring.SetPWaveFormat(&format);
    ring.SetQueueMode(mode);
    ring.SetNumBuffers(numBuffers);
    ring.SetBufferSize(bufferSize);
}

void OpenAndStart(TMMRingBuffer& ring) {
    ring.Opened();
    ring.Started();
}

std::vector<uint8_t> Filled(size_t bytes, uint8_t value) {
    return std::vector<uint8_t>(bytes, value);
}

TEST(TMMRingBuffer, PropertiesAreClampedAndFixedWhileOpen) {
    TMMRingBuffer ring;
    EXPECT_EQ(ring.NumBuffers(), 20);
    EXPECT_EQ(ring.QueueMode(), qmNone);
    EXPECT_TRUE(ring.Enabled());
    EXPECT_FALSE(ring.WaitIfFull());
    EXPECT_FALSE(ring.LoopIfEmpty());
    EXPECT_EQ(ring.TimeOut(), 10000);
    // A single buffer is not accepted and the count stays 20; a 10-byte size is raised to 32.
    ring.SetNumBuffers(1);
    EXPECT_EQ(ring.NumBuffers(), 20);
    ring.SetBufferSize(10);
    EXPECT_EQ(ring.BufferSize(), 32);

    Configure(ring, qmDuplex, 4, 1024);
    ring.Opened();
    const std::vector<std::function<void()>> changes = {[&] { ring.SetNumBuffers(8); },
                                                        [&] { ring.SetQueueMode(qmRead); },
                                                        [&] { ring.SetBufferSize(4096); }};
    for (const auto& change : changes) {
        try {
            change();
            ADD_FAILURE() << "no error";
        } catch (const EMMBufferError& e) {
            // Each real change while open throws with this message; setting the current value
            // again, below, does not.
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
    }
    // Setting what is already there (as an opening segment does) is no change.
    ring.SetBufferSize(1024);
    ring.SetNumBuffers(4);
    ring.SetQueueMode(qmDuplex);
    EXPECT_EQ(ring.NumBuffers(), 4);
    EXPECT_EQ(ring.BufferSize(), 1024);
    ring.Closed();
}

TEST(TMMRingBuffer, ModesDecideWhichCallsPassStraightThrough) {
    struct Case {
        TMMQueueMode mode;
        bool pushPasses;
        bool pullPasses;
    };
    // qmRead passes pushes through but serves pulls from its queue; qmWrite does the reverse.
    for (const Case c : {Case{qmNone, true, true}, Case{qmRead, true, false}, Case{qmWrite, false, true},
                         Case{qmDuplex, false, false}}) {
        SCOPED_TRACE(c.mode);
        PatternSource source(1 << 20);
        TMMRingBuffer ring;
        RecordingSink sink;
        source.SetOutput(&ring);
        ring.SetOutput(&sink);
        Configure(ring, c.mode, 4, 1024);
        ring.SetTimeOut(-1); // a qmRead pull does not wait for the worker
        OpenAndStart(ring);
        Push(ring, Pattern(512));
        EXPECT_EQ(sink.Pushes() == 1, c.pushPasses);
        Pull(ring, 512);
        const auto threads = source.Threads();
        // A pull that passes through reaches the source on the test thread; a pull served by the
        // queue reaches it only from the worker.
        const bool pulledHere = !threads.empty() && threads.front() == std::this_thread::get_id();
        EXPECT_EQ(pulledHere, c.pullPasses);
        ring.Closed();
    }
}

TEST(TMMRingBuffer, DuplexStartsWithSilenceUntilMoreThanHalfFull) {
    // Silence is 0 for 16-bit samples and 128 for 8-bit ones.
    for (const auto& [format, silence] : {std::pair{stereo16, uint8_t(0)}, std::pair{mono8, uint8_t(128)}}) {
        TMMRingBuffer ring;
        Counters events;
        events.Attach(ring);
        Configure(ring, qmDuplex, 2, 1024, format);
        OpenAndStart(ring);
        auto p = Pull(ring, 700);
        EXPECT_EQ(p.data, Filled(700, silence));
        // Until the queue is more than half full, a pull returns silence of the requested size and
        // still reports more.
        EXPECT_TRUE(p.more);
        Push(ring, Filled(1024, 1), 11);
        // With 2 entries, half is 1; a single queued entry is not more than half, so this pull is
        // still silence and the entry stays queued.
        EXPECT_EQ(Pull(ring, 1024).data, Filled(1024, silence)); // one entry is not more than half
        Push(ring, Filled(1024, 2), 22);
        p = Pull(ring, 1024);
        EXPECT_EQ(p.data, Filled(1024, 1));
        // The user value pushed with an entry comes back with the pull that delivers it.
        EXPECT_EQ(p.user, 11u);
        EXPECT_EQ(Pull(ring, 1024).data, Filled(1024, 2));
        // Silence while filling at start does not count as running empty.
        EXPECT_EQ(events.empties, 0);
        // The pushing side has stopped: silence, and OnEmpty each time.
        p = Pull(ring, 512);
        EXPECT_EQ(p.data, Filled(512, silence));
        EXPECT_TRUE(p.more);
        Pull(ring, 512);
        // Once running, each pull on an empty queue fires OnEmpty: two pulls give two events.
        EXPECT_EQ(events.empties, 2);
        ring.Closed();
    }
}

TEST(TMMRingBuffer, AFullQueueDropsWhatDoesNotFitAndFiresOnOverlow) {
    TMMRingBuffer ring;
    Counters events;
    events.Attach(ring);
    Configure(ring, qmDuplex, 3, 1024);
    OpenAndStart(ring);
    for (uint8_t k = 1; k <= 3; ++k)
        Push(ring, Filled(1024, k));
    ASSERT_TRUE(ring.QueueFull());
    // The fourth push meets a full queue and is dropped whole. OnOverlow fires once, and the three
    // queued entries stay in order.
    Push(ring, Filled(1024, 9));
    EXPECT_EQ(events.overflows, 1);
    EXPECT_EQ(ring.QueuedEntries(), 3);
    for (uint8_t k = 1; k <= 3; ++k)
        EXPECT_EQ(Pull(ring, 1024).data, Filled(1024, k));
    ring.Closed();
}

TEST(TMMRingBuffer, APushLargerThanAnEntryIsSplitAndOnlyTheRestIsDropped) {
    TMMRingBuffer ring;
    Counters events;
    events.Attach(ring);
    Configure(ring, qmDuplex, 4, 1024);
    OpenAndStart(ring);
    // A push is cut into entries of BufferSize: 2500 = 1024 + 1024 + 452.
    Push(ring, Pattern(2500)); // three entries: 1024, 1024, 452
    EXPECT_EQ(ring.QueuedEntries(), 3);
    EXPECT_EQ(ring.QueuedBytes(), 2500);
    EXPECT_EQ(events.overflows, 0);
    // Only one of four entries is free, so the first 1024 bytes of this push (pattern offsets 2500
    // to 3523) are kept. The other 1976 are dropped with one OnOverlow.
    Push(ring, Pattern(3000, 2500)); // room for one entry only
    EXPECT_EQ(events.overflows, 1);
    EXPECT_EQ(ring.QueuedBytes(), 2500 + 1024);
    std::vector<uint8_t> all;
    for (int i = 0; i < 4; ++i) {
        const auto p = Pull(ring, 1024);
        all.insert(all.end(), p.data.begin(), p.data.end());
    }
    // The 452-byte entry comes back as a short pull, so the four pulls total 1024 + 1024 + 452 +
    // 1024 = 3524 bytes.
    EXPECT_EQ(all, Pattern(3524));
    ring.Closed();
}

TEST(TMMRingBuffer, APartialReadLeavesTheRestAtTheFrontOfTheEntry) {
    TMMRingBuffer ring;
    Configure(ring, qmDuplex, 4, 4096);
    OpenAndStart(ring);
    Push(ring, Pattern(4096));
    Push(ring, Pattern(4096, 4096));
    Push(ring, Pattern(4096, 8192));
    // A pull smaller than the front entry takes its start; the entry stays queued with 3096 bytes.
    EXPECT_EQ(Pull(ring, 1000).data, Pattern(1000));
    EXPECT_EQ(ring.QueuedEntries(), 3);
    EXPECT_EQ(ring.QueuedBytes(), 3 * 4096 - 1000);
    // A pull never spans entries: asking for 4096 returns only the 3096 bytes left in the front
    // entry.
    EXPECT_EQ(Pull(ring, 4096).data, Pattern(3096, 1000));
    EXPECT_EQ(Pull(ring, 4096).data, Pattern(4096, 4096));
    ring.Closed();
}

TEST(TMMRingBuffer, AnEmptyQueueRepeatsTheLastEntryWithLoopIfEmptyOrForNonPcm) {
    WAVEFORMATEX compressed = stereo16;
    compressed.wFormatTag = 2;
    struct Case {
        WAVEFORMATEX format;
        bool loopIfEmpty;
        bool repeats;
    };
    for (const Case c :
         {Case{stereo16, false, false}, Case{stereo16, true, true}, Case{compressed, false, true}}) {
        TMMRingBuffer ring;
        Configure(ring, qmDuplex, 2, 1024, c.format);
        ring.SetLoopIfEmpty(c.loopIfEmpty);
        OpenAndStart(ring);
        Push(ring, Filled(1024, 5));
        Push(ring, Filled(600, 6), 66);
        Pull(ring, 1024);
        Pull(ring, 1024);
        const auto p = Pull(ring, 1024);
        // Without repetition an empty queue gives 1024 zero bytes and user 0. With it, the last
        // entry returns at its own 600 bytes, with user value 66.
        EXPECT_EQ(p.data, c.repeats ? Filled(600, 6) : Filled(1024, 0));
        EXPECT_EQ(p.user, c.repeats ? 66u : 0u);
        ring.Closed();
    }
}

TEST(TMMRingBuffer, DisabledReadModeWithAnEmptyQueuePullsStraightFromUpstream) {
    PatternSource source(3000);
    TMMRingBuffer ring;
    source.SetOutput(&ring);
    Configure(ring, qmRead, 4, 1024);
    // Disabled, with an empty queue, the ring forwards the pull upstream once, at the requested
    // size, on the caller's thread.
    ring.SetEnabled(false);
    OpenAndStart(ring);
    const auto p = Pull(ring, 2000);
    EXPECT_EQ(p.data, Pattern(2000));
    EXPECT_TRUE(p.more);
    ASSERT_EQ(source.Pulls(), 1);
    EXPECT_EQ(source.Threads().front(), std::this_thread::get_id());
    EXPECT_EQ(source.Requests().front(), 2000u);
    ring.Closed();
}

// Pulls until the ring says "no more", at most `limit` times.
std::vector<uint8_t> PullToEnd(TMMRingBuffer& ring, uint32_t bytes, bool& ended, int limit = 20000) {
    std::vector<uint8_t> all;
    ended = false;
    for (int i = 0; i < limit && !ended; ++i) {
        const auto p = Pull(ring, bytes);
        all.insert(all.end(), p.data.begin(), p.data.end());
        ended = !p.more;
        // An empty pull that still promises more means the worker has not filled the queue yet;
        // the 1 ms pause avoids spinning.
        if (!ended && p.data.empty()) std::this_thread::sleep_for(1ms);
    }
    return all;
}

TEST(TMMRingBuffer, ReadModeDeliversTheSourceAndItsEnd) {
    struct Case {
        const char* name;
        size_t bytes;
        bool endWithData;
        int numBuffers;
        bool exact; // false: the reader may overtake the worker and get silence before the end
    };
    for (const Case c : {Case{"end with the last data", 3 * 2048, true, 20, true},
                         Case{"end from an empty pull", 3 * 2048, false, 20, true},
                         Case{"end after the reader emptied the queue", 2 * 2048, false, 2, false}}) {
        SCOPED_TRACE(c.name);
        PatternSource source(c.bytes, c.endWithData);
        TMMRingBuffer ring;
        Counters events;
        events.Attach(ring);
        source.SetOutput(&ring);
        Configure(ring, qmRead, c.numBuffers, 2048);
        OpenAndStart(ring);
        bool ended = false;
        const auto all = PullToEnd(ring, 2048, ended);
        ASSERT_TRUE(ended);
        ASSERT_GE(all.size(), c.bytes);
        // Only the prefix is compared, because the last case may append silence.
        EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + c.bytes), Pattern(c.bytes));
        if (c.exact) {
            EXPECT_EQ(all.size(), c.bytes);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(all.begin() + c.bytes, all.end()),
                      Filled(all.size() - c.bytes, 0));
        }
        // Once the end is reported, later pulls keep returning no data and no more.
        const auto after = Pull(ring, 2048); // the end stays
        EXPECT_TRUE(after.data.empty());
        EXPECT_FALSE(after.more);
        EXPECT_GE(events.fills, 1);
        ring.Closed();
        // Every OnFillQueue is matched by an OnFillQueueEnd once the ring is closed.
        EXPECT_EQ(events.fills, events.fillEnds);
    }
}

TEST(TMMRingBuffer, ReadModeFetchesInChunksOfAbout64K) {
    PatternSource source(1 << 20);
    TMMRingBuffer ring;
    source.SetOutput(&ring);
    Configure(ring, qmRead, 64, 2048); // 128 KB of room
    OpenAndStart(ring);
    Pull(ring, 2048);
    ASSERT_GE(source.Requests().size(), 1u);
    // The worker asks the source for 65536 bytes at once, not a single 2048-byte entry.
    EXPECT_EQ(source.Requests().front(), 65536u);
    ring.Closed();
}

TEST(TMMRingBuffer, ReadModeWithNegativeTimeOutDoesNotWaitForTheFirstFill) {
    PatternSource source(1 << 20);
    MMEvent release(MMEvent::ManualReset);
    // The first source pull blocks here for up to 10 s, until release is set, so the queue stays
    // empty.
    source.beforePull = [&](int) { release.Wait(10s); };
    TMMRingBuffer ring;
    source.SetOutput(&ring);
    Configure(ring, qmRead, 4, 1024);
    ring.SetTimeOut(-1);
    OpenAndStart(ring);
    const auto p = Pull(ring, 1024); // the worker is held in the source
    // With a negative timeout the pull does not wait for the first fill: it returns no data and
    // reports no more.
    EXPECT_TRUE(p.data.empty());
    EXPECT_FALSE(p.more);
    // Releasing before Closed frees the worker held in the source before the ring shuts down.
    release.Set();
    ring.Closed();
}

// Serves `bytes` of the pattern and wraps to its start while the consumer asks for loops.
class LoopingSource : public TMMDSPComponent {
public:
    explicit LoopingSource(size_t bytes) : bytes_(bytes) {}
    // Fills the whole buffer unless the data ends. LoopCount 0 loops without limit; otherwise
    // LoopsLeft counts the wraps that remain.
    int BufferLoad(PWaveHdr b, bool& more) override {
        uint32_t n = 0;
        b->LoopWrapped = 0;
        while (n < b->dwBufferLength) {
            if (position_ == bytes_) {
                // At the end of the data, reading stops unless looping is enabled and a loop
                // remains.
                if (!b->LoopEnabled || (b->LoopCount != 0 && b->LoopsLeft <= 0)) break;
                if (b->LoopCount != 0) --b->LoopsLeft;
                position_ = 0;
                // LoopWrapped is reset for each buffer and set to -1 only in the buffer where a
                // wrap happened.
                b->LoopWrapped = -1;
            }
            b->lpData[n++] = PatternByte(position_++);
        }
        b->dwBytesRecorded = n;
        // More remains while unread bytes are left or another loop is allowed. After the last wrap
        // LoopsLeft is 0, so more turns false at the end.
        more = position_ < bytes_ || (b->LoopEnabled && (b->LoopCount == 0 || b->LoopsLeft > 0));
        return 0;
    }

private:
    const size_t bytes_;
    size_t position_ = 0;
};

TEST(TMMRingBuffer, ReadModeHandsTheLoopRequestToTheSourceAndReportsTheWrap) {
    LoopingSource source(3000);
    TMMRingBuffer ring;
    source.SetOutput(&ring);
    Configure(ring, qmRead, 20, 2048);
    OpenAndStart(ring);
    std::vector<uint8_t> all;
    int wraps = 0;
    bool more = true;
    for (int i = 0; i < 100 && more; ++i) {
        const auto p = Pull(ring, 2048, -1, 1, 1); // loop once
        all.insert(all.end(), p.data.begin(), p.data.end());
        wraps += p.wrapped == -1;
        more = p.more;
    }
    EXPECT_FALSE(more);
    auto twice = Pattern(3000);
    twice.insert(twice.end(), twice.begin(), twice.end());
    // The 3000 bytes arrive twice, across 2048-byte pulls that do not line up with the wrap, and
    // exactly one pull reports it.
    EXPECT_EQ(all, twice);
    EXPECT_EQ(wraps, 1);
    ring.Closed();
}

TEST(TMMRingBuffer, WriteModeStopForwardsWhatIsStillQueued) {
    TMMRingBuffer ring;
    RecordingSink sink;
    Counters events;
    events.Attach(ring);
    ring.SetOutput(&sink);
    Configure(ring, qmWrite, 20, 1024);
    OpenAndStart(ring);
    for (int k = 0; k < 3; ++k)
        Push(ring, Pattern(1024, k * 1024)); // below the drain threshold
    EXPECT_EQ(ring.QueuedEntries(), 3);
    EXPECT_EQ(sink.Pushes(), 0);
    // Stopping forwards everything still queued, in order, within one OnFlushQueue/OnFlushQueueEnd
    // pair, and leaves the queue empty.
    ring.Stopped();
    EXPECT_EQ(sink.Data(), Pattern(3 * 1024));
    EXPECT_EQ(ring.QueuedEntries(), 0);
    EXPECT_EQ(events.flushes, 1);
    EXPECT_EQ(events.flushEnds, 1);
    ring.Closed();
}

TEST(TMMRingBuffer, WriteModeForwardsInChunksOfAtMost64K) {
    TMMRingBuffer ring;
    RecordingSink sink;
    ring.SetOutput(&sink);
    Configure(ring, qmWrite, 64, 2048);
    OpenAndStart(ring);
    for (int k = 0; k < 200; ++k)
        Push(ring, Pattern(2048, k * 2048));
    ring.Stopped();
    ring.Closed();
    const auto sizes = sink.Sizes();
    ASSERT_FALSE(sizes.empty());
    // The first drain starts at half full, so it carries many entries at once.
    EXPECT_GT(sizes.front(), 2048u);
    for (auto s : sizes)
        EXPECT_LE(s, 65536u);
    for (auto l : sink.Lengths())
        EXPECT_EQ(l, 65536u);
    // Without WaitIfFull some pushes may have met a full queue; whole entries arrived.
    const auto data = sink.Data();
    EXPECT_EQ(data.size() % 2048, 0u);
    // Half of 64 entries is 32, so the first drain alone brings at least 32 * 2048 bytes.
    EXPECT_GE(data.size(), 32u * 2048);
}

TEST(TMMRingBuffer, WriteModeWithWaitIfFullLosesNothingBehindASlowOutput) {
    TMMRingBuffer ring;
    RecordingSink sink;
    Counters events;
    events.Attach(ring);
    // Each forward takes 2 ms, so the pushes outrun the output and the four entries fill.
    sink.duringPush = [](int, PWaveHdr) { std::this_thread::sleep_for(2ms); };
    ring.SetOutput(&sink);
    Configure(ring, qmWrite, 4, 1024);
    ring.SetWaitIfFull(true);
    OpenAndStart(ring);
    for (int k = 0; k < 50; ++k)
        Push(ring, Pattern(1024, k * 1024));
    ring.Stopped();
    // With WaitIfFull a push waits for room instead of dropping, so all 50 entries arrive in order
    // with no overflow.
    EXPECT_EQ(sink.Data(), Pattern(50 * 1024));
    EXPECT_EQ(events.overflows, 0);
    ring.Closed();
}

TEST(TMMRingBuffer, WaitIfFullLeavesItsWaitWhenTheRingStops) {
    TMMRingBuffer ring;
    RecordingSink sink;
    Counters events;
    events.Attach(ring);
    MMEvent release(MMEvent::ManualReset);
    sink.duringPush = [&](int push, PWaveHdr) {
        // Only the first forward blocks; the queue then fills and the pusher waits for room.
        if (push == 0) release.Wait(); // the output is stuck
    };
    ring.SetOutput(&sink);
    Configure(ring, qmWrite, 4, 1024);
    ring.SetWaitIfFull(true);
    OpenAndStart(ring);
    std::atomic<bool> pusherDone{false};
    std::thread pusher([&] {
        for (int k = 0; k < 12; ++k)
            Push(ring, Pattern(1024, k * 1024));
        pusherDone = true;
    });
    // Proceeds only once the pusher faces a full queue and the output is stuck in its first push.
    ASSERT_TRUE(WaitUntil([&] { return ring.QueueFull() && sink.PushesStarted() == 1; }));
    std::atomic<bool> doneBeforeRelease{false};
    std::thread releaser([&] {
        // Polls up to 10 s for the pusher. Recording whether it finished before the release shows
        // Stopped freed it while the output was still stuck.
        for (int i = 0; i < 10000 && !pusherDone; ++i)
            std::this_thread::sleep_for(1ms);
        doneBeforeRelease = pusherDone.load();
        release.Set();
    });
    ring.Stopped(); // waits for the stuck output, but the waiting pusher leaves at once
    pusher.join();
    releaser.join();
    EXPECT_TRUE(doneBeforeRelease);
    EXPECT_GE(events.overflows, 1); // what met the stopping, full queue was dropped
    const auto data = sink.Data();
    // Comparing with a pattern prefix of the same length shows the bytes arrived in order, without
    // gaps.
    EXPECT_EQ(data, Pattern(data.size())); // what arrived is in order, without gaps
    ring.Closed();
}

TEST(TMMRingBuffer, ClosingWhileBothSidesAreBusyIsSafe) {
    for (const TMMQueueMode mode : {qmRead, qmWrite, qmDuplex}) {
        SCOPED_TRACE(mode);
        // 1 << 30 bytes, so the source never ends during the test.
        PatternSource source(1 << 30);
        auto ring = std::make_unique<TMMRingBuffer>();
        RecordingSink sink;
        source.SetOutput(ring.get());
        ring->SetOutput(&sink);
        Configure(*ring, mode, 8, 1024);
        OpenAndStart(*ring);
        std::atomic<bool> stop{false};
        // oversized counts pulls that returned more than the 1000 bytes asked for.
        std::atomic<int> pushes{0}, pulls{0}, oversized{0};
        std::thread pusher([&] {
            for (; !stop; ++pushes)
                Push(*ring, Pattern(1024));
        });
        std::thread puller([&] {
            for (; !stop; ++pulls)
                oversized += Pull(*ring, 1000).data.size() > 1000;
        });
        EXPECT_TRUE(WaitUntil([&] { return pushes > 0 && pulls > 0; })) << "both sides are busy";
        std::this_thread::sleep_for(30ms);
        ring->Closed();
        EXPECT_FALSE(ring->IsOpened());
        // stop is set only after Closed, so both threads call into the closed ring until they see
        // it, and those calls must return.
        stop = true;
        pusher.join(); // neither side is left waiting inside the closed ring
        puller.join();
        EXPECT_EQ(oversized.load(), 0) << "a pull never delivers more than it asked for";
        // Everything that reached the output went through whole, in order.
        const auto data = sink.Data();
        // Each push carried Pattern(1024), so every whole 1024-byte block at the output must equal
        // it. The check covers write and duplex modes.
        if (mode != qmRead) {
            for (size_t at = 0; at + 1024 <= data.size(); at += 1024)
                ASSERT_EQ(std::vector<uint8_t>(data.begin() + at, data.begin() + at + 1024), Pattern(1024))
                    << at;
        }
        ring.reset();
    }
}

} // namespace
