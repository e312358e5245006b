#pragma once
// Installs the accessibility factory of the control set. Every control calls it when it is
// created, so code that only uses the controls needs nothing more; calling it again is harmless.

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
