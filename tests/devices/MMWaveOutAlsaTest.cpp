// The wave output device on ALSA: byte-exact playback through the unpaced file PCM, and real-time
// pacing and position on a PulseAudio null sink.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "SoundEnvironment.h"
#include "WaveDeviceTestSupport.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/StreamTestSupport.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class WaveOutAlsaTest : public ::testing::TestWithParam<TMMCBMode> {
protected:
    // The environment check runs before each parameterised case.
    void SetUp() override { TONALIS_NEEDS_SOUND_ENV(); }
};

TEST_P(WaveOutAlsaTest, TenKnownBuffersArriveInTheFileByteForByteAndDownstreamInPlayOrder) {
    // The callback mode's number is part of the file name, so the two runs write separate files.
    const std::string path = SoundEnvironment::Dir() + "/waveout-" + std::to_string(GetParam()) + ".raw";
    ScopedEnv outputs("TONALIS_ALSA_OUTPUTS", "tonalis_file:FILE=" + path);
    constexpr uint32_t bytes = 8192;
    PatternSource source(10 * bytes);
    TMMWaveOut out;
    RecordingSink sink;
    EventLog log;
    RecordEvents(out, log);
    out.SetBufferSize(bytes);
    out.SetNumBuffers(4);
    out.SetCallBackMode(GetParam());
    out.SetInput(&source);
    out.SetOutput(&sink);
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    source.SetPWaveFormat(&format);
    // Each pushed buffer and the NextBuffer it carries, to check that the buffers are linked in
    // the order they were played.
    std::vector<TMMAudioBuffer*> pushed, next;
    sink.duringPush = [&](int, PWaveHdr b) {
        pushed.push_back(b);
        next.push_back(b->NextBuffer);
    };
    out.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Stop") == 1; }, 10s));
    out.CloseDevice();

    EXPECT_EQ(readFile(path), Pattern(10 * bytes));
    EXPECT_EQ(sink.Data(), Pattern(10 * bytes)) << "pushed downstream in play order";
    ASSERT_EQ(pushed.size(), 10u);
    // Each buffer's NextBuffer must be the buffer pushed right after it.
    for (size_t i = 0; i + 1 < pushed.size(); ++i)
        EXPECT_EQ(next[i], pushed[i + 1]) << i;
    EXPECT_EQ(log.All(), (std::vector<std::string>{"Open", "Start", "Stop", "Close"}));
}

INSTANTIATE_TEST_SUITE_P(CallBackModes, WaveOutAlsaTest, ::testing::Values(cmWindow, cmThread));

TEST(WaveOutPacedTest, TwoSecondsTakeTwoSecondsAndThePositionTracksThem) {
    TONALIS_NEEDS_SOUND_ENV();
    ScopedEnv outputs("TONALIS_ALSA_OUTPUTS", "tonalis_a");
    // 176400 bytes are one second of 16-bit stereo at 44100 Hz, so the source lasts two seconds.
    PatternSource source(2 * 176400);
    TMMWaveOut out;
    out.SetBufferSize(8192);
    out.SetNumBuffers(4);
    out.SetCallBackMode(cmThread);
    out.SetTimeFormat(tfMillisecond);
    out.SetInput(&source);
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    source.SetPWaveFormat(&format);
    std::atomic<int> stops{0};
    out.OnStop = [&](TMMComponent*) { ++stops; };

    const auto start = SteadyClock::now();
    out.StartDevice();
    std::vector<std::pair<double, int64_t>> samples; // wall ms, position ms
    // Samples wall time and position about every 250 ms until Stop fires, giving up after 6 s.
    while (stops == 0 && SteadyClock::now() - start < 6s) {
        WaitUntil([&] { return stops > 0; }, 250ms);
        if (out.DeviceStarted())
            samples.emplace_back(
                std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count(),
                out.GetPosition());
    }
    const double wall = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    ASSERT_EQ(stops.load(), 1);
    // The stop must come no earlier than about 2 s and less than 600 ms after that.
    EXPECT_GT(wall, 1950);
    EXPECT_LT(wall, 2600);
    ASSERT_GE(samples.size(), 4u);
    // The position may lead the wall clock by at most 20 ms, and between 300 and 1900 ms it may
    // lag by at most 350 ms.
    for (const auto& [at, position] : samples) {
        EXPECT_LE(position, at + 20) << "the position never runs ahead of the clock";
        if (at > 300 && at < 1900) {
            EXPECT_GT(position, at - 350) << "the position follows the clock at " << at;
        }
    }
    std::printf("[ figure ] 2 s on a paced sink took %.0f ms from start to the stop\n", wall);
}

} // namespace
