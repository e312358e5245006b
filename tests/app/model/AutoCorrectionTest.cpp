/*
 * Tests AutoCorrection, which turns band magnitudes into whole decibels, scans detected peaks into
 * clamped slider positions and takes band levels from a spectrum source. The peak, level and
 * maximum arrays are indexed from 1 to BandCount, while Scan's positions start at 0, so band n is
 * positions[n - 1]. Scan converts DetectPeak in place from magnitudes to decibels, and the next
 * Detect overwrites those converted values with fresh magnitudes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/model/AutoCorrection.h"

namespace {

// The magnitude whose level is `db` dB below full scale.
int magnitudeAt(double db) {
    // Full scale is 32768, so for example -20 dB gives 32768 × 0.1 = 3276.8, rounded to 3277.
    return static_cast<int>(std::lround(32768 * std::pow(10.0, db / 20)));
}

TEST(AutoCorrection, WholeDecibelsCutTowardZeroAfterRoundingToHundredths) {
    struct Case {
        int magnitude;
        std::optional<int> level;
    } cases[] = {
        {0, -99},
        {magnitudeAt(-23.45), -23},
        {magnitudeAt(-5.12), -5},
        {32767, 0},   // -0.0003 dB
        {2320, -23},  // -22.9992 dB rounds to -23.00 first
        {2322, -22},  // -22.9918 dB
        {-3277, -20}, // a converted value read again counts as a magnitude
        {32768, std::nullopt},
        {40000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoCorrection::WholeDecibels(c.magnitude), c.level) << c.magnitude;
}

TEST(AutoCorrection, EveryBandAtMinusTwentyDecibelsInTheLogarithmicLayout) {
    AutoCorrection correction;
    for (int n = 1; n <= BandCount; ++n)
        correction.DetectPeak[n] = magnitudeAt(-20);
    const auto positions = correction.Scan(true);
    ASSERT_TRUE(positions);
    EXPECT_EQ(correction.AutoMean, -25); // -782 div 31
    for (int n = 1; n <= BandCount; ++n) {
        // In the logarithmic layout bands 1 to 9 get an AutoMax 18 dB below their peak, -38
        // instead of -20, and their positions differ from the rest.
        const int expected = n <= 9 ? 2 : n <= 24 ? 0 : n <= 28 ? -1 : 0;
        EXPECT_EQ((*positions)[n - 1], expected) << "band " << n;
        EXPECT_EQ(correction.AutoMax[n], n <= 9 ? -38 : -20);
    }
}

TEST(AutoCorrection, SilentOutputMovesNothing) {
    for (bool logarithmic : {true, false}) {
        AutoCorrection correction;
        const auto positions = correction.Scan(logarithmic);
        ASSERT_TRUE(positions);
        EXPECT_EQ(correction.AutoMean, -99);
        for (int n = 1; n <= BandCount; ++n) {
            // In the logarithmic layout the first nine bands are lowered by 18 dB, from the -99
            // floor to -117.
            EXPECT_EQ(correction.DetectPeak[n], logarithmic && n <= 9 ? -117 : -99);
            EXPECT_EQ(correction.AutoMax[n], -99);
            EXPECT_EQ((*positions)[n - 1], 0);
        }
    }
}

TEST(AutoCorrection, FullScaleBandAbandonsTheTickKeepingEarlierConversions) {
    AutoCorrection correction;
    for (int n = 1; n <= BandCount; ++n)
        correction.DetectPeak[n] = magnitudeAt(-10);
    correction.DetectPeak[5] = 32768;
    // Scan converts bands in order and gives up at the first full-scale band, so bands 1 to 4 are
    // already in dB, band 5 and later keep their magnitudes, and AutoMax stays at -99.
    EXPECT_FALSE(correction.Scan(false));
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(correction.DetectPeak[n], -10);
    EXPECT_EQ(correction.DetectPeak[5], 32768);
    EXPECT_EQ(correction.DetectPeak[6], magnitudeAt(-10));
    EXPECT_EQ(correction.AutoMax[1], -99);
}

TEST(AutoCorrection, PositionsAreClampedToTheSliderRange) {
    AutoCorrection correction;
    correction.DetectPeak[31] = 32767; // 0 dB, the rest silent
    const auto positions = correction.Scan(false);
    ASSERT_TRUE(positions);
    // Mean (-99 * 30 + 0) div 31 = -95; band 31: -95 div 12 = -7; the others: 4 div D.
    EXPECT_EQ((*positions)[30], -7);
    EXPECT_EQ((*positions)[0], 0);

    AutoCorrection loud;
    for (int n = 1; n <= BandCount; ++n)
        loud.DetectPeak[n] = 32767;
    loud.DetectPeak[1] = 1; // -90 dB
    const auto boosted = loud.Scan(false);
    ASSERT_TRUE(boosted);
    EXPECT_EQ((*boosted)[0], 12); // 88 div 5 = 17, clamped
}

// A fake spectrum of 4096 bins of 5 Hz each; frequencies past the end clamp to BinCount, and any
// bin that is out of range or missing from the map reads 0.
class TableSource : public BandLevelSource {
public:
    int BinCount() const override { return 4096; }
    int FreqToBin(double frequency) const override { return std::min(int(frequency / 5.0), BinCount()); }
    int BinValue(int bin) const override {
        auto it = values.find(bin);
        return bin < BinCount() && it != values.end() ? it->second : 0;
    }
    std::map<int, int> values;
};

// Detect reads the bins at a band's low edge, centre and high edge; DetectLevel takes the largest
// of the three, and DetectPeak keeps the largest seen over all detections.
TEST(AutoCorrection, DetectionKeepsTheLoudestOfCentreAndEdges) {
    const BandLayout layout = CalcLogFreq(20, 20000, 6);
    TableSource source;
    const auto& band = layout.Bands[17]; // 1002 [948-1059]
    // Layout band 17 is band 18 in the 1-based detection arrays.
    source.values[source.FreqToBin(band.Low)] = 100;
    source.values[source.FreqToBin(band.Freq)] = 300;
    source.values[source.FreqToBin(band.High)] = 200;
    AutoCorrection correction;
    correction.Detect(source, layout);
    EXPECT_EQ(correction.DetectLevel[18], 300);
    EXPECT_EQ(correction.DetectPeak[18], 300);

    source.values[source.FreqToBin(band.Freq)] = 50;
    correction.Detect(source, layout);
    EXPECT_EQ(correction.DetectLevel[18], 200);
    // Lowering the centre to 50 drops the level to the high edge's 200, while the peak holds 300.
    EXPECT_EQ(correction.DetectPeak[18], 300);

    // After a scan the converted (negative) values are replaced by the next detection, silence too.
    ASSERT_TRUE(correction.Scan(true));
    source.values.clear();
    correction.Detect(source, layout);
    EXPECT_EQ(correction.DetectPeak[18], 0);
    // Band 1 also reads 0, replacing its converted -117.
    EXPECT_EQ(correction.DetectPeak[1], 0);
}

} // namespace
