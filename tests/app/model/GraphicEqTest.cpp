#include <gtest/gtest.h>

#include "app/model/GraphicEq.h"

namespace {

TEST(GraphicEq, ImportInterpolatesOnALogFrequencyAxisRoundsAndLimits) {
    const BandLayout layout = CalcLogFreq(20, 20000, 6);
    // 10 dB at 100 Hz, 0 dB at 1000 Hz: halfway in log frequency (316 Hz) is 5 dB.
    const auto curve = ParseGraphicEq("Preamp: -6 dB\r\nGraphicEQ: 10 10; 100 10; 1000 0; 8000 -30;\r\n");
    ASSERT_EQ(curve.size(), 4u);
    const FaderPositions p = GraphicEqPositions(curve, layout);
    EXPECT_EQ(p[0], 10);   // 20 Hz, before the second point
    EXPECT_EQ(p[7], 10);   // 100 Hz
    EXPECT_EQ(p[12], 5);   // 316 Hz: 5.0
    EXPECT_EQ(p[10], 7);   // 200 Hz: 10 * (1 - log(2)/log(10)) = 6.99
    EXPECT_EQ(p[17], 0);   // 1002 Hz: -0.03
    EXPECT_EQ(p[20], -10); // 2000 Hz: a third of the way to 8000 Hz
    EXPECT_EQ(p[30], -12); // beyond the last point its gain holds, limited to -12
}

TEST(GraphicEq, ExportReadsBackAsTheSamePositions) {
    const BandLayout layout = CalcLogFreq(20, 20000, 6);
    FaderPositions positions{};
    for (int i = 0; i < BandCount; ++i)
        positions[i] = (i % 25) - 12;
    const std::string text = GraphicEqText(layout, positions);
    EXPECT_EQ(text.rfind("GraphicEQ: 20 -12; 25 -11; 31 -10;", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(GraphicEqPositions(ParseGraphicEq(text), layout), positions);
}

TEST(GraphicEq, TextsNotInTheFormatAreRefusedWithAClearMessage) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB", "The file has no line starting with \"GraphicEQ:\"."},
        {"GraphicEQ:", "The \"GraphicEQ:\" line holds no points."},
        {"GraphicEQ: 20 1; 40", "Point 2 (\"40\") is not a frequency and a gain."},
        {"GraphicEQ: 20 1; 40 x", "Point 2 (\"40 x\") is not a frequency and a gain."},
        {"GraphicEQ: 0 1", "Point 1 has a frequency that is not positive."},
        {"GraphicEQ: 40 1; 20 2", "Point 2 does not rise in frequency."},
    };
    for (const auto& c : cases) {
        try {
            ParseGraphicEq(c.text);
            ADD_FAILURE() << c.text;
        } catch (const EGraphicEqError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
