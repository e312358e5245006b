/*
 * Builds the wheel on QAbstractSlider. Its body (background, style primitive and shaded roller)
 * comes from a cached pixmap, while the ribs and focus frame are drawn fresh on every paint
 * because their positions follow value(). Mouse drags are turned into whole steps through stepBy,
 * which wraps or clamps before calling setSliderPosition. The cache is dropped when a colour, the
 * style, the enabled state or the orientation changes, and each value change is passed to the
 * accessibility layer.
 */
#include "app/controls/Wheel.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cmath>
#include <numbers>

#include "app/controls/ControlAccessibility.h"

Wheel::Wheel(QWidget* parent) : QAbstractSlider(parent) {
    ControlAccessibility::Install();
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Wheel::setWheelColor(const QColor& color) {
    wheelColor_ = color, body_.Invalidate(), update();
}
void Wheel::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    // A translucent background needs the parent painted behind it, so opaque painting is claimed
    // only at alpha 255.
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    body_.Invalidate();
    update();
}
void Wheel::setPixelsPerStep(int pixels) {
    pixelsPerStep_ = std::max(1, pixels);
}
void Wheel::setWrapping(bool wrapping) {
    wrapping_ = wrapping;
}

QSize Wheel::sizeHint() const {
    return orientation() == Qt::Horizontal ? QSize(120, 22) : QSize(22, 120);
}

void Wheel::stepBy(int steps) {
    if (steps == 0) return;
    // 64-bit arithmetic keeps value plus steps times singleStep from overflowing int before the
    // clamp.
    qint64 target = qint64(value()) + qint64(steps) * singleStep();
    const qint64 span = qint64(maximum()) - minimum() + 1;
    // With range 0..9 (span 10), value 8 plus 3 steps gives 11, which wraps to 1; value 1 minus 3
    // gives -2, which wraps to 8, because the added span keeps the remainder non-negative.
    if (wrapping_ && span > 0) target = minimum() + (((target - minimum()) % span) + span) % span;
    setSliderPosition(int(std::clamp<qint64>(target, minimum(), maximum())));
}

void Wheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& body = body_.Get(this, size(), [this](QPainter& p, QSize s) {
        p.fillRect(QRect(QPoint(0, 0), s), backgroundColor_);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        // The roller: lit in the middle, falling off towards the edges as a cylinder does.
        const bool horizontal = orientation() == Qt::Horizontal;
        const QRectF r = QRectF(QPointF(0, 0), s).adjusted(2, 2, -2, -2);
        QLinearGradient shade(r.topLeft(), horizontal ? r.topRight() : r.bottomLeft());
        const QColor c = isEnabled() ? wheelColor_ : wheelColor_.darker(140);
        shade.setColorAt(0, c.darker(300));
        shade.setColorAt(0.5, c.lighter(130));
        shade.setColorAt(1, c.darker(300));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1));
        p.setBrush(shade);
        p.drawRoundedRect(r, 3, 3);
    });
    painter.drawPixmap(0, 0, body);
    // The ribs turn with the value: each step moves them by a fixed angle on the cylinder.
    painter.setRenderHint(QPainter::Antialiasing);
    const bool horizontal = orientation() == Qt::Horizontal;
    const qreal length = (horizontal ? width() : height()) - 6;
    const qreal across = (horizontal ? height() : width()) - 6;
    const qreal radius = length / 2;
    const qreal ribAngle = std::numbers::pi / 16;
    // Each step turns the ribs by a third of their spacing, so the pattern repeats every three
    // steps: value 4 gives π/12, which folds to π/48.
    const qreal phase = std::fmod(value() * (ribAngle / 3), ribAngle);
    for (qreal a = -std::numbers::pi / 2 + phase; a < std::numbers::pi / 2; a += ribAngle) {
        // sin maps angles -π/2..π/2 onto 3..3+length, so the ribs crowd towards the ends like a
        // cylinder seen edge-on; cos takes their pen alpha from 60 at the ends to 180 in the
        // middle.
        const qreal pos = 3 + radius + radius * std::sin(a);
        const qreal light = std::cos(a);
        painter.setPen(QPen(QColor(0, 0, 0, int(60 + 120 * light)), 1));
        if (horizontal)
            painter.drawLine(QPointF(pos, 4), QPointF(pos, 4 + across - 2));
        else
            painter.drawLine(QPointF(4, pos), QPointF(4 + across - 2, pos));
    }
    if (hasFocus()) {
        painter.setPen(QPen(QColor(0xff, 0xb0, 0x20), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void Wheel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QPoint p = event->position().toPoint();
    // Vertical drags use -y so that dragging upwards raises the value.
    dragAnchor_ = orientation() == Qt::Horizontal ? p.x() : -p.y();
    dragging_ = true;
    setSliderDown(true);
}

void Wheel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return event->ignore();
    const QPoint p = event->position().toPoint();
    const int along = orientation() == Qt::Horizontal ? p.x() : -p.y();
    // Division truncates toward zero. With 4 pixels per step, a 10-pixel move gives 2 steps and
    // moves the anchor 8, carrying the other 2 pixels to the next move; -10 gives -2 steps in the
    // same way.
    const int steps = (along - dragAnchor_) / pixelsPerStep_;
    if (steps != 0) {
        dragAnchor_ += steps * pixelsPerStep_;
        stepBy(steps);
    }
}

void Wheel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    if (!dragging_) return event->ignore();
    dragging_ = false;
    setSliderDown(false);
}

void Wheel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::EnabledChange) body_.Invalidate();
    QAbstractSlider::changeEvent(event);
}

void Wheel::sliderChange(SliderChange change) {
    // The roller gradient runs along the orientation, so the cached body has to be redrawn.
    if (change == SliderOrientationChange) body_.Invalidate();
    if (change == SliderValueChange) ControlAccessibility::NotifyValueChanged(this, value());
    QAbstractSlider::sliderChange(change);
}

void Wheel::SetAccessibleValue(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Values that are not numbers are ignored; 3.6 rounds to 4 and is then clamped into the range.
    if (ok) setSliderPosition(std::clamp(int(std::lround(v)), minimum(), maximum()));
}
