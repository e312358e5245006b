/*
 * Tests the oscilloscope widget on a 100 by 200 picture fed 16-bit mono samples. There is one
 * sample per column; full scale lands on row 0, silence on row 100 and the most negative value on
 * row 199. Further cases check effect colouring, the value array kept by the connected-lines kind,
 * that resetting one scrolling scope clears another scrolling scope but not a still one, and
 * format refusal.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "dsp/displays/MMOscope.h"
#include "stream/MMErrors.h"

namespace {

using namespace displaytest;

const WAVEFORMATEX mono16 = PcmBuildFormat(16, 1, 44100);

struct OscopeWidget : ::testing::Test {
    TMMOscope scope;
    void SetUp() override {
        scope.resize(100, 200);
        scope.SetDisplayFormat(&mono16);
        scope.show();
    }
};

TEST_F(OscopeWidget, DrawsEachPointAtTheRowOfItsValue) {
    std::vector<int16_t> samples(100, 0);
    samples[10] = 32767;
    samples[30] = -32768;
    // The 200 bytes are 100 samples, one for each column of the 100-pixel width.
    scope.RefreshDisplay(reinterpret_cast<const uint8_t*>(samples.data()), 200);
    const QImage image = Grab(scope);
    EXPECT_EQ(Pixel(image, 10, 0), Aqua);
    EXPECT_EQ(Pixel(image, 30, 199), Aqua);
    EXPECT_EQ(Pixel(image, 20, 100), Aqua);
    EXPECT_EQ(Pixel(image, 20, 0), QColor(Qt::black));
    EXPECT_EQ(Pixel(image, 10, 100), QColor(Qt::black));
}

TEST_F(OscopeWidget, EffectsColourPointsOutsideTheBand) {
    // With the peak effect, the full-scale point turns red while the silent points keep the normal
    // colour.
    scope.SetEffect(efPeak);
    std::vector<int16_t> samples(100, 0);
    samples[10] = 32767;
    scope.RefreshDisplay(reinterpret_cast<const uint8_t*>(samples.data()), 200);
    const QImage image = Grab(scope);
    EXPECT_EQ(Pixel(image, 10, 0), Red);
    EXPECT_EQ(Pixel(image, 20, 100), Aqua);
}

TEST_F(OscopeWidget, TheLineKindKeepsAValueArray) {
    scope.SetKind(okConLines);
    int started = 0, points = 0;
    scope.OnArrayNew = [&](TMMOscope*) { ++started; };
    scope.OnArrayFull = [&](TMMOscope*) { ++points; };
    std::vector<int16_t> samples(100, 0);
    samples[10] = 32767;
    scope.RefreshDisplay(reinterpret_cast<const uint8_t*>(samples.data()), 200);
    EXPECT_TRUE(scope.ValueArrayFilled());
    EXPECT_EQ(started, 1);
    // The array handlers fire once at the start and 99 times after it. The array stores full scale
    // as 1.0 and silence as 0.
    EXPECT_EQ(points, 99);
    EXPECT_NEAR(scope.ValueArray()[10], 1.0, 1e-9);
    EXPECT_NEAR(scope.ValueArray()[11], 0.0, 1e-9);
}

TEST_F(OscopeWidget, ResettingOneScrollingPictureRestartsTheOthers) {
    TMMOscope other, still;
    other.SetDisplayFormat(&mono16);
    still.SetDisplayFormat(&mono16);
    other.show();
    still.show();
    scope.SetScroll(true);
    other.SetScroll(true);
    // Scrolling reads whole FFT-length blocks, so 128 frames give each scrolling scope one column.
    // The still scope keeps 128 valid points instead.
    const std::vector<int16_t> block(128, 1000);
    for (auto* s : {&scope, &other})
        s->RefreshDisplay(reinterpret_cast<const uint8_t*>(block.data()), 256);
    still.RefreshDisplay(reinterpret_cast<const uint8_t*>(block.data()), 256);
    size_t columns = 0;
    other.Inspect([&](const OscopeAnalysis& a) { columns = a.ScrollColumns().size(); });
    EXPECT_EQ(columns, 1u);
    // Resetting only `scope` also empties the columns of `other`, while `still`, which is not
    // scrolling, keeps its points.
    scope.ResetDisplay();
    other.Inspect([&](const OscopeAnalysis& a) { columns = a.ScrollColumns().size(); });
    EXPECT_EQ(columns, 0u);
    int valid = 0;
    still.Inspect([&](const OscopeAnalysis& a) { valid = a.ValidPoints(); });
    EXPECT_EQ(valid, 128); // not scrolling: untouched
}

TEST(OscopeFormats, RefusesWhatItCannotShow) {
    TMMOscope scope;
    const WAVEFORMATEX quad = PcmBuildFormat(16, 4, 44100);
    try {
        scope.SetDisplayFormat(&quad);
        ADD_FAILURE() << "accepted";
    } catch (const EMMOscopeError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    const WAVEFORMATEX stereo16 = PcmBuildFormat(16, 2, 48000);
    scope.SetDisplayFormat(&stereo16);
    EXPECT_EQ(scope.SampleRate(), 48000);
    // The unsized widget has 194 points, and each 16-bit stereo frame takes 4 bytes.
    EXPECT_EQ(scope.RefreshBytes(), 4 * 194);
}

} // namespace
