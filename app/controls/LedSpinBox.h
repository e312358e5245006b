#pragma once
// A QSpinBox drawn as LED digits with small up and down keys beside them. Everything a spin box
// does (range, steps, keyboard, wheel, typing a number, valueChanged) is QSpinBox's own; only the
// drawing is ours. The line edit stays the focus and typing target but is not drawn: the digits
// show what it holds while the user types.

#include <QColor>
#include <QSpinBox>

#include "app/controls/AccessibleControl.h"

class LedSpinBox : public QSpinBox, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(QColor ledColor READ ledColor WRITE setLedColor)
    Q_PROPERTY(QColor dimColor READ dimColor WRITE setDimColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor buttonColor READ buttonColor WRITE setButtonColor)
    Q_PROPERTY(int digits READ digits WRITE setDigits)

public:
    explicit LedSpinBox(QWidget* parent = nullptr);

    QColor ledColor() const { return ledColor_; }
    void setLedColor(const QColor& color);
    QColor dimColor() const { return dimColor_; }
    void setDimColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor buttonColor() const { return buttonColor_; }
    void setButtonColor(const QColor& color);
    // Digit cells shown; 0 takes as many as the range's widest number needs.
    int digits() const { return digits_; }
    void setDigits(int digits);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::SpinBox; }
    QString AccessiblePlainName() const override { return QStringLiteral("Spin box"); }
    QString AccessibleValueText() const override { return text(); }
    bool HasAccessibleValue() const override { return true; }
    QVariant AccessibleCurrentValue() const override { return value(); }
    QVariant AccessibleMinimumValue() const override { return minimum(); }
    QVariant AccessibleMaximumValue() const override { return maximum(); }
    QVariant AccessibleStepSize() const override { return singleStep(); }
    void SetAccessibleValue(const QVariant& value) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int cellCount() const;
    void hideEditor();

    QColor ledColor_{0xff, 0xb0, 0x20};
    QColor dimColor_{0x3a, 0x26, 0x08};
    QColor backgroundColor_{0x0b, 0x0b, 0x0a};
    QColor buttonColor_{0x5a, 0x5d, 0x62};
    int digits_ = 0;
};
