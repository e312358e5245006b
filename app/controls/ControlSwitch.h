#pragma once
// A multi-position switch, drawn as a slide switch with its position labels beside the track
// (two positions read as an on/off toggle). Clicking a label or the track moves the lever there;
// arrows, Home/End and the wheel step it. Assistive technologies see a check box when it has two
// positions, otherwise a slider whose value is the position.

#include <QColor>
#include <QStringList>
#include <QWidget>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class ControlSwitch : public QWidget, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(int positions READ positions WRITE setPositions)
    Q_PROPERTY(QStringList labels READ labels WRITE setLabels)
    Q_PROPERTY(Qt::Orientation orientation READ orientation WRITE setOrientation)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor)
    Q_PROPERTY(QColor leverColor READ leverColor WRITE setLeverColor)
    Q_PROPERTY(QColor labelColor READ labelColor WRITE setLabelColor)
    Q_PROPERTY(QColor activeLabelColor READ activeLabelColor WRITE setActiveLabelColor)

public:
    explicit ControlSwitch(QWidget* parent = nullptr);

    int position() const { return position_; }
    // Clamps to 0..positions-1; emits positionChanged when it moved.
    void setPosition(int position);
    int positions() const { return positions_; }
    void setPositions(int count);
    // One label per position (fewer leave the rest unlabelled); setting labels also sets the
    // position count when it is larger.
    QStringList labels() const { return labels_; }
    void setLabels(const QStringList& labels);
    Qt::Orientation orientation() const { return orientation_; }
    void setOrientation(Qt::Orientation orientation);
    QColor trackColor() const { return trackColor_; }
    void setTrackColor(const QColor& color);
    QColor leverColor() const { return leverColor_; }
    void setLeverColor(const QColor& color);
    QColor labelColor() const { return labelColor_; }
    void setLabelColor(const QColor& color);
    QColor activeLabelColor() const { return activeLabelColor_; }
    void setActiveLabelColor(const QColor& color);

    QSize sizeHint() const override;
    // The position a point stands for.
    int positionAt(const QPoint& point) const;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override {
        return positions_ == 2 ? QAccessible::CheckBox : QAccessible::Slider;
    }
    QString AccessiblePlainName() const override { return QStringLiteral("Switch"); }
    QString AccessibleValueText() const override;
    void AddAccessibleState(QAccessible::State& state) const override;
    bool HasAccessibleValue() const override { return true; }
    QVariant AccessibleCurrentValue() const override { return position_; }
    QVariant AccessibleMinimumValue() const override { return 0; }
    QVariant AccessibleMaximumValue() const override { return positions_ - 1; }
    QVariant AccessibleStepSize() const override { return 1; }
    void SetAccessibleValue(const QVariant& value) override;
    bool HasAccessiblePress() const override { return positions_ == 2; }
    void AccessiblePress() override { setPosition(1 - position_); }

signals:
    void positionChanged(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void invalidate();
    QRectF trackRect() const;
    QPointF stopPoint(int index) const;

    int position_ = 0;
    int positions_ = 2;
    QStringList labels_;
    Qt::Orientation orientation_ = Qt::Vertical;
    QColor trackColor_{0x0a, 0x0a, 0x0b};
    QColor leverColor_{0xb8, 0xbb, 0xc0};
    QColor labelColor_{0x9a, 0x9d, 0xa2};
    QColor activeLabelColor_{0xff, 0xb0, 0x20};
    PixmapCache cache_;
    int wheelAccumulator_ = 0;
};
