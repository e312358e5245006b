// The playback layer on the in-memory back end with a manual clock: ring sizes, what is heard,
// when buffers come back, shared primary buffers and failures.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/dsound/DSPlaybackLayer.h"
#include "devices/testing/FakeDirectSound.h"

namespace {

// One Done callback: which buffer came back, the clock time, and how much of the newest ring had
// been heard.
struct Recorded {
    WAVEHDR* buffer;
    int64_t atUs;
    size_t heardBytes; // bytes heard on the ring at that moment
};

class LayerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Device 0 is the default one; device 1 is flagged true, the emulated one in the tests
        // below.
        api->devices = {{{"", "Default", "fake"}, false}, {{"emu", "Emulated", "fake"}, true}};
        layer = DSPlaybackLayer::Create(api, timers);
    }

    // The fixture passes itself as the instance pointer to Open. Open and Close messages are
    // counted, and each Done is recorded with a snapshot of the newest ring.
    static void Callback(WaveHandle, WaveMessage message, void* instance, WAVEHDR* buffer) {
        auto* self = static_cast<LayerFixture*>(instance);
        if (message == WaveMessage::Open) ++self->opens;
        if (message == WaveMessage::Close) ++self->closes;
        if (message != WaveMessage::Done) return;
        auto rings = self->api->Rings();
        self->done.push_back({buffer, self->clock->NowUs(), rings.empty() ? 0 : rings.back()->heard.size()});
    }

    // EXPECT rather than ASSERT is used because ASSERT cannot be used in a function that returns a
    // value. On failure the handle stays NoWaveHandle.
    WaveHandle open(const WAVEFORMATEX& format, TMMDeviceId id = 0) {
        WaveHandle handle = NoWaveHandle;
        EXPECT_EQ(
            layer->Open(WaveDirection::Out, id, &format, &Callback, this, DSBCAPS_CTRLFREQUENCY, handle),
            MMSYSERR_NOERROR);
        return handle;
    }

    // A buffer of `bytes` bytes counting up from `seed`, kept alive by the fixture.
    WAVEHDR* makeBuffer(uint32_t bytes, uint8_t seed) {
        // storage is a deque and headers holds unique_ptrs, so adding buffers never moves earlier
        // data or headers. This keeps lpData and the queued header pointers valid.
        auto& data = storage.emplace_back(bytes);
        for (uint32_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(seed + i * 7);
        auto& header = headers.emplace_back(std::make_unique<WAVEHDR>());
        header->lpData = data.data();
        header->dwBufferLength = bytes;
        return header.get();
    }

    // The output component pre-fills that way: the first write of an idle ring fills it at once.
    template <typename F> void prefilled(WaveHandle handle, F queueAll) {
        // Queueing while paused means restarting finds the whole queue ready for its first fill.
        ASSERT_EQ(layer->Pause(handle), MMSYSERR_NOERROR);
        queueAll();
        ASSERT_EQ(layer->Restart(handle), MMSYSERR_NOERROR);
    }

    void queue(WaveHandle handle, WAVEHDR* buffer) {
        ASSERT_EQ(layer->Prepare(handle, buffer), MMSYSERR_NOERROR);
        ASSERT_EQ(layer->Queue(handle, buffer), MMSYSERR_NOERROR);
    }

    // Buffers are created in the order they are queued, so this concatenation is exactly what
    // should be heard.
    std::vector<uint8_t> allQueued() const {
        std::vector<uint8_t> all;
        for (auto& d : storage)
            all.insert(all.end(), d.begin(), d.end());
        return all;
    }

    // The fake device and the timers share one manual clock. Time moves only when a test calls
    // Advance.
    std::shared_ptr<FakeDSClock> clock = std::make_shared<FakeDSClock>();
    std::shared_ptr<ManualDSTimers> timers = std::make_shared<ManualDSTimers>(clock);
    std::shared_ptr<FakeDirectSound> api = std::make_shared<FakeDirectSound>(clock);
    std::shared_ptr<DSPlaybackLayer> layer;
    std::vector<Recorded> done;
    int opens = 0, closes = 0;
    std::deque<std::vector<uint8_t>> storage;
    std::vector<std::unique_ptr<WAVEHDR>> headers;
};

TEST_F(LayerFixture, BlockAndRingSizesFollowTheByteRate) {
    struct Case {
        WAVEFORMATEX format;
        TMMDeviceId device;
        uint32_t block, ring;
    };
    // Every block is one sixteenth of a second of bytes rounded down to a multiple of 8: 176400/16
    // = 11025 → 11024, 22050/16 ≈ 1378 → 1376, 16000/16 = 1000. The ring holds four blocks, or
    // eight on the emulated device.
    const Case cases[] = {
        {PcmBuildFormat(16, 2, 44100), 0, 11024, 44096},
        {PcmBuildFormat(16, 2, 44100), 1, 11024, 88192}, // emulated: eight blocks
        {PcmBuildFormat(8, 1, 22050), 0, 1376, 5504},
        {PcmBuildFormat(16, 1, 8000), 0, 1000, 4000},
    };
    for (const Case& c : cases) {
        const WaveHandle handle = open(c.format, c.device);
        EXPECT_EQ(layer->BlockSize(handle), c.block) << c.format.nSamplesPerSec;
        EXPECT_EQ(layer->RingSize(handle), c.ring) << c.format.nSamplesPerSec;
        EXPECT_EQ(layer->Close(handle), MMSYSERR_NOERROR);
    }
    // Every Open and Close reaches the callback exactly once.
    EXPECT_EQ(opens, 4);
    EXPECT_EQ(closes, 4);
}

TEST_F(LayerFixture, PlaysQueuedDataExactlyThenSilence) {
    const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100));
    prefilled(handle, [&] {
        for (int i = 0; i < 5; ++i)
            queue(handle, makeBuffer(4096 + 4 * i, static_cast<uint8_t>(i * 31)));
    });
    // 400 ms at 176400 bytes per second is about 70 KB, well past the roughly 20.5 KB queued.
    timers->Advance(std::chrono::milliseconds(400));
    const auto expected = allQueued();
    const auto& heard = api->Rings().back()->heard;
    // The extra 1000 bytes guarantee there is silence after the queued data to check.
    ASSERT_GT(heard.size(), expected.size() + 1000);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()))
        << "first difference at "
        << (std::mismatch(expected.begin(), expected.end(), heard.begin()).first - expected.begin());
    // 16-bit PCM silence is zero bytes.
    EXPECT_TRUE(std::all_of(heard.begin() + expected.size(), heard.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(done.size(), 5u);
    // Buffers come back in the order they were queued.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(done[i].buffer, headers[i].get());
}

TEST_F(LayerFixture, EightBitSilenceIsTheMidValue) {
    const WaveHandle handle = open(PcmBuildFormat(8, 1, 22050));
    // Queued without pausing first, so this path fills the ring while it is already playing.
    queue(handle, makeBuffer(100, 1));
    timers->Advance(std::chrono::milliseconds(200));
    const auto& heard = api->Rings().back()->heard;
    ASSERT_GT(heard.size(), 1000u);
    // 8-bit PCM is unsigned, so its silence is 128.
    EXPECT_TRUE(std::all_of(heard.begin() + 100, heard.end(), [](uint8_t b) { return b == 128; }));
}

TEST_F(LayerFixture, BufferIsDoneOnlyOnceItsLastByteWasHeard) {
    for (TMMDeviceId device : {0, 1}) {
        done.clear();
        const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100), device);
        prefilled(handle, [&] {
            queue(handle, makeBuffer(40000, 3));
            queue(handle, makeBuffer(40000, 5));
        });
        timers->Advance(std::chrono::milliseconds(1000));
        ASSERT_EQ(done.size(), 2u);
        // Each buffer is done only after all of its bytes, and those of the buffers before it,
        // were heard.
        EXPECT_GE(done[0].heardBytes, 40000u) << "device " << device;
        EXPECT_GE(done[1].heardBytes, 80000u) << "device " << device;
        // Not much later than heard either: within a millisecond, plus the emulated allowance.
        const size_t slack = 176 * 2 + (device == 1 ? 176 * 61 : 0);
        EXPECT_LE(done[1].heardBytes, 80000u + slack) << "device " << device;
        EXPECT_EQ(layer->Close(handle), MMSYSERR_NOERROR);
    }
}

TEST_F(LayerFixture, KeepsUpAboveTwiceTheNormalRate) {
    // 100000 Hz on a 44100 Hz stream: a block lasts 27.5 ms, less than one 31 ms tick.
    const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100));
    ASSERT_EQ(layer->SetFrequency(handle, 100000), MMSYSERR_NOERROR);
    prefilled(handle, [&] {
        for (int i = 0; i < 40; ++i)
            queue(handle, makeBuffer(8192, static_cast<uint8_t>(i)));
    });
    // 40 × 8192 = 327680 bytes at 400000 bytes per second take about 0.82 s, inside the 1200 ms
    // advanced.
    timers->Advance(std::chrono::milliseconds(1200));
    const auto expected = allQueued();
    const auto& heard = api->Rings().back()->heard;
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin())) << "gap or repeat in playback";
    EXPECT_EQ(done.size(), 40u);
}

TEST_F(LayerFixture, PositionCountsHeardSamplesAcrossRingWraps) {
    const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100));
    // 30 × 11024 bytes last about 1.87 s, longer than the eight 137 ms steps, so playback never
    // runs dry. Steps of 137 ms fall at uneven points of the ring.
    for (int i = 0; i < 30; ++i)
        queue(handle, makeBuffer(11024, static_cast<uint8_t>(i)));
    for (int step = 0; step < 8; ++step) {
        timers->Advance(std::chrono::milliseconds(137));
        WavePosition position;
        ASSERT_EQ(layer->GetPosition(handle, position), MMSYSERR_NOERROR);
        // The default position unit is samples: heard bytes divided by the 4-byte frame.
        EXPECT_EQ(position.value, api->Rings().back()->heard.size() / 4) << "step " << step;
    }
    WavePosition bytes;
    bytes.unit = WaveTimeUnit::Bytes;
    // A byte position is refused.
    EXPECT_EQ(layer->GetPosition(handle, bytes), MMSYSERR_NOTSUPPORTED);
}

TEST_F(LayerFixture, PauseKeepsWhatWasWrittenAndRestartPlaysOn) {
    const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100));
    prefilled(handle, [&] {
        for (int i = 0; i < 10; ++i)
            queue(handle, makeBuffer(8000, static_cast<uint8_t>(i * 3)));
    });
    timers->Advance(std::chrono::milliseconds(120));
    ASSERT_EQ(layer->Pause(handle), MMSYSERR_NOERROR);
    const size_t heardAtPause = api->Rings().back()->heard.size();
    const size_t doneAtPause = done.size();
    timers->Advance(std::chrono::milliseconds(500));
    // While paused neither the heard data nor the done count may grow.
    EXPECT_EQ(api->Rings().back()->heard.size(), heardAtPause);
    EXPECT_EQ(done.size(), doneAtPause);
    ASSERT_EQ(layer->Restart(handle), MMSYSERR_NOERROR);
    timers->Advance(std::chrono::milliseconds(800));
    const auto expected = allQueued();
    const auto& heard = api->Rings().back()->heard;
    ASSERT_GE(heard.size(), expected.size());
    // Nothing may be lost or repeated across the pause.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
    EXPECT_EQ(done.size(), 10u);
}

TEST_F(LayerFixture, ResetReturnsEveryBufferInOrderAndClearsThePosition) {
    const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100));
    // 120000 bytes take about 0.68 s, so after 100 ms some buffers are still pending when Reset
    // comes.
    for (int i = 0; i < 6; ++i)
        queue(handle, makeBuffer(20000, static_cast<uint8_t>(i)));
    timers->Advance(std::chrono::milliseconds(100));
    const size_t early = done.size();
    ASSERT_EQ(layer->Reset(handle), MMSYSERR_NOERROR);
    // Reset returns the unplayed buffers too, in queue order, each marked done. EXPECT_LT confirms
    // that some had not finished before it.
    ASSERT_EQ(done.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(done[i].buffer, headers[i].get());
        EXPECT_TRUE(BufferIsDone(headers[i].get()));
    }
    EXPECT_LT(early, 6u);
    WavePosition position;
    ASSERT_EQ(layer->GetPosition(handle, position), MMSYSERR_NOERROR);
    EXPECT_EQ(position.value, 0u);
    // Nothing more arrives for the returned buffers.
    timers->Advance(std::chrono::milliseconds(500));
    // No buffer comes back a second time after Reset.
    EXPECT_EQ(done.size(), 6u);
}

TEST_F(LayerFixture, StreamsOnOneDeviceShareARaisedPrimaryBuffer) {
    const WaveHandle a = open(PcmBuildFormat(8, 1, 22050));
    const WaveHandle b = open(PcmBuildFormat(16, 1, 11025));
    const WaveHandle c = open(PcmBuildFormat(8, 2, 48000));
    // Three streams on device 0 share one device object.
    EXPECT_EQ(api->LiveDeviceObjects(), 1);
    WAVEFORMATEX primary{};
    ASSERT_TRUE(layer->PrimaryFormat(0, primary));
    // The primary format is raised to the highest bits (16), channels (2) and rate (48000) among
    // the open streams.
    EXPECT_TRUE(IsSameWaveFormat(&primary, &(const WAVEFORMATEX&)PcmBuildFormat(16, 2, 48000)));
    EXPECT_EQ(layer->Close(a), MMSYSERR_NOERROR);
    EXPECT_EQ(layer->Close(b), MMSYSERR_NOERROR);
    // The device object stays while stream c is open.
    EXPECT_EQ(api->LiveDeviceObjects(), 1);
    // A stream opened while one is left still joins the same device object.
    const WaveHandle d = open(PcmBuildFormat(16, 2, 96000));
    EXPECT_EQ(api->LiveDeviceObjects(), 1);
    ASSERT_TRUE(layer->PrimaryFormat(0, primary));
    // A later stream can raise the primary rate again, here to 96000.
    EXPECT_EQ(primary.nSamplesPerSec, 96000u);
    EXPECT_EQ(layer->Close(d), MMSYSERR_NOERROR);
    EXPECT_EQ(layer->Close(c), MMSYSERR_NOERROR);
    // Closing the last stream releases the device object, and then no primary format is reported.
    EXPECT_EQ(api->LiveDeviceObjects(), 0);
    EXPECT_FALSE(layer->PrimaryFormat(0, primary));
}

TEST_F(LayerFixture, FailuresBecomeTheLayersResults) {
    struct Case {
        const char* name;
        // A pointer to member picks which failure counter of the fake to set. A value of 2 fails
        // the ring both times, the first try and the retry.
        int FakeDirectSound::*fail;
        MMRESULT result;
        const char* text;
    };
    const Case cases[] = {
        {"device", &FakeDirectSound::failCreate, DSLAYER_OPENFAILED, "Unable to open device"},
        {"primary", &FakeDirectSound::failPrimary, DSLAYER_PRIMARYFAILED, "Unable to create primary buffer"},
        // The ring is retried once without the focus flags.
        {"ring", &FakeDirectSound::failSecondary, DSLAYER_OPENFAILED, "Unable to open device"},
    };
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    for (const Case& c : cases) {
        (*api).*c.fail = 2;
        WaveHandle handle = NoWaveHandle;
        EXPECT_EQ(layer->Open(WaveDirection::Out, 0, &format, &Callback, this, 0, handle), c.result)
            << c.name;
        EXPECT_EQ(WaveErrorMessage(*layer, c.result), c.text);
        (*api).*c.fail = 0;
    }
    // Failed opens leave nothing open and send no Open message.
    EXPECT_EQ(layer->OpenCount(), 0);
    EXPECT_EQ(opens, 0);

    api->failSecondary = 1; // the retry without focus flags succeeds
    const WaveHandle handle = open(format);
    EXPECT_NE(handle, NoWaveHandle);
    // The ring that succeeded on retry was created without either focus flag.
    EXPECT_EQ(api->Rings().back()->flags & (DSBCAPS_GLOBALFOCUS | DSBCAPS_STICKYFOCUS), 0u);

    api->devices.clear();
    WaveHandle none = NoWaveHandle;
    // With no devices the open reports MMSYSERR_NODRIVER and the device count is 0.
    EXPECT_EQ(layer->Open(WaveDirection::Out, 0, &format, &Callback, this, 0, none), MMSYSERR_NODRIVER);
    EXPECT_EQ(layer->DeviceCount(WaveDirection::Out), 0);
}

TEST_F(LayerFixture, FormatQueryLeavesNothingOpen) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    EXPECT_EQ(layer->QueryFormat(WaveDirection::Out, 0, &format), MMSYSERR_NOERROR);
    EXPECT_EQ(layer->OpenCount(), 0);
    EXPECT_EQ(api->LiveDeviceObjects(), 0);
    EXPECT_EQ(opens, 0);
    WAVEFORMATEX adpcm = format;
    // Format tag 2 is not PCM, and the query must reject it.
    adpcm.wFormatTag = 2;
    EXPECT_NE(layer->QueryFormat(WaveDirection::Out, 0, &adpcm), MMSYSERR_NOERROR);
}

TEST_F(LayerFixture, StartIsMutedUntilTheFirstTickThenTheStoredVolumeHolds) {
    const WaveHandle handle = open(PcmBuildFormat(16, 2, 44100));
    ASSERT_EQ(layer->SetVolume(handle, -600), MMSYSERR_NOERROR);
    queue(handle, makeBuffer(4000, 1));
    // The stored volume is not applied yet; the ring stays at minimum until the first tick.
    EXPECT_EQ(api->Rings().back()->volume, DSBVOLUME_MIN);
    // 31 ms is one timer tick.
    timers->Advance(std::chrono::milliseconds(31));
    EXPECT_EQ(api->Rings().back()->volume, -600);
    // The fill timer stops once nothing plays.
    ASSERT_EQ(layer->Reset(handle), MMSYSERR_NOERROR);
    timers->Advance(std::chrono::milliseconds(100));
    // After Reset with nothing queued, no timer remains active.
    EXPECT_EQ(timers->ActiveCount(), 0);
}

} // namespace
