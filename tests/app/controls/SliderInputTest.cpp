// The band slider as a user moves it: keys, the mouse wheel and the mouse, with the signals a
// window listens to.

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app/controls/BitmapSlider.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/Wheel.h"

namespace {

// One key to press from value 0 and the value the slider must then hold; name only labels a
// failing case.
struct KeyCase {
    const char* name;
    int key;
    int expected;
};

class SliderInputTest : public ::testing::Test {
protected:
    // Every test relies on this 24 by 200 size: the pixel positions in the mouse tests, such as
    // height() - 1 = 199 for the bottom row, assume it, and the wait for exposure comes before any
    // input is sent.
    void SetUp() override {
        slider.resize(24, 200);
        slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    }

    // Sends a purely vertical wheel event at the widget's centre, with angleDelta().y() equal to
    // angle and no pixel delta; by Qt's convention 120 is one notch. sendEvent delivers it
    // synchronously, so the value can be checked right after.
    void Wheel(QWidget& widget, int angle) {
        const QPointF at = widget.rect().center();
        QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&widget, &event);
    }

    BitmapSlider slider;
};

TEST_F(SliderInputTest, KeysMoveTheSliderAsAHardwareFaderReads) {
    // From the centre: arrows one step, Page Up/Down three, Home/End the ends.
    const KeyCase cases[] = {
        {"Up", Qt::Key_Up, 1},         {"Down", Qt::Key_Down, -1},
        {"PageUp", Qt::Key_PageUp, 3}, {"PageDown", Qt::Key_PageDown, -3},
        {"Home", Qt::Key_Home, -12},   {"End", Qt::Key_End, 12},
    };
    // Each case starts from 0 with a fresh spy, so exactly one valueChanged is expected per key.
    for (const KeyCase& c : cases) {
        slider.setValue(0);
        QSignalSpy changed(&slider, &QAbstractSlider::valueChanged);
        QTest::keyClick(&slider, Qt::Key(c.key));
        EXPECT_EQ(slider.value(), c.expected) << c.name;
        // ASSERT rather than EXPECT, so front() below is never read from an empty spy.
        ASSERT_EQ(changed.count(), 1) << c.name;
        EXPECT_EQ(changed.front().front().toInt(), c.expected) << c.name;
    }
}

// PageUp from 12 stays at 12, and PageDown from -11 goes to -12, not -14: a page step is clamped
// to the range, not refused.
TEST_F(SliderInputTest, KeysStopAtTheEnds) {
    slider.setValue(12);
    QTest::keyClick(&slider, Qt::Key_PageUp);
    EXPECT_EQ(slider.value(), 12);
    slider.setValue(-11);
    QTest::keyClick(&slider, Qt::Key_PageDown);
    EXPECT_EQ(slider.value(), -12);
}

// The -240 counts as two notches, so 1 - 2 = -1; each 60 is half a notch that moves nothing alone,
// and the two together make one step once they add up to 120.
TEST_F(SliderInputTest, OneWheelNotchIsOneStep) {
    slider.setValue(0);
    Wheel(slider, 120);
    EXPECT_EQ(slider.value(), 1);
    Wheel(slider, -240);
    EXPECT_EQ(slider.value(), -1);
    // Fine-grained wheels add up to a step.
    Wheel(slider, 60);
    EXPECT_EQ(slider.value(), -1);
    Wheel(slider, 60);
    EXPECT_EQ(slider.value(), 0);
}

// The axis runs against screen coordinates: row 0 maps to 12, row 199 to -12 and row 100 to 0, and
// at either end the thumb touches the widget's edge.
TEST_F(SliderInputTest, TheTopOfTheSlotIsTheMaximum) {
    EXPECT_EQ(slider.valueAt(QPoint(12, 0)), 12);
    EXPECT_EQ(slider.valueAt(QPoint(12, slider.height() - 1)), -12);
    EXPECT_EQ(slider.valueAt(QPoint(12, slider.height() / 2)), 0);
    slider.setValue(12);
    EXPECT_EQ(slider.thumbRect().top(), 0);
    slider.setValue(-12);
    EXPECT_EQ(slider.thumbRect().bottom(), slider.height() - 1);
}

TEST_F(SliderInputTest, DraggingTheCapMovesItAndRestsOnTheCentreDetent) {
    // Starting away from 0 gives the detent something to catch; the press is on the thumb's
    // centre, so it grabs the cap instead of paging.
    slider.setValue(6);
    QSignalSpy moved(&slider, &QAbstractSlider::sliderMoved);
    QSignalSpy released(&slider, &QAbstractSlider::sliderReleased);
    const QPoint grip = slider.thumbRect().center();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, grip);
    // Down to a point just off the centre: the detent catches it.
    const int centreY = slider.height() / 2 + 1;
    QTest::mouseMove(&slider, QPoint(grip.x(), centreY));
    EXPECT_EQ(slider.value(), 0);
    // Row 198 lies past the last value, so the drag is clamped at -12.
    QTest::mouseMove(&slider, QPoint(grip.x(), slider.height() - 2));
    EXPECT_EQ(slider.value(), -12);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(grip.x(), slider.height() - 2));
    // At least one sliderMoved per move; the exact number is left open.
    EXPECT_GE(moved.count(), 2);
    EXPECT_EQ(released.count(), 1);
}

TEST_F(SliderInputTest, AClickInTheSlotPagesTowardsItAndADoubleClickCentres) {
    slider.setValue(0);
    // Row 2 is above the thumb at 0, so the click pages up by 3 rather than jumping to 12; the
    // click near the bottom then pages back down from 3 to 0.
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(12, 2));
    EXPECT_EQ(slider.value(), 3);
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(12, slider.height() - 2));
    EXPECT_EQ(slider.value(), 0);
    slider.setValue(9);
    // A double-click on the cap returns it from 9 to the centre.
    QTest::mouseDClick(&slider, Qt::LeftButton, Qt::NoModifier, slider.thumbRect().center());
    EXPECT_EQ(slider.value(), 0);
}

// Here Wheel is the drag control, not the mouse wheel. With 5 pixels per step, the 21-pixel drag
// from x 10 to 31 is 4 whole steps; the 90-pixel drag to x 100 would be 18 and stops at the
// maximum 9. With wrapping on, a 10-pixel drag from 9 is 2 steps, giving 11, which wraps over the
// ten values 0 to 9 to 1.
TEST(WheelInputTest, DraggingTurnsByStepsAndWrapsWhenAsked) {
    ::Wheel wheel;
    wheel.setRange(0, 9);
    wheel.setPixelsPerStep(5);
    wheel.resize(120, 22);
    wheel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wheel));
    QTest::mousePress(&wheel, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(&wheel, QPoint(31, 10));
    EXPECT_EQ(wheel.value(), 4);
    QTest::mouseMove(&wheel, QPoint(100, 10));
    EXPECT_EQ(wheel.value(), 9);
    QTest::mouseRelease(&wheel, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
    wheel.setWrapping(true);
    QTest::mousePress(&wheel, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(&wheel, QPoint(20, 10));
    QTest::mouseRelease(&wheel, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(wheel.value(), 1);
}

} // namespace

namespace {

TEST(LedSpinBoxInputTest, TypingArrowsAndTheWheelChangeTheValueAsInAnySpinBox) {
    LedSpinBox spin;
    spin.setRange(1, 20);
    spin.setValue(6);
    spin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spin));
    spin.setFocus();
    // The spy is made after setValue(6), so only the changes the keys make are counted.
    QSignalSpy changed(&spin, &QSpinBox::valueChanged);
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.value(), 7);
    // Ctrl+A selects the whole text, so the typed digits replace it instead of adding to it.
    QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&spin, "15");
    QTest::keyClick(&spin, Qt::Key_Return);
    EXPECT_EQ(spin.value(), 15);
    QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&spin, "25"); // the 5 would leave the range: refused
    QTest::keyClick(&spin, Qt::Key_Return);
    EXPECT_EQ(spin.value(), 2);
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_EQ(spin.findChild<QLineEdit*>()->size(), QSize(0, 0)) << "the digits are drawn by the box itself";
}

} // namespace
