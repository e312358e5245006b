/*
 * Tests the level meter's analysis without a widget. Reading scans raw PCM bytes for a peak across
 * bit depths, modes, channels and DC offsets, and it also records overflow and a cycling peak
 * history. SetLevelValue maps a peak onto bar spots through log or linear scaling, sensitivity,
 * gain, direction and the decay modes. Tick drives the peak-hold marker's countdown and its fall.
 * Meter builds an analyser with no peak spots, so PeakPosition stays at 0 in the reading tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/displays/LevelMeterAnalysis.h"

namespace {

std::vector<uint8_t> Frames16(int frames, int channels) {
    return std::vector<uint8_t>(frames * channels * 2, 0);
}

// The index counts 16-bit samples, not frames: channel c of frame f is at f × channels + c.
void Put16(std::vector<uint8_t>& data, int index, int16_t value) {
    std::memcpy(data.data() + 2 * index, &value, 2);
}

LevelMeterAnalysis Meter(TMMBits bits, TMMMode mode, TMMChannel channel) {
    LevelMeterAnalysis m;
    m.SetBitLength(bits);
    m.SetMode(mode);
    m.SetChannel(channel);
    m.SetNumPeaks(0);
    return m;
}

// lastFrameSeen marks where each layout's window ends: frame 62 (63 frames) for mono and the
// stereo mix, and frame 944 (945 frames) for a single stereo channel. A 20000 sample is placed at
// that frame in one run and one frame past it in another, and only the first may register.
TEST(LevelMeterReading, ExaminesTheWindowOfItsLayout) {
    struct Case {
        const char* name;
        TMMMode mode;
        TMMChannel channel;
        int lastFrameSeen;
    };
    const Case cases[] = {
        {"mono", mMono, chBoth, 62},
        {"stereo mix", mStereo, chBoth, 62},
        {"stereo left", mStereo, chLeft, 944},
        {"stereo right", mStereo, chRight, 944},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.mode == mStereo ? 2 : 1;
        const int channel = c.channel == chRight ? 1 : 0;
        for (int frame : {c.lastFrameSeen, c.lastFrameSeen + 1}) {
            auto m = Meter(b16Bit, c.mode, c.channel);
            auto data = Frames16(2000, channels);
            Put16(data, frame * channels + channel, 20000);
            // For the stereo mix both channels are set, so the mix stays at 20000 instead of
            // averaging with a zero.
            if (c.channel == chBoth && channels == 2) Put16(data, frame * channels + 1, 20000);
            m.Reading(data.data(), static_cast<int32_t>(data.size()));
            EXPECT_EQ(m.CurrentPeak(), frame == c.lastFrameSeen ? 20000 : 0) << "frame " << frame;
        }
    }
}

TEST(LevelMeterReading, NeverReadsPastTheBytesItWasGiven) {
    auto m = Meter(b16Bit, mStereo, chLeft);
    auto data = Frames16(945, 2);
    Put16(data, 2 * 100, 30000);
    // Only 100 frames are handed over: the peak at frame 100 lies beyond them.
    m.Reading(data.data(), 100 * 4);
    EXPECT_EQ(m.CurrentPeak(), 0);
    m.Reading(data.data(), 101 * 4);
    EXPECT_EQ(m.CurrentPeak(), 30000);
}

TEST(LevelMeterReading, MixesAndOffsetsChannels) {
    struct Case {
        const char* name;
        TMMBits bits;
        TMMMode mode;
        TMMChannel channel;
        std::vector<uint8_t> frame; // one frame, repeated
        int dcLeft, dcRight;
        int32_t peak;
    };
    auto s16 = [](int16_t l, int16_t r) {
        std::vector<uint8_t> v(4);
        std::memcpy(v.data(), &l, 2);
        std::memcpy(v.data() + 2, &r, 2);
        return v;
    };
    // Worked peaks: (-3 + 0) / 2 truncates to -1, giving 1. The right channel gives 1000 - 100 =
    // 900, and mono gives |500 - 600| = 100. 8-bit code 0 gives (0 - 128) × 256 = -32768. The mix
    // (255 + 129) / 2 = 192 gives 64 × 256, and 200 - 8 = 192 gives the same.
    const Case cases[] = {
        {"16-bit mix truncates toward zero", b16Bit, mStereo, chBoth, s16(-3, 0), 0, 0, 1},
        {"16-bit mix of opposite channels", b16Bit, mStereo, chBoth, s16(20000, -20000), 0, 0, 0},
        {"16-bit right with its offset", b16Bit, mStereo, chRight, s16(0, 1000), 0, 100, 900},
        {"16-bit mono offset", b16Bit, mMono, chBoth, s16(500, 500), 600, 0, 100},
        {"8-bit full scale is 32768", b8Bit, mMono, chBoth, {0}, 0, 0, 32768},
        {"8-bit top code", b8Bit, mMono, chBoth, {255}, 0, 0, 32512},
        {"8-bit mix", b8Bit, mStereo, chBoth, {255, 129}, 0, 0, (192 - 128) * 256},
        {"8-bit channel with offset", b8Bit, mStereo, chLeft, {200, 128}, 8, 0, 64 * 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Meter(c.bits, c.mode, c.channel);
        m.DCOffsetL = c.dcLeft;
        m.DCOffsetR = c.dcRight;
        std::vector<uint8_t> data;
        for (int i = 0; i < 1000; ++i)
            data.insert(data.end(), c.frame.begin(), c.frame.end());
        m.Reading(data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(m.CurrentPeak(), c.peak);
    }
}

// A single full-scale sample in 63 mono samples is enough to set pcmOverflow.
TEST(LevelMeterReading, FullScaleReportsOverflowAndHistoryCycles) {
    auto m = Meter(b16Bit, mMono, chBoth);
    auto data = Frames16(63, 1);
    Put16(data, 5, 32767);
    m.Reading(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_TRUE(m.pcmOverflow);
    EXPECT_EQ(m.PeakHistory()[0], 32767);
    for (int reading = 1; reading <= 60; ++reading) {
        // Each reading's peak equals its own number, so the history entry it lands in can be
        // identified.
        Put16(data, 5, static_cast<int16_t>(reading));
        m.Reading(data.data(), static_cast<int32_t>(data.size()));
    }
    // Readings 1..58 fill entries 1..58; readings 59 and 60 wrap to entries 1 and 2.
    EXPECT_EQ(m.PeakHistory()[0], 32767);
    EXPECT_EQ(m.PeakHistory()[58], 58);
    EXPECT_EQ(m.PeakHistory()[1], 59);
    EXPECT_EQ(m.PeakHistory()[2], 60);
    EXPECT_EQ(m.PeakHistory()[3], 3);
}

// Reading 63 frames sets Samples but keeps the step at 200. Only SetChannel recomputes it, as 63
// frames × 4 bytes = 252.
TEST(LevelMeterReading, KeepsTheReadingStepWhenItSetsSamples) {
    auto m = Meter(b16Bit, mStereo, chBoth);
    EXPECT_EQ(m.RefreshBytes(), 200);
    auto data = Frames16(63, 2);
    m.Reading(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(m.Samples(), 63);
    EXPECT_EQ(m.RefreshBytes(), 200);
    m.SetChannel(chLeft);
    EXPECT_EQ(m.RefreshBytes(), 4 * 63);
}

// --- the bar ---

TEST(LevelMeterBar, MapsPeaksOntoSpots) {
    struct Case {
        const char* name;
        bool logAmp;
        int sensitivy;
        int gain;
        TMMLevelDirection direction;
        int32_t peak;
        int spots;
        bool overflow;
    };
    // 8192 is about -12.04 dB; on a 52 dB range that gives (52 - 12.04) / 52 ≈ 0.769, or 77 spots,
    // and the symmetric direction halves it to 38. 80 is about -52.2 dB, below the range, so it
    // shows nothing. Linear 16384 / 32767 gives 50.
    const Case cases[] = {
        {"full scale fills the bar", true, -52, 0, dirNormal, 32767, 100, false},
        {"-12 dB", true, -52, 0, dirNormal, 8192, 77, false},
        {"below -52 dB shows nothing", true, -52, 0, dirNormal, 80, 0, false},
        {"linear half scale", false, -72, 0, dirNormal, 16384, 50, false},
        {"gain 8 doubles the input", true, -35, 8, dirNormal, 16384, 100, false},
        {"gain 8 past full scale overflows", true, -35, 8, dirNormal, 32767, 100, true},
        {"gain -8 shows nothing", true, -35, -8, dirNormal, 32767, 0, false},
        {"symmetric halves the position", true, -52, 0, dirSymetric, 8192, 38, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LevelMeterAnalysis m;
        m.SetSpots(100);
        m.SetLogAmp(c.logAmp);
        m.SetSensitivy(c.sensitivy);
        m.SetGain(c.gain);
        m.Direction = c.direction;
        m.SetLevelValue(c.peak);
        EXPECT_EQ(m.BarPosition(), c.spots);
        EXPECT_EQ(m.gainOverflow, c.overflow);
    }
}

// Sensitivity is clamped to -90..-9, decay to 1..16, peak delay to at most 50, and samples to at
// least 1. Out-of-range gains are ignored, so 8 stays.
TEST(LevelMeterBar, ClampsOrIgnoresPropertyValues) {
    LevelMeterAnalysis m;
    m.SetSensitivy(-99);
    EXPECT_EQ(m.Sensitivy(), -90);
    m.SetSensitivy(0);
    EXPECT_EQ(m.Sensitivy(), -9);
    m.SetDecay(18);
    EXPECT_EQ(m.Decay(), 16);
    m.SetDecay(0);
    EXPECT_EQ(m.Decay(), 1);
    m.SetNumPeaks(16);
    EXPECT_EQ(m.NumPeaks(), 5);
    m.SetGain(8);
    m.SetGain(40);
    EXPECT_EQ(m.Gain(), 8);
    m.SetGain(-9);
    EXPECT_EQ(m.Gain(), 8);
    m.SetSamples(0);
    EXPECT_EQ(m.Samples(), 1);
    m.SetPeakDelay(60);
    EXPECT_EQ(m.PeakDelay(), 50);
}

TEST(LevelMeterBar, DecayFactorsAndRings) {
    EXPECT_NEAR(LevelDecay::Factor(1), 0.01, 1e-6);
    EXPECT_NEAR(LevelDecay::Factor(9), 0.98217, 1e-5);
    EXPECT_NEAR(LevelDecay::Factor(10), 0.99104, 1e-5);
    EXPECT_EQ(LevelDecay::RingLength(1), 1);
    EXPECT_EQ(LevelDecay::RingLength(5), 8);
    EXPECT_EQ(LevelDecay::RingLength(16), 30);
}

// After a full-scale reading, each silent reading multiplies the level by Factor(9).
TEST(LevelMeterBar, StepUpDecayFallsByItsFactorPerReading) {
    auto m = Meter(b16Bit, mMono, chBoth);
    m.SetDecayMode(dmStepUp);
    m.SetDecay(9);
    auto loud = Frames16(63, 1);
    Put16(loud, 0, 32767);
    const auto silence = Frames16(63, 1);
    m.Reading(loud.data(), static_cast<int32_t>(loud.size()));
    float previous = m.DecayLevel();
    EXPECT_EQ(previous, 32767.0f);
    for (int i = 0; i < 20; ++i) {
        m.Reading(silence.data(), static_cast<int32_t>(silence.size()));
        EXPECT_NEAR(m.DecayLevel() / previous, 0.98217, 1e-5);
        previous = m.DecayLevel();
    }
}

TEST(LevelMeterBar, OtherDecayModes) {
    LevelMeterAnalysis m;
    m.SetNumPeaks(0);
    m.SetLogAmp(false);
    m.SetSensitivy(-90); // nearly linear from 0
    m.SetDecayMode(dmUniform);
    m.SetDecay(3); // a ring of 4
    // Each SetLevelValue fills one ring slot. The average (4000 + 8000 + 0 + 0) / 4 = 3000 is 9.2%
    // of 32767, which gives 9 spots.
    for (int32_t v : {4000, 8000, 0, 0})
        m.SetLevelValue(v);
    EXPECT_EQ(m.BarPosition(), 9); // average 3000 of 32767
    m.SetLevelValue(0);            // the 4000 leaves the ring
    EXPECT_EQ(m.BarPosition(), 6); // 2000

    m.SetDecayMode(dmExponential);
    m.SetDecay(1); // factor 0.01
    m.SetLevelValue(32767);
    EXPECT_EQ(m.BarPosition(), 99); // floor(0.99 * 32767)
}

TEST(LevelMeterBar, ValueWritesAndReadsPercent) {
    LevelMeterAnalysis m;
    m.SetSpots(100);
    m.SetLogAmp(false);
    m.SetValue(100);
    EXPECT_EQ(m.BarPosition(), 100);
    EXPECT_EQ(m.Value(), 100);
    m.SetValue(0);
    EXPECT_EQ(m.Value(), 0);

    m.SetLogAmp(true);
    m.SetValue(100);
    EXPECT_EQ(m.Value(), 100);
    m.SetDecayMode(dmExponential);
    m.SetDecay(4);
    m.SetValue(100);
    m.SetValue(0);
    EXPECT_GT(m.Value(), 0); // falls through the decay
    for (int i = 0; i < 200; ++i)
        m.SetValue(0);
    EXPECT_EQ(m.Value(), 0);
}

// --- the peak-hold marker ---

int TicksUntilMarkerMoves(LevelMeterAnalysis& m) {
    // Returns how many ticks pass before the marker leaves its position, or -1 if it has not moved
    // after 999 ticks.
    const int at = m.PeakPosition();
    for (int t = 1; t < 1000; ++t) {
        m.Tick();
        if (m.PeakPosition() != at) return t;
    }
    return -1;
}

TEST(LevelMeterPeakHold, HoldsForTwiceTheDelayPlusOneTicks) {
    struct Case {
        int delay, speed;
        int holdTicks;
        int afterHold; // marker position after the hold
    };
    // The hold lasts 2 × delay + 1 ticks: 20 gives 41, 50 gives 101, 0 gives 1 and 5 gives 11.
    // With speed 0 the marker then drops straight to 0; otherwise it falls one spot to 99 and
    // keeps falling one spot every speed ticks.
    const Case cases[] = {{20, 0, 41, 0}, {50, 1, 101, 99}, {0, 0, 1, 0}, {5, 3, 11, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " speed " << c.speed);
        LevelMeterAnalysis m;
        m.SetSpots(100);
        m.SetPeakDelay(c.delay);
        m.SetPeakSpeed(c.speed);
        m.SetLevelValue(32767);
        ASSERT_EQ(m.PeakPosition(), 100);
        EXPECT_EQ(TicksUntilMarkerMoves(m), c.holdTicks);
        EXPECT_EQ(m.PeakPosition(), c.afterHold);
        if (c.speed > 0) {
            EXPECT_EQ(TicksUntilMarkerMoves(m), c.speed); // then one spot per PeakSpeed ticks
        }
    }
}

TEST(LevelMeterPeakHold, AClearedCountdownLetsTheMarkerFall) {
    LevelMeterAnalysis m;
    m.SetSpots(100);
    m.SetLevelValue(32767);
    m.SetPeakDelay(10); // clears the countdown
    m.Tick();
    EXPECT_EQ(m.PeakPosition(), 0);
}

TEST(LevelMeterPeakHold, NoMarkerWithoutPeakSpots) {
    LevelMeterAnalysis m;
    m.SetNumPeaks(0);
    m.SetLevelValue(32767);
    EXPECT_EQ(m.PeakPosition(), 0);
}

} // namespace
