#pragma once
// What a control of ours tells assistive technologies. Each control implements this beside
// QWidget; the one accessibility factory of the set (ControlAccessibility.h) turns it into a
// QAccessibleInterface with the role, name, state, value and actions it reports.
//
// The name is, in this order: the widget's accessibleName, the caption the control shows
// (AccessibleCaption), its hint (tool tip), and finally AccessiblePlainName, a plain word for what
// it does.

#include <QAccessible>
#include <QString>
#include <QVariant>

class AccessibleControl {
public:
    virtual ~AccessibleControl() = default;

    virtual QAccessible::Role AccessibleRole() const = 0;
    // The text the control shows as its caption, if any (a button's text, a label's text).
    virtual QString AccessibleCaption() const { return {}; }
    // The last resort name: "Play", "Slider", "Gauge".
    virtual QString AccessiblePlainName() const = 0;
    // The value as text (labels and panels: what they show; sliders: the number).
    virtual QString AccessibleValueText() const { return {}; }
    virtual void AddAccessibleState(QAccessible::State& state) const { (void)state; }

    // The value interface: controls with a value return true and implement the four below.
    virtual bool HasAccessibleValue() const { return false; }
    virtual QVariant AccessibleCurrentValue() const { return {}; }
    virtual QVariant AccessibleMinimumValue() const { return {}; }
    virtual QVariant AccessibleMaximumValue() const { return {}; }
    virtual QVariant AccessibleStepSize() const { return {}; }
    // Sets the value as if the user had moved the control (signals fire); read-only controls
    // ignore it.
    virtual void SetAccessibleValue(const QVariant& value) { (void)value; }

    // The press action ("click"): buttons and clickable labels.
    virtual bool HasAccessiblePress() const { return false; }
    virtual void AccessiblePress() {}
};
