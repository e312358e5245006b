/*
 * Checks the band layouts that CalcLogFreq builds: each factory layout's octave label, half
 * bandwidth, centre frequencies and spot-checked band edges, the five-character labels, the even
 * ratio between neighbouring centres and the errors for impossible ranges. It also checks how
 * ApplyBandLayout writes a layout into the main filter list while leaving the filter after the
 * last band untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/model/BandLayout.h"
#include "dsp/equalizer/MMEQFilter.h"

namespace {

// One expected factory layout; an empty centres or edges list means that part is not checked.
struct LayoutCase {
    const char* name;
    FactoryLayout layout;
    const char* octaveLabel;
    double halfBandwidth;
    std::vector<int> centres;
    // Spot checks: band index, lower edge, upper edge.
    std::vector<std::array<int, 3>> edges;
};

std::vector<LayoutCase> layoutCases() {
    const std::vector<int> thirdOctave = {20,   25,   31,   39,   50,   63,    79,    100,   126,  158,  200,
                                          251,  316,  399,  502,  632,  796,   1002,  1261,  1588, 2000, 2517,
                                          3169, 3990, 5023, 6324, 7962, 10023, 12619, 15886, 20000};
    return {
        {"Default",
         FactoryLayout::Default,
         "1/3",
         0.11988,
         thirdOctave,
         {{0, 18, 22},       {1, 23, 27},      {2, 29, 34},       {3, 36, 42},        {4, 46, 54},
          {5, 58, 68},       {6, 73, 86},      {7, 92, 109},      {8, 116, 137},      {9, 145, 172},
          {10, 184, 217},    {11, 231, 273},   {12, 291, 343},    {13, 367, 434},     {14, 462, 545},
          {15, 582, 687},    {16, 733, 865},   {17, 922, 1089},   {18, 1160, 1370},   {19, 1461, 1726},
          {20, 1841, 2173},  {21, 2316, 2735}, {22, 2916, 3444},  {23, 3672, 4336},   {24, 4622, 5458},
          {25, 5820, 6872},  {26, 7327, 8652}, {27, 9224, 10891}, {28, 11613, 13712}, {29, 14619, 17262},
          {30, 18405, 21733}}},
        {"StartUp",
         FactoryLayout::StartUp,
         "1/3",
         0.08002,
         thirdOctave,
         {{0, 19, 21}, {17, 948, 1059}, {30, 18921, 21141}}},
        {"Subwoofer",
         FactoryLayout::Subwoofer,
         "1/11",
         0.04158,
         {20, 21, 22, 24, 25, 27, 28, 30, 32, 34, 36, 39,  41,  44,  47, 50,
          53, 56, 60, 63, 67, 72, 76, 81, 86, 92, 97, 104, 110, 117, 125},
         {{30, 121, 129}}},
        {"NoiseField",
         FactoryLayout::NoiseField,
         "1/79",
         0.00846,
         {},
         {{0, 9942, 10059}, {30, 12924, 13076}}},
        {"SpeechLevel",
         FactoryLayout::SpeechLevel,
         "1/5",
         0.06373,
         {80,  91,  103, 118, 134,  153,  174,  199,  227,  258,  294,  335,  382,  435,  496, 565,
          644, 734, 836, 953, 1085, 1236, 1409, 1605, 1829, 2084, 2374, 2704, 3081, 3510, 4000},
         {}},
    };
}

TEST(BandLayout, FactoryLayoutsGiveTheirBandTables) {
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const auto p = FactoryLayoutParameters(c.layout);
        const BandLayout layout = CalcLogFreq(p.StartFrequency, p.EndFrequency, p.Quality);
        EXPECT_EQ(layout.OctaveLabel, c.octaveLabel);
        // The half bandwidth is compared within 5e-6 because the table holds five decimals.
        EXPECT_NEAR(layout.HalfBandwidth, c.halfBandwidth, 5e-6);
        for (size_t i = 0; i < c.centres.size(); ++i)
            EXPECT_EQ(layout.Bands[i].Freq, c.centres[i]) << "band " << i;
        for (const auto& [band, low, high] : c.edges) {
            EXPECT_EQ(layout.Bands[band].Low, low) << "band " << band;
            EXPECT_EQ(layout.Bands[band].High, high) << "band " << band;
        }
    }
}

// Thirty equal ratios span 10000 to 13000 Hz, so each is 1.3 to the power 1/30, about 1.00878.
TEST(BandLayout, NoiseFieldStepsByAboutOnePercent) {
    const BandLayout layout = CalcLogFreq(10000, 13000, 6);
    EXPECT_EQ(layout.Bands[0].Freq, 10000);
    EXPECT_EQ(layout.Bands[30].Freq, 13000);
    for (int i = 1; i < BandCount; ++i)
        EXPECT_NEAR(double(layout.Bands[i].Freq) / layout.Bands[i - 1].Freq, 1.0088, 0.0005);
}

// The labels round the centre, so they show 32, 40 and 80 where the factory centre tables hold 31,
// 39 and 79.
TEST(BandLayout, LabelsShowTheRoundedCentreInFiveCharacters) {
    const BandLayout layout = CalcLogFreq(20, 20000, 3);
    const std::vector<std::string> expected = {
        "   20", "   25", "   32", "   40", "   50", "   63", "   80", "  100", "  126", "  159", "  200",
        "  252", "  317", "  399", "  502", "  632", "  796", " 1002", " 1262", " 1589", " 2000", " 2518",
        " 3170", " 3991", " 5024", " 6325", " 7962", "10024", "12619", "15887", "20000"};
    for (int i = 0; i < BandCount; ++i)
        EXPECT_EQ(layout.Labels[i], expected[i]) << "band " << i;
}

// An empty range and a zero at either end are each rejected.
TEST(BandLayout, ImpossibleFrequenciesRaiseInsteadOfMakingNonsenseBands) {
    EXPECT_THROW(CalcLogFreq(1000, 1000, 6), EBandLayoutError);
    EXPECT_THROW(CalcLogFreq(0, 20000, 6), EBandLayoutError);
    EXPECT_THROW(CalcLogFreq(20, 0, 6), EBandLayoutError);
}

TEST(BandLayout, MainFilterListKeepsItsLastEntryWhenBandsAreApplied) {
    TMMEQFilterList filters;
    SetUpMainFilterList(filters);
    // The first two filters of the main list span 20–25 Hz and 20–40 Hz, and the list reaches at
    // least index 31, one past the last band.
    ASSERT_EQ(filters.Count(), MainFilterCount);
    EXPECT_EQ(filters[0]->F1, 20.0f);
    EXPECT_EQ(filters[0]->F2, 25.0f);
    EXPECT_EQ(filters[1]->F1, 20.0f);
    EXPECT_EQ(filters[1]->F2, 40.0f);
    // Filter 31 gets its own range so the test can see it survive ApplyBandLayout.
    filters[31]->SetParams(17000, 20000, 0);

    for (int i = 0; i < MainFilterCount; ++i)
        filters[i]->SetValue(2, 7);
    // Band 30 of this 20–125 Hz layout spans 121–129 Hz, as in the Subwoofer table.
    ApplyBandLayout(CalcLogFreq(20, 125, 6), filters);
    // Applying a layout resets each band filter's gain to 0.
    for (int i = 0; i < BandCount; ++i)
        EXPECT_EQ(filters[i]->Gain, 0.0f) << "band " << i;
    EXPECT_EQ(filters[30]->F1, 121.0f);
    EXPECT_EQ(filters[30]->F2, 129.0f);
    EXPECT_EQ(filters[31]->F1, 17000.0f);
    EXPECT_EQ(filters[31]->F2, 20000.0f);
    EXPECT_EQ(filters[31]->Gain, 7.0f);
}

} // namespace
