// The ALSA back end through the private sound environment: unpaced file/null PCMs for exact data
// paths, paced PulseAudio null sinks (and their monitors) for timing and real recording.

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "SoundEnvironment.h"
#include "WaveEvents.h"
#include "devices/alsa/AlsaWaveService.h"
#include "support/ScopedEnv.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds from start to at, as a double so sub-millisecond timings stay visible in the
// printed figures.
double msSince(Clock::time_point start, Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - start).count();
}

// Reads a whole file as bytes; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes 16-bit stereo frames (4 bytes each) with the same value in both channels; firstFrame
// carries the phase across buffers, so buffer i filled from frame i × 4410 continues the sine
// without a jump.
void fillTone(std::vector<uint8_t>& data, uint64_t firstFrame, double hz, double amplitude, unsigned rate) {
    auto* samples = reinterpret_cast<int16_t*>(data.data());
    const size_t frames = data.size() / 4;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(firstFrame + i) / rate;
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
}

// Every test needs the private sound environment; SetUp applies the check before any device list
// is set.
class AlsaWaveServiceTest : public ::testing::Test {
protected:
    void SetUp() override { TONALIS_NEEDS_SOUND_ENV(); }

    // Reset comes before Close for each handle still open, because Close is refused while buffers
    // are queued.
    void TearDown() override {
        for (WaveHandle handle : handles_) {
            service.Reset(handle);
            service.Close(handle);
        }
    }

    // Lists exactly these PCMs as the devices of both directions.
    void useDevices(const std::string& list) { devices_.emplace("TONALIS_ALSA_DEVICES", list); }

    // A failed open is recorded as a test failure and returns NoWaveHandle; only handles that
    // opened are tracked for TearDown.
    WaveHandle open(WaveDirection direction, const WAVEFORMATEX& format, TMMDeviceId id = 0) {
        WaveHandle handle = NoWaveHandle;
        const MMRESULT result =
            service.Open(direction, id, &format, WaveEvents::Callback, &events, 0, handle);
        EXPECT_EQ(result, MMSYSERR_NOERROR) << WaveErrorMessage(service, result);
        if (result == MMSYSERR_NOERROR) handles_.push_back(handle);
        return handle;
    }

    // Prepares and queues in index order, which is the order Done messages are later checked
    // against; a failed ASSERT leaves only this helper, not the calling test.
    void queueAll(WaveHandle handle, TestBuffers& buffers) {
        for (int i = 0; i < buffers.Count(); ++i) {
            ASSERT_EQ(service.Prepare(handle, buffers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(service.Queue(handle, buffers[i]), MMSYSERR_NOERROR);
        }
    }

    // A default WavePosition asks for samples, and the service must answer in that unit.
    uint32_t samples(WaveHandle handle) {
        WavePosition position;
        EXPECT_EQ(service.GetPosition(handle, position), MMSYSERR_NOERROR);
        EXPECT_EQ(position.unit, WaveTimeUnit::Samples);
        return position.value;
    }

    // Removes the handle from the tracked list so TearDown does not close it a second time.
    void closeHandle(WaveHandle handle) {
        ASSERT_EQ(service.Close(handle), MMSYSERR_NOERROR);
        std::erase(handles_, handle);
    }

    AlsaWaveService service;
    WaveEvents events;

private:
    std::vector<WaveHandle> handles_;
    // Empty until useDevices sets the variable; the ScopedEnv puts the old value back when the
    // fixture is destroyed.
    std::optional<ScopedEnv> devices_;
};

// ---- devices -----------------------------------------------------------------------------------

TEST_F(AlsaWaveServiceTest, ListsOverriddenDevicesWithTheirHintDescriptions) {
    // Spaces around entries are dropped, and a PCM that does not exist is still listed, with its
    // PCM name as the product name.
    useDevices("tonalis_a; tonalis_file:FILE=/dev/null ;tonalis_missing");
    // Chooses the PCM whose description the mapper id reports, here sink B.
    ScopedEnv mapper("TONALIS_ALSA_DEFAULT", "tonalis_b");
    for (WaveDirection direction : {WaveDirection::In, WaveDirection::Out}) {
        ASSERT_EQ(service.DeviceCount(direction), 3);
        const std::vector<std::pair<TMMDeviceId, std::string>> expected = {
            {MapperId, "Tonalis test sink B"},
            {0, "Tonalis test sink A"},
            {1, "Tonalis test file"},
            {2, "tonalis_missing"},
        };
        for (const auto& [id, name] : expected) {
            WaveDeviceCaps caps;
            ASSERT_EQ(service.GetCaps(direction, id, caps), MMSYSERR_NOERROR) << id;
            EXPECT_EQ(caps.productName, name);
        }
        EXPECT_EQ(service.PcmName(direction, 1), "tonalis_file:FILE=/dev/null");
        WaveDeviceCaps caps;
        // Id 3 is past the three listed devices, and -2 is neither the mapper nor a listed device.
        EXPECT_EQ(service.GetCaps(direction, 3, caps), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(service.GetCaps(direction, -2, caps), MMSYSERR_BADDEVICEID);
    }
    WaveDeviceCaps caps;
    ASSERT_EQ(service.GetCaps(WaveDirection::In, 0, caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.formats, WAVE_FORMAT_ALL_STANDARD); // the pulse plug-in converts everything
}

// The per-direction variables replace the shared list, and an empty one leaves that direction with
// no devices, so the mapper is not valid there either.
TEST_F(AlsaWaveServiceTest, DirectionOverridesWinAndAnEmptyListHasNoDevicesNorMapper) {
    useDevices("tonalis_a;tonalis_b");
    ScopedEnv inputs("TONALIS_ALSA_INPUTS", "tonalis_c");
    ScopedEnv outputs("TONALIS_ALSA_OUTPUTS", "");
    EXPECT_EQ(service.DeviceCount(WaveDirection::In), 1);
    EXPECT_EQ(service.PcmName(WaveDirection::In, 0), "tonalis_c");
    EXPECT_EQ(service.DeviceCount(WaveDirection::Out), 0);
    WaveDeviceCaps caps;
    EXPECT_EQ(service.GetCaps(WaveDirection::Out, MapperId, caps), MMSYSERR_BADDEVICEID);
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    WaveHandle handle = NoWaveHandle;
    EXPECT_EQ(service.Open(WaveDirection::Out, MapperId, &format, WaveEvents::Callback, &events, 0, handle),
              MMSYSERR_BADDEVICEID);
}

// The machine's own listing (the sound server's devices first): ServerDevicesTest.cpp.

// ---- errors ------------------------------------------------------------------------------------

TEST_F(AlsaWaveServiceTest, FailuresCarryAlsaTextsAndUnknownCodesFallBack) {
    // Device 0 cannot be opened, so ALSA's negative error code comes back as WaveDriverErrorBase
    // plus its magnitude, and the message must be ALSA's own text for that code.
    useDevices("tonalis_missing;tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    WaveHandle handle = NoWaveHandle;
    const MMRESULT result =
        service.Open(WaveDirection::Out, 0, &format, WaveEvents::Callback, &events, 0, handle);
    ASSERT_GT(result, WaveDriverErrorBase);
    EXPECT_EQ(handle, NoWaveHandle);
    EXPECT_EQ(WaveErrorMessage(service, result),
              snd_strerror(-static_cast<int>(result - WaveDriverErrorBase)));
    // The shared list makes device 0 the same missing PCM for input, so the format query fails
    // with the same code.
    EXPECT_EQ(service.QueryFormat(WaveDirection::In, 0, &format), result);
    // A failed open must not send any callback, not even Open.
    EXPECT_EQ(events.All().size(), 0u);

    EXPECT_EQ(WaveErrorMessage(service, WAVERR_BADFORMAT), "The device cannot use this wave format");
    // 77 is an unknown code: the message helper falls back to the generic text while ErrorText
    // itself reports BADERRNUM.
    EXPECT_EQ(WaveErrorMessage(service, 77), WaveUnknownErrorText);
    std::string text;
    EXPECT_EQ(service.ErrorText(77, text), MMSYSERR_BADERRNUM);

    // nBlockAlign is kept consistent with 64 channels of 2 bytes, so only the channel count is out
    // of range.
    WAVEFORMATEX wide = PcmBuildFormat(16, 2, 44100);
    wide.nChannels = 64;
    wide.nBlockAlign = 128;
    EXPECT_EQ(service.QueryFormat(WaveDirection::Out, 1, &wide), WAVERR_BADFORMAT);
    WAVEFORMATEX compressed = format;
    // Any tag other than plain PCM is refused, both by the query and by Open.
    compressed.wFormatTag = 2;
    EXPECT_EQ(service.QueryFormat(WaveDirection::Out, 1, &compressed), WAVERR_BADFORMAT);
    EXPECT_EQ(service.Open(WaveDirection::Out, 1, &compressed, WaveEvents::Callback, &events, 0, handle),
              WAVERR_BADFORMAT);
    EXPECT_EQ(service.QueryFormat(WaveDirection::Out, 1, &format), MMSYSERR_NOERROR);
    // With two devices listed, id 2 is past the end.
    EXPECT_EQ(service.QueryFormat(WaveDirection::Out, 2, &format), MMSYSERR_BADDEVICEID);

    WavePosition position;
    // A handle that was never opened is refused rather than looked up.
    EXPECT_EQ(service.GetPosition(12345, position), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(service.Close(12345), MMSYSERR_INVALHANDLE);
}

// Start and Stop are input-only operations and Pause and Restart output-only, so each direction
// refuses the other's.
TEST_F(AlsaWaveServiceTest, BufferRulesAndOperationsOfTheOtherDirection) {
    useDevices("tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle out = open(WaveDirection::Out, format);
    TestBuffers buffers(2, 44100 * 4); // a second each
    // A buffer must be prepared before it can be queued.
    EXPECT_EQ(service.Queue(out, buffers[0]), WAVERR_UNPREPARED);
    ASSERT_EQ(service.Prepare(out, buffers[0]), MMSYSERR_NOERROR);
    ASSERT_EQ(service.Queue(out, buffers[0]), MMSYSERR_NOERROR);
    // While queued, a buffer cannot be queued again or unprepared, and the handle cannot be
    // closed.
    EXPECT_EQ(service.Queue(out, buffers[0]), WAVERR_STILLPLAYING);
    EXPECT_EQ(service.Unprepare(out, buffers[0]), WAVERR_STILLPLAYING);
    EXPECT_EQ(service.Close(out), WAVERR_STILLPLAYING);
    EXPECT_EQ(service.Start(out), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.Stop(out), MMSYSERR_NOTSUPPORTED);
    // Reset gives the buffer back done but still prepared; only Unprepare clears the prepared
    // flag.
    ASSERT_EQ(service.Reset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(LoadBufferFlags(buffers[0]), WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(service.Unprepare(out, buffers[0]), MMSYSERR_NOERROR);
    EXPECT_EQ(LoadBufferFlags(buffers[0]), WHDR_DONE);

    const WaveHandle in = open(WaveDirection::In, format);
    EXPECT_EQ(service.Pause(in), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(service.Restart(in), MMSYSERR_NOTSUPPORTED);
}

// ---- playback through the unpaced file PCM ---------------------------------------------------

struct FileCase {
    int bits, channels;
    uint32_t rate;
};

// Runs the file-playback test once for each FileCase listed in the instantiation below.
class AlsaFilePlaybackTest : public AlsaWaveServiceTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(AlsaFilePlaybackTest, PlaysBuffersInOrderIntoTheFileByteForByte) {
    const FileCase c = GetParam();
    // Each format writes its own file, so cases never read back each other's output.
    const std::string path = SoundEnvironment::Dir() + "/play-" + std::to_string(c.bits) + "-" +
                             std::to_string(c.channels) + "-" + std::to_string(c.rate) + ".raw";
    useDevices("tonalis_file:FILE=" + path);
    const WAVEFORMATEX format = PcmBuildFormat(c.bits, c.channels, c.rate);
    const WaveHandle handle = open(WaveDirection::Out, format);
    ASSERT_NE(handle, NoWaveHandle);

    // Sizes that are not multiples of the period, and one buffer shorter than a period.
    const int count = 10;
    // 1037 frames is not a multiple of the period, so buffer boundaries fall in the middle of
    // periods.
    const uint32_t frames = 1000 + 37;
    TestBuffers buffers(count, frames * format.nBlockAlign);
    std::vector<uint8_t> expected;
    for (int i = 0; i < count; ++i) {
        auto& data = buffers.Data(i);
        for (size_t b = 0; b < data.size(); ++b)
            data[b] = static_cast<uint8_t>(i * 37 + b * 7 + b / 251);
        // Only dwBufferLength bytes count: buffer 4 plays 3 frames, fewer than a period, and only
        // those are expected in the file.
        if (i == 4) buffers[i]->dwBufferLength = 3 * format.nBlockAlign;
        expected.insert(expected.end(), data.begin(), data.begin() + buffers[i]->dwBufferLength);
    }
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, count, 5s));

    const auto done = events.Of(WaveMessage::Done);
    ASSERT_EQ(done.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(done[i].buffer, buffers[i]) << i;
        EXPECT_EQ(done[i].handle, handle);
        EXPECT_EQ(LoadBufferFlags(buffers[i]), WHDR_DONE | WHDR_PREPARED) << i;
    }
    // For 16-bit stereo: 9 × 1037 + 3 = 9336 frames, and 9336 × 4 = 37344 bytes.
    const uint32_t total = static_cast<uint32_t>(expected.size() / format.nBlockAlign);
    EXPECT_EQ(samples(handle), total);
    WavePosition bytes{WaveTimeUnit::Bytes, 0};
    ASSERT_EQ(service.GetPosition(handle, bytes), MMSYSERR_NOERROR);
    EXPECT_EQ(bytes.unit, WaveTimeUnit::Bytes);
    EXPECT_EQ(bytes.value, expected.size());

    // Closing drains the PCM, so the file is complete before it is read; the event list must start
    // with Open and end with Close.
    closeHandle(handle);
    const auto all = events.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front().kind, WaveMessage::Open);
    EXPECT_EQ(all.back().kind, WaveMessage::Close);
    const std::vector<uint8_t> written = readFile(path);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, AlsaFilePlaybackTest,
                         ::testing::Values(FileCase{16, 2, 44100}, FileCase{8, 1, 8000},
                                           FileCase{16, 1, 22050}, FileCase{24, 2, 48000},
                                           FileCase{8, 2, 96000}));

// Buffers of 4000 bytes are 1000 frames of 16-bit stereo, so three give 3000; after Reset, buffer
// 0 is still prepared and can be queued again directly.
TEST_F(AlsaWaveServiceTest, ResetSetsThePositionBackAndPlayingGoesOn) {
    const std::string path = SoundEnvironment::Dir() + "/reset.raw";
    useDevices("tonalis_file:FILE=" + path);
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    TestBuffers buffers(3, 4000);
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 3, 5s));
    EXPECT_EQ(samples(handle), 3000u);
    ASSERT_EQ(service.Reset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(samples(handle), 0u);
    ASSERT_EQ(service.Queue(handle, buffers[0]), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 4, 5s));
    EXPECT_EQ(samples(handle), 1000u);
}

// Notifications may call back into the service: queueing and position run inline on the
// service's thread, closing is refused there.
TEST_F(AlsaWaveServiceTest, CallbacksMayQueueAndAskThePositionButNotClose) {
    useDevices("tonalis_null");
    // The handler captures nothing, so the state it uses lives in statics, set here before the
    // handle opens.
    static AlsaWaveService* current;
    static std::atomic<int> requeued;
    static std::atomic<MMRESULT> closeResult;
    static std::atomic<uint32_t> lastPosition;
    current = &service;
    requeued = 0;
    closeResult = MMSYSERR_NOERROR;
    events.onEvent = [](WaveHandle handle, WaveMessage kind, WAVEHDR* buffer) {
        if (kind != WaveMessage::Done) return;
        WavePosition position;
        if (current->GetPosition(handle, position) == MMSYSERR_NOERROR) lastPosition = position.value;
        // The first 20 Done messages each requeue their buffer, so 2 + 20 = 22 come back; the 21st
        // tries Close from inside the callback, which must be refused as busy.
        if (requeued < 20) {
            ++requeued;
            current->Queue(handle, buffer);
        } else if (requeued == 20) {
            ++requeued;
            closeResult = current->Close(handle);
        }
    };
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    TestBuffers buffers(2, 400);
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 22, 5s));
    EXPECT_EQ(closeResult.load(), MMSYSERR_HANDLEBUSY);
    // Each buffer is 100 frames, so by the last callback at least 20 × 100 frames must have been
    // counted.
    EXPECT_GE(lastPosition.load(), 20u * 100);
}

// ---- recording through the unpaced file PCM ---------------------------------------------------

TEST_F(AlsaWaveServiceTest, RecordsTheSourceIntoFullBuffersInOrder) {
    const std::string source = SoundEnvironment::Dir() + "/record-source.raw";
    // 24576 bytes of source, more than the 4 × 4096 the buffers can take.
    std::vector<uint8_t> known(6 * 4096);
    for (size_t i = 0; i < known.size(); ++i)
        known[i] = static_cast<uint8_t>(i * 13 + i / 509);
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(known.data()), known.size());
    useDevices("tonalis_file:FILE=/dev/null,INFILE=" + source);
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::In, format);
    TestBuffers buffers(4, 4096);
    queueAll(handle, buffers);
    std::this_thread::sleep_for(50ms);
    // Queued input buffers stay empty until Start.
    EXPECT_EQ(events.Count(WaveMessage::Done), 0) << "nothing is recorded before Start";
    ASSERT_EQ(service.Start(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 4, 5s));
    const auto done = events.Of(WaveMessage::Done);
    std::vector<uint8_t> recorded;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(done[i].buffer, buffers[i]);
        EXPECT_EQ(done[i].bytesRecorded, 4096u);
        recorded.insert(recorded.end(), buffers.Data(i).begin(), buffers.Data(i).end());
    }
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), known.begin()));
    ASSERT_EQ(service.Stop(handle), MMSYSERR_NOERROR);
    // Each 4096-byte buffer holds 1024 frames, and reading goes on after all four are full, so the
    // position is at least 4096 frames.
    EXPECT_GE(samples(handle), 4u * 1024) << "data with no buffer queued is dropped but counted";
    ASSERT_EQ(service.Reset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(samples(handle), 0u);
}

// ---- paced PulseAudio null sinks -------------------------------------------------------------

TEST_F(AlsaWaveServiceTest, DoneArrivesWhenTheBufferHasBeenHeard) {
    useDevices("tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    const int count = 8;
    // 4410 frames of 4 bytes is 100 ms at 44100 Hz.
    TestBuffers buffers(count, 4410 * 4); // 100 ms each
    const auto start = Clock::now();
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, count, 5s));
    const auto done = events.Of(WaveMessage::Done);
    double worstSpacing = 0;
    for (int i = 0; i < count; ++i) {
        const double at = msSince(start, done[i].at);
        const double due = 100.0 * (i + 1);
        // Buffer i cannot be done before (i + 1) × 100 ms of audio has played; 15 ms early is
        // allowed for timing jitter, and 400 ms late for the sink's latency.
        EXPECT_GT(at, due - 15) << "buffer " << i << " came back before it could have been heard";
        EXPECT_LT(at, due + 400) << "buffer " << i;
        if (i > 0)
            worstSpacing = std::max(worstSpacing, std::abs(msSince(done[i - 1].at, done[i].at) - 100.0));
    }
    std::printf("[ figure ] paced sink: first done %.1f ms after queueing 100 ms of audio; later ones 100 ms "
                "apart within %.1f ms\n",
                msSince(start, done[0].at), worstSpacing);
    const uint32_t heard = samples(handle);
    EXPECT_EQ(heard, static_cast<uint32_t>(count * 4410));
}

// With the queue full the PCM can say it has room before the delay does; the service thread must
// then sleep until room is due rather than poll descriptors that stay ready (it used to spin).
// The buffers go round as in the live chain: each is queued again when it comes back.
TEST_F(AlsaWaveServiceTest, SteadyOutputWakesTheServiceThreadAboutOnceAPeriod) {
    useDevices("tonalis_a");
    static AlsaWaveService* current;
    static std::atomic<int> requeued;
    current = &service;
    requeued = 0;
    // Buffers of 8192 bytes are 2048 frames; four go in and 20 are requeued while the counter is
    // below 20, which makes 24 Done in all.
    const int rounds = 24; // 24 buffers of 2048 frames: about 1.1 s
    events.onEvent = [](WaveHandle handle, WaveMessage kind, WAVEHDR* buffer) {
        if (kind == WaveMessage::Done && requeued.fetch_add(1) < rounds - 4) current->Queue(handle, buffer);
    };
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    TestBuffers buffers(4, 8192);
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, rounds, 5s));
    uint64_t wakeups = 0;
    ASSERT_EQ(service.GetWakeups(handle, wakeups), MMSYSERR_NOERROR);
    // At most 400 periods of 128 frames; a wake-up per period, one per queued buffer and its Done,
    // and as many again for stray wake-ups of the sound server stay far below a spinning loop's
    // thousands.
    const uint64_t bound = 2 * (rounds * 2048 / 128 + 2 * rounds);
    std::printf("[ figure ] paced sink: %llu service-loop turns for %d buffers of 2048 frames going round\n",
                static_cast<unsigned long long>(wakeups), rounds);
    EXPECT_LE(wakeups, bound);
}

TEST_F(AlsaWaveServiceTest, ResetReturnsEveryQueuedBufferBeforeItReturns) {
    useDevices("tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    // Eight buffers of 2048 frames are about 371 ms, so after 120 ms some, but not all, have
    // played.
    TestBuffers buffers(8, 8192);
    queueAll(handle, buffers);
    std::this_thread::sleep_for(120ms);
    const uint32_t before = samples(handle);
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, 8u * 2048);
    const auto start = Clock::now();
    ASSERT_EQ(service.Reset(handle), MMSYSERR_NOERROR);
    const double took = msSince(start, Clock::now());
    // Done is read right after Reset with no waiting, so Reset must have delivered all eight, in
    // queue order, before it returned.
    const auto done = events.Of(WaveMessage::Done);
    ASSERT_EQ(done.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(done[i].buffer, buffers[i]);
        EXPECT_TRUE(BufferIsDone(buffers[i]));
    }
    std::printf("[ figure ] reset with 8 buffers queued: %.2f ms\n", took);
    EXPECT_EQ(samples(handle), 0u);

    // The stream plays again after the reset.
    ASSERT_EQ(service.Queue(handle, buffers[0]), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 9, 3s));
    // The position restarted at zero and now counts only the one 2048-frame buffer.
    EXPECT_EQ(samples(handle), 2048u);
}

TEST_F(AlsaWaveServiceTest, PauseHoldsPlaybackAndRestartGoesOn) {
    useDevices("tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    TestBuffers buffers(5, 4410 * 4);
    queueAll(handle, buffers);
    // Pausing after the first Done leaves buffers still queued, so the pause is observable.
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 1, 2s));
    ASSERT_EQ(service.Pause(handle), MMSYSERR_NOERROR);
    const int doneAtPause = events.Count(WaveMessage::Done);
    const uint32_t atPause = samples(handle);
    // 400 ms is four buffers' worth: had playback gone on, both the Done count and the position
    // would have moved.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(events.Count(WaveMessage::Done), doneAtPause);
    EXPECT_EQ(samples(handle), atPause);
    EXPECT_LT(doneAtPause, 5);
    ASSERT_EQ(service.Restart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 5, 3s));
    // All five 100 ms buffers play after Restart: 5 × 4410 = 22050 frames.
    EXPECT_EQ(samples(handle), 5u * 4410);
}

TEST_F(AlsaWaveServiceTest, BuffersQueuedWhilePausedWaitForRestart) {
    useDevices("tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    // Paused before anything is queued, so queued buffers must not start the stream.
    ASSERT_EQ(service.Pause(handle), MMSYSERR_NOERROR);
    TestBuffers buffers(3, 2048);
    queueAll(handle, buffers);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(events.Count(WaveMessage::Done), 0);
    EXPECT_EQ(samples(handle), 0u);
    const auto start = Clock::now();
    ASSERT_EQ(service.Restart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 3, 2s));
    // Three buffers of 512 frames (2048 bytes each) take about 34.8 ms to play, so the last Done
    // cannot come sooner than about 24.8 ms after Restart.
    EXPECT_GT(msSince(start, events.Of(WaveMessage::Done).back().at), 3 * 512 * 1000.0 / 44100 - 10);
}

// A sound shorter than a period never reaches the start threshold, and an idle stream underruns;
// both must still play.
TEST_F(AlsaWaveServiceTest, ShortSoundsPlayAndAnIdleStreamPlaysAgain) {
    useDevices("tonalis_a");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    // 64 frames is shorter than a period, so the stream must start without reaching its start
    // threshold.
    TestBuffers buffers(2, 64 * 4);
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 2, 2s));
    // 300 ms with nothing queued lets the stream run dry before buffer 0 is queued again.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(service.Queue(handle, buffers[0]), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 3, 2s));
    // Three plays of 64 frames: the two first buffers and the requeued one.
    EXPECT_EQ(samples(handle), 3u * 64);
}

// A stream that runs dry underruns (as ALSA counts it, the end of a sound too); it counts that
// and plays on from the next buffer.
TEST_F(AlsaWaveServiceTest, AnUnderrunIsCountedAndPlayingGoesOn) {
    useDevices("tonalis_xrun");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::Out, format);
    TestBuffers buffers(2, 4410 * 4);
    queueAll(handle, buffers);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 2, 2s));
    auto xruns = [&] {
        uint64_t count = 0;
        EXPECT_EQ(service.GetXruns(handle, count), MMSYSERR_NOERROR);
        return count;
    };
    // Polls every 10 ms for up to 2 s, because the underrun is counted only some time after the
    // last buffer's Done.
    const auto deadline = Clock::now() + 2s;
    while (xruns() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(xruns(), 1u) << "nothing more to play: the stream ran dry";
    ASSERT_EQ(service.Queue(handle, buffers[0]), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 3, 2s));
    EXPECT_EQ(samples(handle), 3u * 4410);
}

TEST_F(AlsaWaveServiceTest, RecordsFromTheMonitorWhatWasPlayedIntoTheSink) {
    useDevices("tonalis_b");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle in = open(WaveDirection::In, format);
    const int recordBuffers = 16;
    // 16 buffers of 100 ms record 1.6 s, which is longer than the 1 s tone plus start-up latency,
    // so the whole tone fits.
    TestBuffers recorded(recordBuffers, 4410 * 4); // 1.6 s
    queueAll(in, recorded);
    ASSERT_EQ(service.Start(in), MMSYSERR_NOERROR);

    const WaveHandle out = open(WaveDirection::Out, format);
    const double hz = 1000, amplitude = 8000;
    TestBuffers tone(10, 4410 * 4); // 1 s
    for (int i = 0; i < 10; ++i)
        fillTone(tone.Data(i), static_cast<uint64_t>(i) * 4410, hz, amplitude, 44100);
    queueAll(out, tone);
    // Ten playback Done plus 16 recording Done in the shared event list.
    ASSERT_TRUE(events.WaitFor(WaveMessage::Done, 10 + recordBuffers, 6s));
    ASSERT_EQ(service.Stop(in), MMSYSERR_NOERROR);

    std::vector<int16_t> left;
    for (int i = 0; i < recordBuffers; ++i) {
        const auto* samples = reinterpret_cast<const int16_t*>(recorded.Data(i).data());
        for (uint32_t f = 0; f < recorded[i]->dwBytesRecorded / 4; ++f)
            left.push_back(samples[2 * f]);
    }
    // The loud part is the tone; measure its rate by zero crossings and its level by RMS.
    size_t first = 0, last = 0;
    // The tone is taken to span from the first to the last left sample above half the amplitude.
    for (size_t i = 0; i < left.size(); ++i)
        if (std::abs(left[i]) > amplitude / 2) {
            if (!first) first = i;
            last = i;
        }
    // At least 0.8 s of loud samples must come back.
    ASSERT_GT(last - first, 44100u * 8 / 10) << "the tone did not come back";
    int crossings = 0;
    double power = 0;
    for (size_t i = first + 1; i <= last; ++i) {
        // A sign change counts as a crossing, two per cycle; for example 1800 crossings over 0.9 s
        // give 1000 Hz.
        crossings += (left[i - 1] < 0) != (left[i] < 0);
        power += static_cast<double>(left[i]) * left[i];
    }
    const double seconds = static_cast<double>(last - first) / 44100;
    EXPECT_NEAR(crossings / 2.0 / seconds, hz, hz * 0.01);
    const double rms = std::sqrt(power / static_cast<double>(last - first));
    // A sine's RMS is its amplitude over √2, about 5657 here, and the recorded level must be
    // within 0.5 dB of it.
    EXPECT_NEAR(20 * std::log10(rms / (amplitude / std::sqrt(2.0))), 0.0, 0.5);
}

TEST_F(AlsaWaveServiceTest, StopOnAPacedInputReturnsThePartlyFilledBuffer) {
    useDevices("tonalis_c");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const WaveHandle handle = open(WaveDirection::In, format);
    // Two one-second buffers, so after 300 ms the first is only partly filled.
    TestBuffers buffers(2, 44100 * 4);
    queueAll(handle, buffers);
    ASSERT_EQ(service.Start(handle), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    const uint32_t position = samples(handle);
    // About 300 ms should be between 4410 frames (0.1 s) and a full second.
    EXPECT_GT(position, 44100u / 10);
    EXPECT_LT(position, 44100u);
    ASSERT_EQ(service.Stop(handle), MMSYSERR_NOERROR);
    const auto done = events.Of(WaveMessage::Done);
    // Stop returns only the buffer being filled, with whole 4-byte frames; the untouched second
    // buffer stays queued.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].buffer, buffers[0]);
    EXPECT_GT(done[0].bytesRecorded, 0u);
    EXPECT_LT(done[0].bytesRecorded, 44100u * 4);
    EXPECT_EQ(done[0].bytesRecorded % 4, 0u);
    // Reset returns the second buffer with nothing recorded in it.
    ASSERT_EQ(service.Reset(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(events.Count(WaveMessage::Done), 2);
    EXPECT_EQ(buffers[1]->dwBytesRecorded, 0u);
}

} // namespace
