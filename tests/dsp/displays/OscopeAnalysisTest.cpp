/*
 * Tests the oscilloscope's analysis apart from any widget. It checks the bytes read per refresh,
 * property clamping, and how zoom, channel, bit depth and low pass turn raw bytes into points. It
 * also checks how values map to rows with gain and overflow flags, the value array of the
 * connected-lines kind, and the minimum and maximum columns kept while scrolling. The helpers pack
 * 16-bit samples into bytes and build a 16-bit analysis of a given mode and size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/displays/OscopeAnalysis.h"

namespace {

// Copies the samples' in-memory bytes, two per sample.
std::vector<uint8_t> Mono16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> data(samples.size() * 2);
    std::memcpy(data.data(), samples.data(), data.size());
    return data;
}

OscopeAnalysis Scope16(TMMMode mode, int width, int height) {
    OscopeAnalysis o;
    o.SetBitLength(b16Bit);
    o.SetMode(mode);
    o.SetSize(width, height);
    return o;
}

TEST(OscopeReadingStep, FollowsZoomScrollAndLayout) {
    struct Case {
        const char* name;
        TMMBits bits;
        TMMMode mode;
        int zoom;
        bool scroll;
        int32_t bytes;
    };
    // Zoom 1 reads one frame per point, so 196 points of 16-bit stereo take 4 * 196 bytes, and
    // zoom 2 doubles that. With scroll on, the width no longer counts: one block of FFT-length
    // frames is read, 128 by default.
    const Case cases[] = {
        {"16-bit stereo, zoom 1", b16Bit, mStereo, 1, false, 4 * 196},
        {"16-bit stereo, zoom 2", b16Bit, mStereo, 2, false, 4 * 392},
        {"16-bit stereo, zoom -3", b16Bit, mStereo, -3, false, 200}, // (784 div 4 + 5) down to 4s
        {"8-bit mono, zoom -1", b8Bit, mMono, -1, false, 100},       // (196 div 2 + 5) = 103 -> 100
        {"scroll takes FFTLength frames", b16Bit, mStereo, 1, true, 4 * 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OscopeAnalysis o;
        o.SetBitLength(c.bits);
        o.SetMode(c.mode);
        o.SetSize(196, 100);
        o.SetZoom(c.zoom);
        o.SetScroll(c.scroll);
        EXPECT_EQ(o.Points(), 196);
        EXPECT_EQ(o.RefreshBytes(), c.bytes);
    }
}

TEST(OscopeProperties, ClampOrIgnore) {
    OscopeAnalysis o;
    // Zoom 0 is ignored and the previous -3 is kept. Zoom and steps are clamped to 9, and steps
    // below 1 become 1. FFT length stays within 2 to 4096, so 3 falls to 2. The sample rate is
    // capped at 88200, and a 1-by-1 size is raised to 4 points and 4 rows.
    o.SetZoom(-3);
    o.SetZoom(0);
    EXPECT_EQ(o.Zoom(), -3);
    o.SetZoom(12);
    EXPECT_EQ(o.Zoom(), 9);
    o.SetSteps(20);
    EXPECT_EQ(o.Steps(), 9);
    o.SetSteps(0);
    EXPECT_EQ(o.Steps(), 1);
    o.SetFFTLength(5000);
    EXPECT_EQ(o.FFTLength(), 4096);
    o.SetFFTLength(3);
    EXPECT_EQ(o.FFTLength(), 2);
    o.SetSampleRate(96000);
    EXPECT_EQ(o.SampleRate(), 88200);
    o.SetSize(1, 1);
    EXPECT_EQ(o.Points(), 4);
    EXPECT_EQ(o.DrawHeight(), 4);
}

TEST(OscopeReading, ZoomPicksOrRepeatsFrames) {
    std::vector<int16_t> ramp(64);
    for (int i = 0; i < 64; ++i)
        ramp[i] = static_cast<int16_t>(i * 100);
    const auto data = Mono16(ramp);
    // Width 8 gives 8 points from a ramp rising by 100 per frame, so each point's value shows
    // which frame it came from.
    auto o = Scope16(mMono, 8, 50);
    o.SetZoom(-3); // each frame four times
    o.Reading(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(std::vector<int32_t>(o.PointData().begin(), o.PointData().begin() + 8),
              (std::vector<int32_t>{0, 0, 0, 0, 100, 100, 100, 100}));
    o.SetZoom(3); // every third frame
    o.Reading(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(std::vector<int32_t>(o.PointData().begin(), o.PointData().begin() + 4),
              (std::vector<int32_t>{0, 300, 600, 900}));
}

TEST(OscopeReading, TakesNoMorePointsThanTheBytesHold) {
    auto o = Scope16(mMono, 100, 50);
    // Only 60 of the 80 bytes are offered, so 30 points are valid and the rest of the 100 stay 0.
    const auto data = Mono16(std::vector<int16_t>(40, 1000));
    o.Reading(data.data(), 30 * 2);
    EXPECT_EQ(o.ValidPoints(), 30);
    EXPECT_EQ(o.PointData()[29], 1000);
    EXPECT_EQ(o.PointData()[30], 0);
}

TEST(OscopeReading, ChannelsEightBitAndLowPass) {
    struct Case {
        const char* name;
        TMMBits bits;
        TMMMode mode;
        TMMChannel channel;
        bool lowPass;
        std::vector<uint8_t> data;
        std::vector<int32_t> points;
    };
    auto s16 = [](std::initializer_list<int16_t> v) {
        std::vector<uint8_t> d(v.size() * 2);
        std::memcpy(d.data(), std::data(v), d.size());
        return d;
    };
    // The 16-bit mix halves the sum and truncates toward zero: (-3 + 0) / 2 = -1 and (100 + 300) /
    // 2 = 200. 8-bit bytes are centred on 128 and scaled by 256, so 0 gives -32768 and 255 gives
    // 32512. The 8-bit mix averages the bytes first: (255 + 0) / 2 = 127 gives -256, and 150 gives
    // 5632. The low pass starts from 0, so a constant 400 first reads 300.
    const Case cases[] = {
        {"16-bit stereo mix truncates", b16Bit, mStereo, chBoth, false, s16({-3, 0, 100, 300}), {-1, 200}},
        {"16-bit right", b16Bit, mStereo, chRight, false, s16({-3, 7, 100, 300}), {7, 300}},
        {"8-bit mono", b8Bit, mMono, chBoth, false, {0, 128, 255}, {-32768, 0, 32512}},
        {"8-bit mix averages the bytes", b8Bit, mStereo, chBoth, false, {255, 0, 200, 100}, {-256, 5632}},
        {"low pass starts from zero", b16Bit, mMono, chBoth, true, s16({400, 400, 0}), {300, 400, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OscopeAnalysis o;
        o.SetBitLength(c.bits);
        o.SetMode(c.mode);
        o.SetChannel(c.channel);
        o.LowPass = c.lowPass;
        // The width equals the expected point count, so every point is read and compared.
        o.SetSize(static_cast<int>(c.points.size()), 50);
        o.Reading(c.data.data(), static_cast<int32_t>(c.data.size()));
        ASSERT_EQ(o.ValidPoints(), static_cast<int>(c.points.size()));
        EXPECT_EQ(std::vector<int32_t>(o.PointData().begin(), o.PointData().begin() + o.ValidPoints()),
                  c.points);
    }
}

TEST(OscopeRows, GainScalesAndOverflowsAreReported) {
    struct Case {
        const char* name;
        TMMOscopeKind kind;
        int gain;
        int32_t value;
        int row;
        bool gainOverflow;
    };
    // Over 200 rows, full scale maps to row 0, silence to 100 and -32768 to 199. With gain 8,
    // 16383 still reaches the top exactly, while 16384 and -32768 set gainOverflow. Spikes count
    // from the bottom row: silence stays at row 199, -32766 reaches row 0, and -32767 overflows.
    const Case cases[] = {
        {"full scale is the top row", okDots, 0, 32767, 0, false},
        {"silence is the middle", okDots, 0, 0, 100, false},
        {"most negative is the bottom row", okDots, 0, -32768, 199, false},
        {"gain 8 brings 16384 to the top", okDots, 8, 16384, 0, true},
        {"gain 8 brings 16383 to the top", okDots, 8, 16383, 0, false},
        {"gain 8 beyond the bottom", okDots, 8, -32768, 199, true},
        {"spikes grow from the bottom", okSpikes, 0, -32766, 0, false},
        {"a full-scale spike passes the top", okSpikes, 0, -32767, 0, true},
        {"spikes of silence", okSpikes, 0, 0, 199, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OscopeAnalysis o;
        o.SetSize(100, 200);
        o.Kind = c.kind;
        o.SetGain(c.gain);
        EXPECT_EQ(o.Row(c.value), c.row);
        EXPECT_EQ(o.gainOverflow, c.gainOverflow);
    }
    // Without gain, pcmOverflow is set by the full-scale value 32767 but not by 32766.
    OscopeAnalysis o;
    o.Row(32766);
    EXPECT_FALSE(o.pcmOverflow);
    o.Row(32767);
    EXPECT_TRUE(o.pcmOverflow);
}

TEST(OscopeValueArray, HoldsTheLevelOfEachDrawnPoint) {
    auto o = Scope16(mMono, 10, 200);
    o.Kind = okConLines;
    o.SetSteps(2);
    const auto data = Mono16({0, 0, 32767, 0, 0, 0, -32768, 0, 0, 0});
    o.Reading(data.data(), static_cast<int32_t>(data.size()));
    o.RecordValues();
    EXPECT_TRUE(o.ValueArrayFilled());
    EXPECT_TRUE(o.arrayNew);
    EXPECT_EQ(o.arrayPoints, 4); // points 2, 4, 6 and 8
    EXPECT_NEAR(o.ValueArray()[2], 1.0, 1e-9);
    EXPECT_NEAR(o.ValueArray()[4], 0.0, 1e-9);
    EXPECT_NEAR(o.ValueArray()[6], -1.0, 1e-9); // row 199: c = -99, minus one
    // Other kinds and effects leave the array alone.
    OscopeAnalysis dots = Scope16(mMono, 10, 200);
    dots.Reading(data.data(), static_cast<int32_t>(data.size()));
    dots.RecordValues();
    EXPECT_FALSE(dots.ValueArrayFilled());
}

TEST(OscopeScroll, ShowsMinimumAndMaximumPerBlockAndMovesAtTheEdge) {
    // In scroll mode with an FFT length of 4, each 4-frame block becomes one column holding its
    // maximum and minimum. A width of 4 keeps only the latest 4 columns. After six blocks the
    // oldest kept column is block 3: 300 and -150.
    auto o = Scope16(mMono, 4, 50);
    o.SetFFTLength(4);
    o.SetScroll(true);
    EXPECT_EQ(o.RefreshAdvance(), 2); // accelerated: a quarter block (1 frame) of 2 bytes
    o.Accelerate = false;
    // Without acceleration the read advances a whole block: 4 frames of 2 bytes = 8.
    EXPECT_EQ(o.RefreshAdvance(), 8);
    for (int16_t block = 1; block <= 6; ++block) {
        const auto data =
            Mono16({0, static_cast<int16_t>(100 * block), static_cast<int16_t>(-50 * block), 0});
        o.Reading(data.data(), static_cast<int32_t>(data.size()));
    }
    const auto& columns = o.ScrollColumns();
    ASSERT_EQ(columns.size(), 4u); // four points: blocks 3 .. 6 remain
    EXPECT_EQ(columns.front().first, 300);
    EXPECT_EQ(columns.front().second, -150);
    EXPECT_EQ(columns.back().first, 600);
    // ClearPoints also drops the stored scroll columns.
    o.ClearPoints();
    EXPECT_TRUE(o.ScrollColumns().empty());
}

} // namespace
