// What assistive technologies (and our walkthroughs) read from each control: role, name, value,
// state, and what they can do through the value and action interfaces.

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/controls/BitmapButton.h"
#include "app/controls/BitmapSlider.h"
#include "app/controls/ColorButton.h"
#include "app/controls/ControlAccessibility.h"
#include "app/controls/ControlSwitch.h"
#include "app/controls/Gauge.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedNumberPanel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PanelFill.h"
#include "app/controls/Wheel.h"
#include "dsp/displays/MMLevel.h"
#include "dsp/displays/MMSpectrum.h"

namespace {

// Returns whatever interface Qt's factories provide for the widget. A null result fails the naming
// test's assertion for that row.
QAccessibleInterface* Accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// what labels failures, make builds and configures the control, and role, name and value are the
// expected Role, Name text and Value text.
struct NamingCase {
    const char* what;
    std::function<QWidget*()> make;
    QAccessible::Role role;
    QString name;
    QString value;
};

TEST(ControlAccessibilityTest, EachControlReportsItsRoleNameAndValue) {
    // The rows fix the naming order. An accessible name set by the window wins. Buttons then use
    // their caption with the & mark dropped, then their tooltip, then their glyph's name. The spin
    // box takes its tooltip, and LED texts name themselves. Other controls fall back to a word for
    // their kind, and a plain panel has no name.
    const NamingCase cases[] = {
        {"band slider named by the window",
         [] {
             auto* s = new BitmapSlider;
             s->setAccessibleName("Band 1");
             s->setValue(-4);
             return s;
         },
         QAccessible::Slider, "Band 1", "-4"},
        {"slider with nothing but its kind", [] { return new BitmapSlider; }, QAccessible::Slider, "Slider",
         "0"},
        {"transport button by its glyph", [] { return new BitmapButton(BitmapButton::Play); },
         QAccessible::Button, "Play", ""},
        {"button by its hint",
         [] {
             auto* b = new BitmapButton(BitmapButton::Eject);
             b->setToolTip("Load Mp3,wav");
             return b;
         },
         QAccessible::Button, "Load Mp3,wav", ""},
        {"button by its caption without the accelerator mark", [] { return new BitmapButton("&Close"); },
         QAccessible::Button, "Close", ""},
        {"caption before hint",
         [] {
             auto* b = new BitmapButton("Reset");
             b->setToolTip("Reset the DSP-VST PlugIns settings");
             return b;
         },
         QAccessible::Button, "Reset", ""},
        {"LED label reads its text", [] { return new LedLabel("EQ SETUP FLAT"); }, QAccessible::StaticText,
         "EQ SETUP FLAT", "EQ SETUP FLAT"},
        {"number panel reads what it shows",
         [] {
             auto* p = new LedNumberPanel;
             p->setValue(-3.25, 2);
             return p;
         },
         QAccessible::StaticText, "-3.25", "-3.25"},
        {"number panel with a caption",
         [] {
             auto* p = new LedNumberPanel;
             p->setCaption("Hz");
             // The caption is joined to the shown text with a space in Name, but Value is the
             // shown text alone.
             p->setText("1000");
             return p;
         },
         QAccessible::StaticText, "Hz 1000", "1000"},
        {"LED spin box",
         [] {
             auto* s = new LedSpinBox;
             s->setRange(1, 20);
             s->setValue(6);
             s->setToolTip("Quality");
             return s;
         },
         QAccessible::SpinBox, "Quality", "6"},
        {"wheel", [] { return new ::Wheel; }, QAccessible::Dial, "Wheel", "0"},
        {"two-position switch",
         [] {
             auto* s = new ControlSwitch;
             s->setLabels({"Off", "On"});
             // The Value is the label at the switch's position, index 1 = "On", while the Name
             // stays generic. A two-label switch reports as a check box.
             s->setPosition(1);
             return s;
         },
         QAccessible::CheckBox, "Switch", "On"},
        {"gauge",
         [] {
             auto* g = new Gauge;
             // The gauge's Value text is its value as a percentage, here "42%".
             g->setValue(42);
             g->setAccessibleName("Progress of the file");
             return g;
         },
         QAccessible::ProgressBar, "Progress of the file", "42%"},
        {"number edit",
         [] {
             auto* e = new NumberEdit;
             e->setRange(20, 20000);
             e->setValue(1000);
             return e;
         },
         QAccessible::EditableText, "Number", "1000"},
        {"colour button",
         [] {
             auto* c = new ColorButton;
             // The colour's Value is lowercase #rrggbb, so (255, 255, 0) gives "#ffff00".
             c->setColor(QColor(255, 255, 0));
             return c;
         },
         QAccessible::Button, "Colour", "#ffff00"},
        {"panel", [] { return new PanelFill; }, QAccessible::Pane, "", ""},
    };
    for (const NamingCase& c : cases) {
        // Each widget is deleted at the end of its iteration, so rows share no state.
        std::unique_ptr<QWidget> widget(c.make());
        QAccessibleInterface* iface = Accessible(widget.get());
        // An ASSERT inside the loop ends the whole test at the first control without an interface.
        // The EXPECTs let later checks run.
        ASSERT_NE(iface, nullptr) << c.what;
        EXPECT_EQ(iface->role(), c.role) << c.what;
        EXPECT_EQ(iface->text(QAccessible::Name), c.name) << c.what;
        EXPECT_EQ(iface->text(QAccessible::Value), c.value) << c.what;
    }
}

TEST(ControlAccessibilityTest, TheValueInterfaceReadsAndMovesSlidersSpinBoxesAndWheels) {
    // A default BitmapSlider is expected to span −12 to 12, as the slider rows' min and max show.
    BitmapSlider slider;
    LedSpinBox spin;
    spin.setRange(0, 50);
    ::Wheel wheel;
    wheel.setRange(-100, 100);
    struct Case {
        const char* what;
        QAbstractSlider* slider;
        QSpinBox* spin;
        double min, max, set, expected;
    };
    // Writes clamp to the range and round to the integer step: 40 becomes 12 and −2.6 becomes −3.
    // The slider rows run in order on one slider (7, then 12, then −3), so each write changes the
    // value and can emit exactly one valueChanged.
    const Case cases[] = {
        {"slider", &slider, nullptr, -12, 12, 7, 7},
        {"slider clamps", &slider, nullptr, -12, 12, 40, 12},
        {"slider rounds", &slider, nullptr, -12, 12, -2.6, -3},
        {"spin box", nullptr, &spin, 0, 50, 17, 17},
        {"wheel", &wheel, nullptr, -100, 100, -55, -55},
    };
    for (const Case& c : cases) {
        // The spin box is not a QAbstractSlider, so each row carries exactly one of the two
        // pointers.
        QWidget* widget = c.slider ? static_cast<QWidget*>(c.slider) : c.spin;
        QAccessibleValueInterface* value = Accessible(widget)->valueInterface();
        ASSERT_NE(value, nullptr) << c.what;
        EXPECT_EQ(value->minimumValue().toDouble(), c.min) << c.what;
        EXPECT_EQ(value->maximumValue().toDouble(), c.max) << c.what;
        EXPECT_EQ(value->minimumStepSize().toDouble(), 1) << c.what;
        // A fresh spy per row counts only that row's change.
        std::unique_ptr<QSignalSpy> changed =
            c.slider ? std::make_unique<QSignalSpy>(c.slider, &QAbstractSlider::valueChanged)
                     : std::make_unique<QSignalSpy>(c.spin, &QSpinBox::valueChanged);
        value->setCurrentValue(c.set);
        EXPECT_EQ(value->currentValue().toDouble(), c.expected) << c.what;
        EXPECT_EQ(changed->count(), 1) << c.what << ": the window hears the change as from a user";
    }
}

TEST(ControlAccessibilityTest, AGaugeIsReadOnly) {
    Gauge gauge;
    gauge.setValue(30);
    QAccessibleInterface* iface = Accessible(&gauge);
    EXPECT_TRUE(iface->state().readOnly);
    // A write through the value interface must leave the gauge at 30, and no increase action may
    // be offered.
    iface->valueInterface()->setCurrentValue(80);
    EXPECT_EQ(gauge.value(), 30);
    EXPECT_FALSE(
        iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::increaseAction()));
}

TEST(ControlAccessibilityTest, PressActionsClickButtonsAndClickableLabels) {
    BitmapButton play(BitmapButton::Play);
    QSignalSpy clicked(&play, &QAbstractButton::clicked);
    QAccessibleActionInterface* action = Accessible(&play)->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    // wait allows up to 2000 ms for the button's press action to deliver its click through the
    // event loop. The label's count below is checked right after doAction.
    EXPECT_TRUE(clicked.wait(2000));

    LedLabel preset("DEFAULT");
    // A label offers the press action only once setClickable(true) is called.
    EXPECT_FALSE(Accessible(&preset)->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    preset.setClickable(true);
    QSignalSpy labelClicked(&preset, &LedLabel::clicked);
    Accessible(&preset)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(labelClicked.count(), 1);

    // A disabled button does nothing.
    play.setEnabled(false);
    Accessible(&play)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // This gives any queued click 200 ms to arrive. The count must stay at the one from the first
    // press.
    QTest::qWait(200);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(ControlAccessibilityTest, ATransportButtonShownPressedReportsItAndACheckableOneItsCheck) {
    BitmapButton play(BitmapButton::Play);
    EXPECT_FALSE(Accessible(&play)->state().pressed);
    play.setShownPressed(true);
    EXPECT_TRUE(play.looksPressed());
    EXPECT_TRUE(Accessible(&play)->state().pressed);
    EXPECT_FALSE(play.isCheckable()) << "shown pressed does not make a click toggle it";

    BitmapButton loop(BitmapButton::Loop);
    loop.setCheckable(true);
    // Making a button checkable changes its role to CheckBox, and a click then sets both the
    // checked state and the pressed look.
    EXPECT_EQ(Accessible(&loop)->role(), QAccessible::CheckBox);
    loop.click();
    EXPECT_TRUE(Accessible(&loop)->state().checked);
    EXPECT_TRUE(loop.looksPressed());
}

TEST(ControlAccessibilityTest, ASwitchTogglesByPressAndMovesByValue) {
    ControlSwitch two;
    two.setLabels({"Off", "On"});
    QSignalSpy moved(&two, &ControlSwitch::positionChanged);
    // The press action on a two-position switch moves it from 0 to 1, which reports as checked.
    Accessible(&two)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(two.position(), 1);
    EXPECT_TRUE(Accessible(&two)->state().checked);

    ControlSwitch four;
    four.setLabels({"Dots", "Vertical Lines", "Bars", "Peaks"});
    // With four labels the switch reports as a slider. The value interface moves it by index, and
    // the label at that index becomes the Value.
    EXPECT_EQ(Accessible(&four)->role(), QAccessible::Slider);
    Accessible(&four)->valueInterface()->setCurrentValue(2);
    EXPECT_EQ(four.position(), 2);
    EXPECT_EQ(Accessible(&four)->text(QAccessible::Value), "Bars");
    // Positions past the end clamp to the last index, 3.
    four.setPosition(9);
    EXPECT_EQ(four.position(), 3);
    // moved watches only the two-position switch, so its single count is the earlier press, not
    // the four-position switch's moves.
    EXPECT_EQ(moved.count(), 1);
}

TEST(ControlAccessibilityTest, ANumberEditTakesOnlyNumbersInItsRange) {
    NumberEdit edit;
    edit.setRange(20, 20000);
    edit.setValue(100);
    QSignalSpy changed(&edit, &NumberEdit::valueChanged);
    edit.clear();
    // Letters are rejected, so "12a5x0" leaves "1250", and the last valueChanged carries 1250.
    QTest::keyClicks(&edit, "12a5x0");
    EXPECT_EQ(edit.text(), "1250");
    EXPECT_EQ(edit.value(), 1250);
    EXPECT_EQ(changed.back().front().toDouble(), 1250);
    // Value-interface writes clamp to the range, so 99999 becomes 20000.
    Accessible(&edit)->valueInterface()->setCurrentValue(99999);
    EXPECT_EQ(edit.value(), 20000);
    edit.setRange(0, 100);
    edit.setDecimals(1);
    edit.setValue(6.24);
    // With one decimal, 6.24 is shown as "6.2".
    EXPECT_EQ(edit.text(), "6.2");
}

TEST(ControlAccessibilityTest, AColourButtonAsksTheChooserAndKeepsTheColourOnCancel) {
    ColorButton button;
    button.setColor(Qt::black);
    std::optional<QColor> answer = QColor(Qt::yellow);
    QString askedTitle;
    // The stub records the title it was asked with and returns answer. SetChooser hands back the
    // previous chooser, which is restored at the end.
    const ColorButton::Chooser previous =
        ColorButton::SetChooser([&](const QColor&, QWidget*, const QString& title) {
            askedTitle = title;
            return answer;
        });
    button.setToolTip("Bar colour");
    QSignalSpy changed(&button, &ColorButton::colorChanged);
    button.click();
    EXPECT_EQ(button.color(), QColor(Qt::yellow));
    // The button's tooltip is passed as the chooser's title.
    EXPECT_EQ(askedTitle, "Bar colour");
    // An empty answer acts as a cancel: the colour stays yellow and no second colorChanged is
    // emitted.
    answer.reset();
    button.click();
    EXPECT_EQ(button.color(), QColor(Qt::yellow));
    EXPECT_EQ(changed.count(), 1);
    ColorButton::SetChooser(previous);
}

} // namespace

namespace {

TEST(DisplayAccessibilityTest, ALevelMeterReadsAsANamedReadOnlyBarWithItsLevel) {
    // Install is called before any query, so the display widgets below get their interfaces.
    ControlAccessibility::Install();
    TMMLevel meter;
    meter.setAccessibleName("Input level left");
    meter.SetValue(0);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&meter);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
    EXPECT_EQ(iface->text(QAccessible::Name), "Input level left");
    ASSERT_NE(iface->valueInterface(), nullptr);
    EXPECT_EQ(iface->valueInterface()->maximumValue().toInt(), 100);
    meter.SetValue(60);
    // The reported value is compared with meter.Value() rather than 60, so the check holds however
    // SetValue maps its input; it only has to be above zero.
    EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), meter.Value());
    EXPECT_GT(iface->valueInterface()->currentValue().toInt(), 0);
    TMMSpectrum spectrum;
    // The spectrum reports as a Chart named "Spectrum" without any name being set.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&spectrum)->role(), QAccessible::Chart);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&spectrum)->text(QAccessible::Name), "Spectrum");
}

} // namespace
