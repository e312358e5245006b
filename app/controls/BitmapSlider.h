#pragma once
// A fader like the band sliders of a hardware graphic equalizer: a dark slot with a scale of
// ticks on both sides, a heavier centre tick where the value is 0 (the detent), and a metal cap.
// A QAbstractSlider, so value, range, steps, signals, the keyboard (arrows, Page Up/Down,
// Home/End) and the mouse wheel behave as in any Qt slider. Vertical by default, with the
// maximum at the top.
//
// A notch of the mouse wheel is one step (Qt's sliders take three; a band slider is moved
// one decibel at a time). Dragging near the centre value snaps to it, as a fader's detent does; a double
// click returns the slider to the centre. Colours come from the skin through the properties below.

#include <QAbstractSlider>
#include <QColor>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class BitmapSlider : public QAbstractSlider, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor grooveColor READ grooveColor WRITE setGrooveColor)
    Q_PROPERTY(QColor tickColor READ tickColor WRITE setTickColor)
    Q_PROPERTY(QColor thumbColor READ thumbColor WRITE setThumbColor)
    Q_PROPERTY(QColor thumbLineColor READ thumbLineColor WRITE setThumbLineColor)
    Q_PROPERTY(int centerValue READ centerValue WRITE setCenterValue)
    Q_PROPERTY(int tickInterval READ tickInterval WRITE setTickInterval)

public:
    explicit BitmapSlider(QWidget* parent = nullptr);
    explicit BitmapSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor grooveColor() const { return grooveColor_; }
    void setGrooveColor(const QColor& color);
    QColor tickColor() const { return tickColor_; }
    void setTickColor(const QColor& color);
    QColor thumbColor() const { return thumbColor_; }
    void setThumbColor(const QColor& color);
    QColor thumbLineColor() const { return thumbLineColor_; }
    void setThumbLineColor(const QColor& color);
    // The detent: drawn as the long tick, snapped to while dragging, restored by a double click.
    int centerValue() const { return centerValue_; }
    void setCenterValue(int value);
    int tickInterval() const { return tickInterval_; }
    void setTickInterval(int interval);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The rectangle of the cap at the current value (widget coordinates).
    QRect thumbRect() const;
    // The value a point along the slot stands for.
    int valueAt(const QPoint& point) const;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::Slider; }
    QString AccessiblePlainName() const override { return QStringLiteral("Slider"); }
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
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    void init();
    void invalidate();
    QRect slotRect() const;
    int thumbAcross() const;
    int thumbLength() const;
    int span() const; // pixels the cap's top travels
    int pixelOf(int value) const;

    QColor backgroundColor_{0x1c, 0x1d, 0x20};
    QColor grooveColor_{0x05, 0x05, 0x06};
    QColor tickColor_{0x8a, 0x8d, 0x92};
    QColor thumbColor_{0xb8, 0xbb, 0xc0};
    QColor thumbLineColor_{0xff, 0xb0, 0x20};
    int centerValue_ = 0;
    int tickInterval_ = 0;
    int wheelAccumulator_ = 0;
    int dragOffset_ = -1; // pixels from the cap's top to the grip point while dragging
    PixmapCache background_;
    PixmapCache thumb_;
};
