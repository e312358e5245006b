// The wave input device on ALSA: an exact recording limit through the unpaced file PCM, and a
// tone played into a PulseAudio null sink recorded back from its monitor.

#include <gtest/gtest.h>

#include <fstream>

#include "SoundEnvironment.h"
#include "WaveDeviceTestSupport.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/MMRingBuffer.h"
#include "stream/StreamTestSupport.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;

namespace {

TEST(WaveInAlsaTest, MaxRecordTimeOfOneSecondPushesExactly176400BytesAndStopsByItself) {
    TONALIS_NEEDS_SOUND_ENV();
    const std::string source = SoundEnvironment::Dir() + "/wavein-source.raw";
    const std::vector<uint8_t> known = Pattern(300000);
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(known.data()), known.size());
    ScopedEnv inputs("TONALIS_ALSA_INPUTS", "tonalis_file:FILE=/dev/null,INFILE=" + source);
    TMMWaveIn in;
    RecordingSink sink;
    EventLog log;
    RecordEvents(in, log);
    in.SetMode(mStereo);
    in.SetBitLength(b16Bit);
    in.SetSampleRate(44100);
    in.SetBufferSize(8192);
    in.SetNumBuffers(4);
    in.SetCallBackMode(cmThread);
    in.SetTimeFormat(tfMillisecond);
    in.SetMaxRecordTime(1000);
    in.SetOutput(&sink);
    in.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Stop") == 1; }, 10s));
    EXPECT_EQ(sink.Data().size(), 176400u);
    EXPECT_EQ(sink.Data(), std::vector<uint8_t>(known.begin(), known.begin() + 176400));
    const auto sizes = sink.Sizes();
    ASSERT_EQ(sizes.size(), 22u);
    EXPECT_EQ(sizes.back(), 176400u - 21 * 8192) << "the last buffer is shortened";
    EXPECT_TRUE(in.DeviceOpen());
    in.CloseDevice();
    EXPECT_EQ(log.All(), (std::vector<std::string>{"Open", "Start", "Stop", "Close"}));
}

TEST(WaveInAlsaTest, RecordsBackFromTheMonitorTheTonePlayedIntoANullSink) {
    TONALIS_NEEDS_SOUND_ENV();
    ScopedEnv devices("TONALIS_ALSA_DEVICES", "tonalis_a");
    ToneSource tone(1000, 10000, 44100);
    TMMWaveOut out;
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ConnectTonePlayer(out, tone, format);

    TMMWaveIn in;
    RecordingSink sink;
    ConfigureToneRecorder(in);
    in.SetOutput(&sink);

    out.StartDevice();
    WaitUntil([] { return false; }, 300ms); // the tone reaches the sink
    in.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 44100 * 4; }, 5s));
    in.CloseDevice();
    out.CloseDevice();

    std::string readings;
    EXPECT_TRUE(HeardTone(sink.Data(), 1000, 10000, 5, 11025, 4, readings)) << readings;
}

// The pass-through chain in one process: sink A's monitor -> duplex ring buffer -> sink B, both
// devices on threads of their own; what sink B plays is recorded back from its monitor.
TEST(WaveInAlsaTest, DrivesADuplexRingBufferAndAnOutputDeviceInRealTime) {
    TONALIS_NEEDS_SOUND_ENV();
    ScopedEnv devices("TONALIS_ALSA_DEVICES", "tonalis_a;tonalis_b");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    auto configure = [](TMMWaveIn& in) { ConfigureToneRecorder(in); };
    ToneSource tone(440, 9000, 44100);
    TMMWaveOut player; // into sink A
    ConnectTonePlayer(player, tone, format);

    TMMWaveIn in; // from sink A's monitor
    TMMRingBuffer ring;
    TMMWaveOut out; // into sink B
    configure(in);
    in.SetDeviceID(0);
    ring.SetQueueMode(qmDuplex);
    ring.SetNumBuffers(2);
    out.SetDeviceID(1);
    out.SetNumBuffers(4);
    out.SetCallBackMode(cmThread);
    in.SetOutput(&ring);
    ring.SetOutput(&out);
    EventLog outLog;
    RecordEvents(out, outLog);

    TMMWaveIn recorder; // from sink B's monitor
    RecordingSink sink;
    configure(recorder);
    recorder.SetDeviceID(1);
    recorder.SetOutput(&sink);

    player.StartDevice();
    in.StartDevice();
    EXPECT_TRUE(out.Driven);
    EXPECT_TRUE(out.DeviceStarted()) << "starting the input starts the output below it";
    EXPECT_EQ(out.BufferSize(), 4096);
    Settle(500ms);
    recorder.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 44100 * 4; }, 5s));

    // Pausing the input hands the output's buffers back; restarting refills them.
    in.PauseDevice();
    EXPECT_TRUE(out.DevicePaused());
    EXPECT_EQ(out.QueuedBuffers(), 0);
    in.RestartDevice();
    EXPECT_FALSE(out.DevicePaused());
    EXPECT_EQ(out.QueuedBuffers(), 4);

    recorder.CloseDevice();
    in.CloseDevice(); // closes the output too, once a buffer it may be handling is done
    ASSERT_TRUE(WaitUntil([&] { return !out.DeviceOpen(); }, 5s));
    player.CloseDevice();
    EXPECT_EQ(outLog.Count("Stop"), 1);
    EXPECT_EQ(outLog.Count("Close"), 1);
    EXPECT_EQ(outLog.Count("Error"), 0);

    // The tone from sink A, in one of the last two quarter seconds.
    std::string readings;
    EXPECT_TRUE(HeardTone(sink.Data(), 440, 9000, 4, 11025, 2, readings)) << readings;
}

} // namespace
