/*
 * Tests the display readings: the 32 scan bands, spectrum bars built from FFT bins, the peak-hold
 * text, the meter envelope over a 59-entry history, the stereo correlation and its running mean,
 * and the x position of the correlation marker. Each reading is a free function except
 * CorrelationMean, which keeps a window of past values between calls to Add.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/model/DisplayReadings.h"

namespace {

TEST(DisplayReadings, ScanBandsOfTheMainWindow) {
    // The 32nd band continues the ratio past the 20000 Hz end, up to 25178 Hz.
    const ScanBands b = CalcScanBands(20, 20000, 50);
    const int centres[] = {20,   25,   31,   39,   50,   63,    79,    100,   126,   158,  200,
                           251,  316,  399,  502,  632,  796,   1002,  1261,  1588,  2000, 2517,
                           3169, 3990, 5023, 6324, 7962, 10023, 12619, 15886, 20000, 25178};
    for (int i = 0; i < DisplayBandCount; ++i)
        EXPECT_EQ(b.Freq[i], centres[i]) << i;
    EXPECT_EQ(b.Low[0], 19);
    EXPECT_EQ(b.High[0], 21);
    EXPECT_EQ(b.Low[17], 941);
    EXPECT_EQ(b.High[17], 1066);
    EXPECT_EQ(b.Low[31], 23655);
    EXPECT_EQ(b.High[31], 26799);
    // An empty frequency range throws.
    EXPECT_ANY_THROW(CalcScanBands(100, 100, 50));
}

TEST(DisplayReadings, BarsComeFromTheLowestBinsAndTheLoudestBinOfEachBand) {
    const ScanBands bands = CalcScanBands(20, 20000, 50);
    std::vector<int32_t> bins(1024, 0);
    for (int b = 0; b < 8; ++b)
        bins[b] = 10 * (b + 1) + 1; // 11, 21, ..., 81
    // 44100 / 8192 Hz a bin, as the input detector counts.
    auto binOf = [](double f) { return std::min(static_cast<int>(f / (44100.0 / 8192)), 4096); };
    // binOf(1002) is bin 186, since 1002 / (44100 / 8192) ≈ 186.1.
    bins[binOf(1002)] = 500;     // inside band 17
    bins[binOf(1002) + 1] = 400; // a quieter neighbour
    bins[binOf(5023)] = 300;     // band 24
    const auto bars = SpectrumBars(bands, bins, binOf);
    // Bar 0 is bin 0's 11 halved to 5, and bar 4 is 36, midway between 31 and 41; the other bars
    // copy bins 0 to 7 in turn.
    const int32_t low[] = {5, 11, 21, 31, 36, 41, 51, 61, 71, 81};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bars[i], low[i]) << i;
    // Band 17 takes its loudest bin, 500, not the neighbouring 400.
    EXPECT_EQ(bars[17], 500);
    EXPECT_EQ(bars[24], 300);
    EXPECT_EQ(bars[30], 0);
    EXPECT_EQ(bars[31], 0);
    EXPECT_EQ(LoudestBar(bars), 17);

    bins.assign(1024, 0);
    // With every bar at zero, LoudestBar returns 0.
    EXPECT_EQ(LoudestBar(SpectrumBars(bands, bins, binOf)), 0);
    // Band 30's loudest halves into bar 31.
    std::vector<int32_t> wide(8192, 0);
    wide[binOf(20000)] = 1001;
    const auto high = SpectrumBars(bands, wide, binOf);
    EXPECT_EQ(high[30], 1001);
    EXPECT_EQ(high[31], 500);
}

TEST(DisplayReadings, PeakHoldText) {
    EXPECT_EQ(PeakHoldText(32768), "-0.01");
    // Zero shows as -Inf instead of a number.
    EXPECT_EQ(PeakHoldText(0), "-Inf");
    EXPECT_EQ(PeakHoldText(16384), "-6.03");
    EXPECT_EQ(PeakHoldText(328), "-40.00");
}

TEST(DisplayReadings, EnvelopeOfAMeterHistory) {
    // The rising coefficient is above 1, so the accumulator swings below zero and keeps growing in
    // size while the level stays; the white meter shows the magnitude.
    auto with = [](std::initializer_list<std::pair<int, int32_t>> entries, int32_t rest = 0) {
        std::array<int32_t, 59> h;
        h.fill(rest);
        for (auto [i, v] : entries)
            h[i] = v;
        return h;
    };
    const struct {
        std::array<int32_t, 59> history;
        int32_t envelope;
    } cases[] = {
        {with({}), 0},
        {with({{0, 30000}, {1, 30000}}), 0}, // entries 0 and 1 are not read
        {with({{58, -1000}}), -9},
        {with({{57, -1000}, {58, 500}}), -14},
        {with({{2, 10000}}), -159},
        {with({}, 8000), -5650},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnvelopeValue(c.history), c.envelope);
}

TEST(DisplayReadings, CorrelationOfIdenticalInvertedAndSilentChannels) {
    // The silent right channel has no variance, and the correlation must still come out as 0.
    std::vector<double> left(199), inverted(199), silent(199, 0.0);
    for (int i = 0; i < 199; ++i) {
        left[i] = std::sin(i * 0.3) * 20000;
        inverted[i] = -left[i];
    }
    struct Case {
        const std::vector<double>& right;
        double rho;
        int x;
    } cases[] = {{left, 1, 550}, {inverted, -1, 50}, {silent, 0, 300}};
    for (const auto& c : cases) {
        EXPECT_NEAR(Correlation(left, c.right), c.rho, 1e-12);
        CorrelationMean mean;
        int value = 0;
        // The warm-up leaves one empty entry that takes 145 further readings to leave the mean.
        for (int i = 0; i < 300; ++i)
            value = mean.Add(Correlation(left, c.right));
        EXPECT_EQ(CorrelationMarkerX(value), c.x) << c.rho;
    }
}

TEST(DisplayReadings, CorrelationMeanWarmsUpThenAveragesTheLast145) {
    CorrelationMean mean;
    // Add returns the mean in thousandths, so a single 1 gives 1000.
    EXPECT_EQ(mean.Add(1), 1000);
    EXPECT_EQ(mean.Add(0), 500);
    // After two calls to Add the count is 3, the warm-up's empty entry included.
    EXPECT_EQ(mean.Count(), 3);
    CorrelationMean m;
    int value = 0;
    for (int i = 0; i < 145; ++i)
        value = m.Add(1);
    EXPECT_EQ(m.Count(), 145);
    // The entry the warm-up's last shift left empty still counts.
    EXPECT_EQ(value, 144 * 1000 / 145);
    for (int i = 0; i < 145; ++i)
        value = m.Add(1);
    EXPECT_EQ(value, 1000);
    // 144 more zeros leave one 1 among the last 145.
    for (int i = 0; i < 144; ++i)
        value = m.Add(0);
    // One 1 among 145 entries averages to 1000 / 145, about 6.
    EXPECT_EQ(value, static_cast<int>(1000.0L / 145));
    value = m.Add(0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(m.Count(), 145);
    // The marker is clamped, so 5000 stays at 550, and -3 thousandths is too small to move it off
    // 300.
    EXPECT_EQ(CorrelationMarkerX(5000), 550);
    EXPECT_EQ(CorrelationMarkerX(-3), 300);
}

} // namespace
