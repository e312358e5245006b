/*
 * Declares the gauge's range, value, orientation and colours as Qt properties, along with its
 * read-only AccessibleControl answers and the two pixmap caches that Gauge.cpp paints from.
 */
#pragma once
// A progress gauge: a recessed track filled with lit LED segments from the left (or the bottom)
// up to the value, and optionally the percentage. Assistive technologies see a progress bar with
// a read-only value.

#include <QColor>
#include <QWidget>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

// Deriving from AccessibleControl lets ControlAccessibility's factory give the gauge the
// forwarding interface with a progress-bar role.
class Gauge : public QWidget, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool textVisible READ isTextVisible WRITE setTextVisible)
    Q_PROPERTY(Qt::Orientation orientation READ orientation WRITE setOrientation)
    Q_PROPERTY(QColor barColor READ barColor WRITE setBarColor)
    Q_PROPERTY(QColor dimColor READ dimColor WRITE setDimColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)

public:
    explicit Gauge(QWidget* parent = nullptr);

    int minimum() const { return minimum_; }
    void setMinimum(int value);
    int maximum() const { return maximum_; }
    void setMaximum(int value);
    void setRange(int minimum, int maximum);
    int value() const { return value_; }
    // Clamped to the range.
    void setValue(int value);
    // Whole percent of the range, 0 to 100.
    int percent() const;
    bool isTextVisible() const { return textVisible_; }
    void setTextVisible(bool visible);
    Qt::Orientation orientation() const { return orientation_; }
    void setOrientation(Qt::Orientation orientation);
    QColor barColor() const { return barColor_; }
    void setBarColor(const QColor& color);
    QColor dimColor() const { return dimColor_; }
    void setDimColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color);

    QSize sizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::ProgressBar; }
    QString AccessiblePlainName() const override { return QStringLiteral("Progress"); }
    // Reports the percentage, not the raw value: value 50 in 0..200 reads "25%" while the current
    // value stays 50.
    QString AccessibleValueText() const override { return QString::number(percent()) + QLatin1Char('%'); }
    // The readOnly flag makes the accessibility interface leave out the increase and decrease
    // actions.
    void AddAccessibleState(QAccessible::State& state) const override { state.readOnly = true; }
    bool HasAccessibleValue() const override { return true; }
    QVariant AccessibleCurrentValue() const override { return value_; }
    QVariant AccessibleMinimumValue() const override { return minimum_; }
    QVariant AccessibleMaximumValue() const override { return maximum_; }
    // The step is 0, and the gauge's readOnly state keeps the step actions from being offered.
    QVariant AccessibleStepSize() const override { return 0; }

signals:
    // Emitted by setValue, and also by setRange when narrowing the range moves the value.
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void invalidate();

    // The defaults are 0..100 with value 0, so percent() equals the value until the range changes.
    int minimum_ = 0;
    int maximum_ = 100;
    int value_ = 0;
    // While this is true, setValue repaints only when the whole percent changes.
    bool textVisible_ = true;
    Qt::Orientation orientation_ = Qt::Horizontal;
    QColor barColor_{0x40, 0xe0, 0x60};
    QColor dimColor_{0x10, 0x26, 0x14};
    QColor backgroundColor_{0x08, 0x09, 0x08};
    QColor textColor_{0xf0, 0xf0, 0xf0};
    // lit_ holds every segment lit and unlit_ every segment dim; paintEvent lays a slice of the
    // first over the second.
    PixmapCache lit_;
    PixmapCache unlit_;
};
