/*
 * Keeps a line edit's text a number in [minimum_, maximum_] with decimals_ places, parsed in the C
 * locale. commit() runs on editingFinished and on each text change that already parses in range.
 * It emits valueChanged only when the clamped value differs from the last one. Range changes
 * reformat out-of-range text, while decimal changes always reformat.
 */
#include "app/controls/NumberEdit.h"

#include <QDoubleValidator>
#include <QIntValidator>

#include <cmath>

#include "app/controls/ControlAccessibility.h"

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent) {
    ControlAccessibility::Install();
    updateValidator();
    // The text is set before the signals are connected, so construction emits no valueChanged.
    setText(QStringLiteral("0"));
    connect(this, &QLineEdit::editingFinished, this, &NumberEdit::commit);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (hasAcceptableValue()) commit();
    });
}

void NumberEdit::updateValidator() {
    // The C locale: numbers in these boxes are stored in settings files with a '.' point.
    if (decimals_ == 0) {
        // Bounds round inward: a range of 0.5..10.7 allows 1..10.
        auto* validator = new QIntValidator(int(std::ceil(minimum_)), int(std::floor(maximum_)), this);
        validator->setLocale(QLocale::c());
        setValidator(validator);
    } else {
        auto* validator = new QDoubleValidator(minimum_, maximum_, decimals_, this);
        validator->setNotation(QDoubleValidator::StandardNotation);
        validator->setLocale(QLocale::c());
        setValidator(validator);
    }
}

double NumberEdit::value() const {
    bool ok = false;
    const double v = QLocale::c().toDouble(text(), &ok);
    // Unparsable text, such as an empty box, reads as the minimum.
    return ok ? std::clamp(v, minimum_, maximum_) : minimum_;
}

bool NumberEdit::hasAcceptableValue() const {
    bool ok = false;
    const double v = QLocale::c().toDouble(text(), &ok);
    return ok && v >= minimum_ && v <= maximum_;
}

void NumberEdit::setValue(double value) {
    value = std::clamp(value, minimum_, maximum_);
    setText(QLocale::c().toString(value, 'f', decimals_));
    commit();
}

void NumberEdit::setMinimum(double minimum) {
    // Pushing the other bound keeps minimum ≤ maximum; e.g. setMinimum(5) with a maximum of 3
    // gives 5..5.
    setRange(minimum, std::max(minimum, maximum_));
}
void NumberEdit::setMaximum(double maximum) {
    setRange(std::min(minimum_, maximum), maximum);
}

void NumberEdit::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    updateValidator();
    // Out-of-range text is replaced by the clamped value, which also commits.
    if (!hasAcceptableValue()) setValue(value());
}

void NumberEdit::setDecimals(int decimals) {
    decimals_ = std::clamp(decimals, 0, 10);
    updateValidator();
    setValue(value());
}

void NumberEdit::commit() {
    const double v = value();
    // The same value is reported only once, so setValue's explicit commit after setText's
    // textChanged adds nothing.
    if (v == last_) return;
    last_ = v;
    ControlAccessibility::NotifyValueChanged(this, v);
    emit valueChanged(v);
}

void NumberEdit::AddAccessibleState(QAccessible::State& state) const {
    state.editable = true;
    if (isReadOnly()) state.readOnly = true;
}

QVariant NumberEdit::AccessibleStepSize() const {
    // One unit in the last decimal place: 2 decimals give 0.01.
    return std::pow(10.0, -decimals_);
}

void NumberEdit::SetAccessibleValue(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (ok && !isReadOnly()) setValue(v);
}
