/*
 * Drives the level meter with 16-bit mono PCM and checks it by grabbing its picture. Each spot is
 * one pixel wide with a one-pixel gap, so spot i sits at column 2i. Lit spots show Aqua or Red
 * depending on their zone, and dark ones show Teal or Maroon. The cases cover zone colours,
 * silence, the falling peak marker, bar direction, readings while hidden or disabled, spot
 * geometry, overflow callbacks posted from another thread, and which formats are accepted.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "dsp/displays/MMLevel.h"
#include "stream/MMErrors.h"
#include "stream/StreamTestSupport.h"

namespace {

using namespace displaytest;
using namespace std::chrono_literals;

const WAVEFORMATEX mono16 = PcmBuildFormat(16, 1, 44100);

struct LevelWidget : ::testing::Test {
    TMMLevel level;
    void SetUp() override {
        level.SetDisplayFormat(&mono16);
        level.show();
    }
    // Gives 63 frames at the largest positive 16-bit value as raw bytes, 126 in all, the same size
    // as the silence buffer used below.
    static std::vector<uint8_t> FullScale() {
        const std::vector<int16_t> samples(63, 32767);
        return {reinterpret_cast<const uint8_t*>(samples.data()),
                reinterpret_cast<const uint8_t*>(samples.data() + 63)};
    }
    // The colour in the middle of spot `i` (spot width 1, one pixel apart).
    QColor Spot(const QImage& image, int i) { return Pixel(image, 2 * i, image.height() / 2); }
};

TEST_F(LevelWidget, AFullScaleSignalLightsEverySpotInItsZoneColour) {
    ASSERT_EQ(level.Spots(), 100);
    // A full-scale sine drives the bar to its 100th spot. Spots 0 and 49 keep the lower zone
    // colour, while spot 99 takes the top zone's red.
    const auto sine = Sine16(63, 1, 4, 63, 32767);
    level.RefreshDisplay(sine.data(), static_cast<int32_t>(sine.size()));
    EXPECT_EQ(level.State().BarPosition(), 100);
    const QImage image = Grab(level);
    EXPECT_EQ(Spot(image, 0), Aqua);
    EXPECT_EQ(Spot(image, 49), Aqua);
    EXPECT_EQ(Spot(image, 99), Red);
    EXPECT_EQ(Pixel(image, 1, 8), QColor(Qt::black)); // the gap between spots
}

TEST_F(LevelWidget, SilenceDrawsOnlyInactiveSpots) {
    const std::vector<uint8_t> silence(126, 0);
    level.RefreshDisplay(silence.data(), static_cast<int32_t>(silence.size()));
    const QImage image = Grab(level);
    for (int i = 0; i < 100; ++i) {
        const QColor c = Spot(image, i);
        ASSERT_TRUE(c == Teal || c == Maroon) << i;
    }
}

TEST_F(LevelWidget, ThePeakMarkerFallsAfterItsDelay) {
    level.SetPeakDelay(2); // five ticks, 125 ms
    // Jumping to full scale and straight back to zero empties the bar. The peak marker is still
    // held at the top spot until its delay runs out.
    level.SetLevelValue(32767);
    level.SetLevelValue(0);
    QImage image = Grab(level);
    EXPECT_EQ(Spot(image, 98), Maroon); // the bar is gone ...
    EXPECT_EQ(Spot(image, 99), Red);    // ... the marker holds
    // The marker falls on a timer, so the test polls the state for up to two seconds instead of
    // assuming a fixed time.
    ASSERT_TRUE(streamtest::WaitUntil([&] { return level.State().PeakPosition() == 0; }, 2s));
    streamtest::Settle(30ms); // the tick's repaint request reaches the main thread
    image = Grab(level);
    EXPECT_EQ(Spot(image, 99), Maroon);
}

TEST_F(LevelWidget, DirectionDecidesWhereTheBarGrows) {
    struct Case {
        TMMLevelDirection direction;
        std::vector<int> lit, dark; // spot indices counted from the left
    };
    // Half scale on a linear bar of 100 spots: 50 spots, or a block of 2 x 25 around the middle.
    const Case cases[] = {
        {dirNormal, {0, 49}, {50, 99}}, {dirReversed, {50, 99}, {0, 49}}, {dirSymetric, {25, 74}, {24, 75}}};
    // Linear amplitude with a -90 sensitivity and no peak marker makes 16384, half of full scale,
    // light exactly half the bar, and only the bar itself is lit.
    level.SetLogAmp(false);
    level.SetSensitivy(-90);
    level.SetNumPeaks(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        level.SetDirection(c.direction);
        // Dropping to zero before each reading gives every direction the same starting point, so
        // the previous case's bar is not carried over.
        level.SetLevelValue(0);
        level.SetLevelValue(16384);
        const QImage image = Grab(level);
        // Reversed spots start at the right edge, one pixel further right than the others.
        const int shift = c.direction == dirReversed ? 1 : 0;
        auto at = [&](int i) { return Pixel(image, 2 * i + shift, image.height() / 2); };
        for (int i : c.lit)
            EXPECT_TRUE(at(i) == Aqua || at(i) == Red) << i;
        for (int i : c.dark)
            EXPECT_TRUE(at(i) == Teal || at(i) == Maroon) << i;
    }
}

TEST_F(LevelWidget, HiddenOrDisabledMetersTakeNoReadings) {
    const auto sine = FullScale();
    // While hidden, the meter ignores data and its current peak stays 0. Once shown, it reads
    // 32767. Disabling clears both the peak and the bar and blocks later readings.
    level.hide();
    level.RefreshDisplay(sine.data(), static_cast<int32_t>(sine.size()));
    EXPECT_EQ(level.CurrentPeak(), 0);
    level.show();
    level.RefreshDisplay(sine.data(), static_cast<int32_t>(sine.size()));
    EXPECT_EQ(level.CurrentPeak(), 32767);
    level.SetEnabled(false);
    EXPECT_EQ(level.CurrentPeak(), 0);
    EXPECT_EQ(level.State().BarPosition(), 0);
    level.RefreshDisplay(sine.data(), static_cast<int32_t>(sine.size()));
    EXPECT_EQ(level.CurrentPeak(), 0);
}

TEST_F(LevelWidget, GeometryDecidesTheSpots) {
    level.SetSpotWidth(3);
    // With spot width 3 and a one-pixel gap, each spot takes 4 of the 200 pixels, and the last
    // spot needs no gap: (200 + 1) / 4 = 50 spots. A width of 500 is capped at 200 / 3 = 66.
    EXPECT_EQ(level.Spots(), (200 + 1) / 4);
    level.SetSpotWidth(500); // at most a third of the bar
    EXPECT_EQ(level.SpotWidth(), 66);
    level.SetSpotWidth(1);
    // After turning vertical the meter is 17 wide and 200 tall. With spot width back at 1 it again
    // holds (200 + 1) / 2 = 100 spots.
    level.SetKind(lkVertical);
    EXPECT_EQ(level.width(), 17);
    EXPECT_EQ(level.height(), 200);
    EXPECT_EQ(level.Spots(), 100);
}

TEST_F(LevelWidget, OverflowNotificationsReachTheMainThread) {
    int pcm = 0, gain = 0;
    level.OnPcmOverflow = [&](TMMLevel*) { ++pcm; };
    level.OnGainOverflow = [&](TMMLevel*) { ++gain; };
    // Gain 8 on full-scale samples raises both a PCM overflow and a gain overflow. Right after the
    // audio thread ends, both counters are still zero because the handlers are posted to the main
    // thread. The test then waits for each handler to run once.
    level.SetGain(8);
    const auto sine = FullScale();
    std::thread audio([&] { level.RefreshDisplay(sine.data(), static_cast<int32_t>(sine.size())); });
    audio.join();
    EXPECT_EQ(pcm + gain, 0); // posted, not run on the audio thread
    ASSERT_TRUE(streamtest::WaitUntil([&] { return pcm == 1 && gain == 1; }, 2s));
}

TEST(DisplayFormats, EveryDisplayRefusesWhatItCannotShow) {
    TMMLevel level;
    WAVEFORMATEX compressed = PcmBuildFormat(16, 2, 44100);
    compressed.wFormatTag = 2;
    // Four channels, 24 bits and a changed format tag are each refused by throwing EMMLevelError
    // with the same message.
    for (const WAVEFORMATEX& bad : {PcmBuildFormat(16, 4, 44100), PcmBuildFormat(24, 2, 44100), compressed}) {
        try {
            level.SetDisplayFormat(&bad);
            ADD_FAILURE() << "accepted";
        } catch (const EMMLevelError& e) {
            EXPECT_STREQ(e.what(), "Invalid WaveFormat");
        }
    }
    // A null format is accepted. The 8-bit stereo format then selects 8-bit stereo mode and asks
    // for 100 bytes per refresh: 50 frames of two bytes.
    level.SetDisplayFormat(nullptr);
    const WAVEFORMATEX stereo8 = PcmBuildFormat(8, 2, 22050);
    level.SetDisplayFormat(&stereo8);
    EXPECT_EQ(level.BitLength(), b8Bit);
    EXPECT_EQ(level.Mode(), mStereo);
    EXPECT_EQ(level.RefreshBytes(), 2 * 50);
}

} // namespace
