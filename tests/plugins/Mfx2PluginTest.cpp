// dsp_mfx2.so, the second plug-in: a layout-B bass boost and stereo widener in the real host.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>

#include "PluginTestSupport.h"

namespace {

constexpr int Rate = 44100;

// Each call builds and initialises a fresh runner, so every signal meets the module in its freshly
// initialised state, fed in 1024-frame buffers.
Samples Processed(Samples in, int channels = 2) {
    PluginRunner runner(Mfx2Library(), Rate, channels, 1024);
    runner.Init();
    return runner.Processed(std::move(in)); // throws when the frame count changes
}

// The library holds exactly one module and exposes it through the layout-B interface.
TEST(Mfx2Plugin, IsOneLayoutBModule) {
    TMMDSPPlugin host;
    ASSERT_TRUE(host.LoadPlugIn(Mfx2Library()));
    EXPECT_TRUE(host.PlugIn()->LayoutB);
    EXPECT_EQ(host.PlugIn()->Count, 1);
    EXPECT_EQ(host.PlugIn()->Description, "Tonalis Multi-Effect");
}

TEST(Mfx2Plugin, BoostsTheBassAndWidensTheSide) {
    // The gain is the RMS difference over frames 22050 to 44100, so only the second half of each
    // one-second tone is measured and the first half of the output is left out.
    const auto gainDb = [](const Samples& in, const Samples& out, int channel) {
        return RmsDb(out, 2, channel, Rate / 2, Rate) - RmsDb(in, 2, channel, Rate / 2, Rate);
    };
    const Samples bass = Tone(30, -20, 1, Rate, 2);
    // A 30 Hz tone at -20 dBFS should come out about 4 dB louder, while a 5 kHz tone passes
    // unchanged.
    EXPECT_NEAR(gainDb(bass, Processed(bass), 0), 4.0, 0.3);
    const Samples treble = Tone(5000, -20, 1, Rate, 2);
    EXPECT_NEAR(gainDb(treble, Processed(treble), 0), 0.0, 0.05);

    // The right channel is the negated left, so the signal is all side and no mid; a side gain of
    // 1.3 gives 20·log10(1.3) ≈ 2.28 dB.
    Samples side = treble;
    for (size_t f = 0; f < side.size() / 2; ++f)
        side[2 * f + 1] = static_cast<int16_t>(-side[2 * f]);
    EXPECT_NEAR(gainDb(side, Processed(side), 0), 20 * std::log10(1.3), 0.05);

    // With one channel there is no side to widen, so the level must not move.
    const Samples mono = Tone(5000, -20, 1, Rate, 1);
    const Samples out = Processed(mono, 1);
    EXPECT_NEAR(RmsDb(out, 1, 0, Rate / 2, Rate), RmsDb(mono, 1, 0, Rate / 2, Rate), 0.05);
}

TEST(Mfx2Plugin, FullScaleBassBendsInsteadOfClipping) {
    // A full-scale 50 Hz square gets the bass boost on top; a peak kept below 32767 yet above
    // 30000 shows the level is bent down instead of cut off.
    const Samples square = Sox("synth 2 square 50", Rate, 2);
    const Samples out = Processed(square);
    EXPECT_LT(PeakValue(out), 32767);
    EXPECT_GT(PeakValue(out), 30000);
}

TEST(Mfx2Plugin, ReturnsTheFramesItGotAndLeavesOtherSampleSizesAlone) {
    void* lib = dlopen(Mfx2Library().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    // The test goes around the host, resolving the header entry point directly and calling the
    // module's functions itself.
    auto get = reinterpret_cast<DSPPluginGetHeader>(dlsym(lib, "winampDSPGetHeader2"));
    ASSERT_NE(get, nullptr);
    EXPECT_GT(get()->version, 15);
    auto* module = static_cast<DSPModuleB*>(get()->getModule(0));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(get()->getModule(1), nullptr);
    ASSERT_EQ(module->Init(module), 0);
    Samples data = Tone(50, -6, 0.1, Rate, 2);
    const Samples original = data;
    // An 8-bit call must report its 1000 frames and leave the bytes exactly as they were.
    EXPECT_EQ(module->ProcessSamples(module, data.data(), 1000, 8, 2, Rate), 1000);
    EXPECT_EQ(data, original);
    // Sixteen-bit calls return the frame count they were given, zero and odd counts included.
    for (int frames : {0, 1, 333})
        EXPECT_EQ(module->ProcessSamples(module, data.data(), frames, 16, 2, Rate), frames);
    module->Quit(module);
    dlclose(lib);
}

} // namespace
