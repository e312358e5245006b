/*
 * Builds the accessibility objects Qt asks for. ControlFactory, installed once through Install,
 * gives each widget implementing AccessibleControl an interface that forwards name, role, state,
 * value and actions to that control. The analysers' level meter, spectrum and oscilloscope get
 * fixed interfaces of their own. Any other object gets nullptr, so Qt builds its usual interface.
 * The Notify functions post change events only while an assistive technology is active and return
 * at once otherwise.
 */
#include "app/controls/ControlAccessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

#include "app/controls/AccessibleControl.h"
#include "dsp/displays/MMLevel.h"
#include "dsp/displays/MMOscope.h"
#include "dsp/displays/MMSpectrum.h"

namespace {

class ControlAccessibleInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    ControlAccessibleInterface(QWidget* widget, AccessibleControl* control)
        : QAccessibleWidget(widget, control->AccessibleRole()), control_(control) {}

    // The role is asked each time rather than fixed at construction, because a control's role can
    // change: a ControlSwitch reads as a check box with two positions and as a slider with more.
    QAccessible::Role role() const override { return control_->AccessibleRole(); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
            // The name is taken, in order, from the widget's accessible name, the caption without
            // mnemonics, the tooltip, and finally the control's plain name; a caption of only
            // spaces falls through to the next.
            const QString caption = StripMnemonic(control_->AccessibleCaption());
            if (!caption.trimmed().isEmpty()) return caption;
            if (!widget()->toolTip().isEmpty()) return widget()->toolTip();
            return control_->AccessiblePlainName();
        }
        case QAccessible::Value:
            return control_->AccessibleValueText();
        case QAccessible::Description:
            if (!widget()->accessibleDescription().isEmpty()) return widget()->accessibleDescription();
            return {};
        case QAccessible::Help:
            return widget()->whatsThis();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The control adds its own flags, such as checked for a two-position switch or readOnly
        // for a gauge.
        control_->AddAccessibleState(s);
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The value interface is offered only when the control reports a value; otherwise the
        // request falls back to QAccessibleWidget's answer.
        if (type == QAccessible::ValueInterface && control_->HasAccessibleValue())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Value interface.
    QVariant currentValue() const override { return control_->AccessibleCurrentValue(); }
    void setCurrentValue(const QVariant& value) override { control_->SetAccessibleValue(value); }
    QVariant maximumValue() const override { return control_->AccessibleMaximumValue(); }
    QVariant minimumValue() const override { return control_->AccessibleMinimumValue(); }
    QVariant minimumStepSize() const override { return control_->AccessibleStepSize(); }

    // Action interface.
    QStringList actionNames() const override {
        QStringList names;
        if (control_->HasAccessiblePress()) names << pressAction();
        // Read-only controls, such as the gauge, get no increase or decrease actions.
        if (control_->HasAccessibleValue() && !(state().readOnly))
            names << increaseAction() << decreaseAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        // A disabled widget ignores every action, including those of the base class.
        if (!widget()->isEnabled()) return;
        if (name == pressAction() && control_->HasAccessiblePress()) {
            control_->AccessiblePress();
        } else if ((name == increaseAction() || name == decreaseAction()) && control_->HasAccessibleValue()) {
            const double step = control_->AccessibleStepSize().toDouble();
            const double now = control_->AccessibleCurrentValue().toDouble();
            // A step of zero or less counts as 1. Example: a three-position switch at 2 asks for 3
            // on increase, which setPosition clamps back to 2.
            control_->SetAccessibleValue(name == increaseAction() ? now + (step > 0 ? step : 1)
                                                                  : now - (step > 0 ? step : 1));
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    static QString StripMnemonic(QString text) {
        // "&Play" reads "Play"; "&&" stays one ampersand.
        QString out;
        // A lone trailing ampersand is kept, since there is no next character to skip to: "A&"
        // stays "A&".
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] == '&' && i + 1 < text.size()) {
                ++i;
            }
            out += text[i];
        }
        return out;
    }

    AccessibleControl* control_;
};

// The analysers' displays are not controls of ours, but a listener wants to know what they
// show: a level meter is a read-only bar with its level (0 to 100), the spectrum and the
// oscilloscope are charts. The window names them ("Input level left").
class LevelMeterAccessibleInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit LevelMeterAccessibleInterface(TMMLevel* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar), meter_(meter) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
            if (!widget()->toolTip().isEmpty()) return widget()->toolTip();
            return QStringLiteral("Level");
        }
        // The value text is the meter's Value() as a number; the range is fixed at 0 to 100 below.
        if (t == QAccessible::Value) return QString::number(meter_->Value());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return meter_->Value(); }
    // Ignored, because the meter is reported as read-only.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    TMMLevel* meter_;
};

class ChartAccessibleInterface : public QAccessibleWidget {
public:
    ChartAccessibleInterface(QWidget* widget, QString plainName)
        : QAccessibleWidget(widget, QAccessible::Chart), plainName_(std::move(plainName)) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
            if (!widget()->toolTip().isEmpty()) return widget()->toolTip();
            return plainName_;
        }
        return QAccessibleWidget::text(t);
    }

private:
    QString plainName_;
};

// The order matters: a widget that is both an AccessibleControl and a meter gets the control
// interface.
QAccessibleInterface* ControlFactory(const QString&, QObject* object) {
    // Null objects and non-widgets return nullptr, so Qt falls back to its other factories and its
    // defaults.
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlAccessibleInterface(widget, control);
    if (auto* meter = dynamic_cast<TMMLevel*>(widget)) return new LevelMeterAccessibleInterface(meter);
    if (dynamic_cast<TMMSpectrum*>(widget))
        return new ChartAccessibleInterface(widget, QStringLiteral("Spectrum"));
    if (dynamic_cast<TMMOscope*>(widget))
        return new ChartAccessibleInterface(widget, QStringLiteral("Oscilloscope"));
    return nullptr;
}

} // namespace

void ControlAccessibility::Install() {
    static std::once_flag once;
    // call_once installs the factory exactly once, however many controls call Install and from
    // however many threads.
    std::call_once(once, [] { QAccessible::installFactory(ControlFactory); });
}

void ControlAccessibility::NotifyValueChanged(QWidget* control, const QVariant& value) {
    // With no active assistive client there is no one to tell, so no event is built.
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(control, value);
    QAccessible::updateAccessibility(&event);
}

void ControlAccessibility::NotifyTextChanged(QWidget* control) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent name(control, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
}

void ControlAccessibility::NotifyStateChanged(QWidget* control, QAccessible::State changed) {
    if (!QAccessible::isActive()) return;
    // changed holds only the flags that changed, not the whole state.
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}
