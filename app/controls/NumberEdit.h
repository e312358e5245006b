#pragma once
// An edit box that accepts numbers only, within a range, with a fixed number of decimals
// (0 for whole numbers). It is a QLineEdit, so it is skinned, focused and typed into as any edit;
// value() reads what it holds (the minimum while it holds no number) and valueChanged fires when
// an accepted number is entered. Assistive technologies see an edit with a value interface.

#include <QLineEdit>

#include <cmath>

#include "app/controls/AccessibleControl.h"

class NumberEdit : public QLineEdit, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals)

public:
    explicit NumberEdit(QWidget* parent = nullptr);

    double value() const;
    int intValue() const { return int(std::lround(value())); }
    // Clamped to the range and shown with the set decimals.
    void setValue(double value);
    double minimum() const { return minimum_; }
    void setMinimum(double minimum);
    double maximum() const { return maximum_; }
    void setMaximum(double maximum);
    void setRange(double minimum, double maximum);
    int decimals() const { return decimals_; }
    void setDecimals(int decimals);
    // Whether the text is a number inside the range.
    bool hasAcceptableValue() const;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::EditableText; }
    QString AccessiblePlainName() const override { return QStringLiteral("Number"); }
    QString AccessibleValueText() const override { return text(); }
    void AddAccessibleState(QAccessible::State& state) const override;
    bool HasAccessibleValue() const override { return true; }
    QVariant AccessibleCurrentValue() const override { return value(); }
    QVariant AccessibleMinimumValue() const override { return minimum_; }
    QVariant AccessibleMaximumValue() const override { return maximum_; }
    QVariant AccessibleStepSize() const override;
    void SetAccessibleValue(const QVariant& value) override;

signals:
    void valueChanged(double value);

private:
    void updateValidator();
    void commit();

    double minimum_ = 0;
    double maximum_ = 99999;
    int decimals_ = 0;
    double last_ = 0;
};
