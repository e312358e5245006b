/*
 * Checks the level scale widget in two ways. A table of settings (amplitude mode, sensitivity,
 * direction and tick count) drives the tick labels and the first tick's position. A rendered
 * picture then confirms that ticks are drawn on one side only. Each case builds a fresh scale, so
 * no setting carries over between cases.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "dsp/displays/MMLevelScale.h"

namespace {

TEST(LevelScale, LabelsFollowTheMetersScale) {
    struct Case {
        const char* name;
        bool logAmp;
        int sensitivy;
        TMMLevelDirection direction;
        int ticks;
        std::vector<const char*> labels;
        double firstPosition;
    };
    const Case cases[] = {
        {"decibels", true, -52, dirNormal, 5, {"-52", "-39", "-26", "-13", "0"}, 0.0},
        {"linear", false, -52, dirNormal, 3, {"0", "50", "100"}, 0.0},
        {"reversed", true, -40, dirReversed, 3, {"-40", "-20", "0"}, 1.0},
        {"symmetric", false, -40, dirSymetric, 5, {"100", "50", "0", "50", "100"}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMMLevelScale scale;
        scale.SetLogAmp(c.logAmp);
        scale.SetSensitivy(c.sensitivy);
        scale.SetDirection(c.direction);
        scale.SetScaleTicks(c.ticks);
        for (int i = 0; i < c.ticks; ++i)
            EXPECT_EQ(scale.TickLabel(i).toStdString(), c.labels[i]) << i;
        EXPECT_DOUBLE_EQ(scale.TickPosition(0), c.firstPosition);
    }
}

TEST(LevelScale, DrawsItsTicks) {
    TMMLevelScale scale;
    scale.resize(101, 20);
    scale.SetScaleTicks(3);
    scale.SetScale(false);
    scale.SetScalePos(spAboveOrLeft);
    scale.show();
    const QImage image = displaytest::Grab(scale);
    const QColor white(Qt::white);
    // Three ticks over 101 pixels land on columns 0, 50 and 100 and are drawn white. Column 25
    // lies between two ticks and keeps the non-white background.
    EXPECT_EQ(image.pixelColor(0, 0), white);
    EXPECT_EQ(image.pixelColor(50, 0), white);
    EXPECT_EQ(image.pixelColor(100, 0), white);
    EXPECT_NE(image.pixelColor(50, 19), white); // no ticks on the other side
    EXPECT_NE(image.pixelColor(25, 0), white);
}

} // namespace
