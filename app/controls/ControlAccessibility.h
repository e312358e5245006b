#pragma once
// Installs the accessibility factory of the control set. Every control calls it when it is
// created, so code that only uses the controls needs nothing more; calling it again is harmless.
// The same factory names the analysers' displays: a level meter (TMMLevel) reads as a read-only
// bar with its level 0 to 100, the spectrum and the oscilloscope as charts. A window that has
// meters but no control of ours calls Install() itself.

#include <QAccessible>

class QWidget;

class ControlAccessibility {
public:
    static void Install();
    // Tells assistive technologies that a control's value changed (sliders, spin boxes, gauges).
    static void NotifyValueChanged(QWidget* control, const QVariant& value);
    // Tells them that what a control shows (its name or text) changed.
    static void NotifyTextChanged(QWidget* control);
    static void NotifyStateChanged(QWidget* control, QAccessible::State changed);
};
