#pragma once
// A thumb wheel: a ribbed roller seen edge-on, turned by dragging along it (a relative control:
// each few pixels is one step, wherever the drag starts), by the mouse wheel and by the keys of
// a slider. A QAbstractSlider, so range, steps, wrapping and signals are Qt's own. Assistive
// technologies see a dial with a value interface.

#include <QAbstractSlider>
#include <QColor>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class Wheel : public QAbstractSlider, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(QColor wheelColor READ wheelColor WRITE setWheelColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(int pixelsPerStep READ pixelsPerStep WRITE setPixelsPerStep)
    Q_PROPERTY(bool wrapping READ wrapping WRITE setWrapping)

public:
    explicit Wheel(QWidget* parent = nullptr);

    QColor wheelColor() const { return wheelColor_; }
    void setWheelColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    int pixelsPerStep() const { return pixelsPerStep_; }
    void setPixelsPerStep(int pixels);
    // Whether turning past an end continues at the other end.
    bool wrapping() const { return wrapping_; }
    void setWrapping(bool wrapping);

    QSize sizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::Dial; }
    QString AccessiblePlainName() const override { return QStringLiteral("Wheel"); }
    QString AccessibleValueText() const override { return QString::number(value()); }
    bool HasAccessibleValue() const override { return true; }
    QVariant AccessibleCurrentValue() const override { return value(); }
    QVariant AccessibleMinimumValue() const override { return minimum(); }
    QVariant AccessibleMaximumValue() const override { return maximum(); }
    QVariant AccessibleStepSize() const override { return singleStep(); }
    void SetAccessibleValue(const QVariant& value) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    void stepBy(int steps);

    QColor wheelColor_{0x6a, 0x6d, 0x72};
    QColor backgroundColor_{0x14, 0x15, 0x17};
    int pixelsPerStep_ = 4;
    bool wrapping_ = false;
    bool dragging_ = false;
    int dragAnchor_ = 0; // the drag coordinate already turned into steps
    PixmapCache body_;
};
