// The offline chain the file tools and the refresh build: a wave file read by a trigger, equalized,
// run through the real enhancer plug-in and written to a new wave file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "PluginTestSupport.h"
#include "dsp/equalizer/MMEqualizer.h"
#include "files/wave/MMWave.h"
#include "files/wave/MMWaveFile.h"
#include "stream/MMTrigger.h"
#include "stream/MainThreadDispatcher.h"
#include "support/TempFolder.h"

namespace {

Samples readSamples(const std::string& file) {
    TMMWave wave;
    wave.SetFileName(file);
    wave.SetTimeFormat(tfByte);
    wave.OpenFile();
    Samples samples(static_cast<size_t>(wave.DataSize() / 2));
    wave.SetPosition(0);
    wave.ReadData(reinterpret_cast<uint8_t*>(samples.data()), static_cast<int32_t>(samples.size() * 2));
    return samples;
}

double rmsDb(const Samples& samples) {
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return 10 * std::log10(sum / double(samples.size()) / (32768.0 * 32768.0));
}

TEST(PluginChain, FileThroughEqualizerAndEnhancerIntoAWaveFile) {
    TempFolder folder;
    const std::string input = (folder / "in.wav").string();
    const std::string output = (folder / "out.wav").string();
    // Music-like: pink noise with a bass line and a lead, near full scale at its peaks.
    ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 -c 2 '" + input +
                           "' synth 3 pinknoise synth 3 sine mix 110 synth 3 sine mix 880 gain -n -1")
                              .c_str()),
              0);
    ConfigFolder config;
    WriteEnhancerValues(EnhancerParameters{});

    TMMWaveFile source, sink;
    TMMTrigger trigger;
    TMMEqualizer equalizer;
    TMMDSPPlugin plugin;
    ASSERT_TRUE(plugin.LoadPlugIn(EnhancerLibrary()));
    // A bass lift and a presence dip, as a user's preset would set them.
    equalizer.Filters().Add(new TMMEQFilter(60, 120, 6));
    equalizer.Filters().Add(new TMMEQFilter(2000, 4000, -6));
    trigger.SetBufferSize(32768);
    source.SetFileName(input);
    source.SetOutput(&trigger);
    trigger.SetOutput(&equalizer);
    equalizer.SetOutput(&plugin);
    plugin.SetOutput(&sink);
    sink.Wave().SetFileMustExist(false);
    sink.SetFileName(output);
    plugin.OpenModule();
    plugin.SelectModule(0);
    plugin.InitModule();
    ASSERT_TRUE(plugin.ModuleActive());

    bool stopped = false;
    trigger.OnStop = [&](TMMComponent*) { stopped = true; };
    trigger.StartDevice();
    auto& dispatcher = MainThreadDispatcher::Instance();
    ASSERT_TRUE(dispatcher.WaitServing(
        [&] {
            dispatcher.ProcessPending();
            return stopped;
        },
        std::chrono::seconds(60)));
    trigger.CloseDevice();
    EXPECT_FALSE(sink.WriteFailed());

    const Samples in = readSamples(input);
    const Samples out = readSamples(output);
    ASSERT_EQ(out.size(), in.size());
    int peak = 0;
    for (int16_t s : out)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_LE(peak, int(32768 * std::pow(10.0, -0.3 / 20))) << "the limiter holds the ceiling";
    EXPECT_NEAR(rmsDb(out), rmsDb(in), 6.0) << "levels stay plausible";
    EXPECT_NE(out, in) << "the chain changes the sound";
    EXPECT_GT(rmsDb(out), -40.0) << "sound comes out";
    EXPECT_EQ(std::system(("sox -V2 '" + output + "' -n").c_str()), 0) << "sox reads the result";
}

} // namespace
