/*
 * Draws the gauge from two cached full-size pictures, one with every segment lit and one with
 * every segment unlit. It shows the value by copying only the leading part of the lit picture over
 * the unlit one, so moving the value redraws no segments. The range setters keep minimum <=
 * maximum and the value inside them; setValue and setRange emit valueChanged when the value moves.
 * Colour, orientation, style and enabled changes drop both caches through invalidate.
 */
#include "app/controls/Gauge.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/controls/ControlAccessibility.h"

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
    ControlAccessibility::Install();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Gauge::invalidate() {
    lit_.Invalidate();
    unlit_.Invalidate();
    update();
}

void Gauge::setMinimum(int value) {
    // Raising the minimum past the maximum drags the maximum along: 0..100 with setMinimum(150)
    // becomes 150..150, and the value moves to 150.
    setRange(value, std::max(value, maximum_));
}
void Gauge::setMaximum(int value) {
    setRange(std::min(minimum_, value), value);
}

void Gauge::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    const int clamped = std::clamp(value_, minimum_, maximum_);
    update();
    if (clamped != value_) {
        value_ = clamped;
        emit valueChanged(value_);
    }
}

void Gauge::setValue(int value) {
    value = std::clamp(value, minimum_, maximum_);
    if (value == value_) return;
    const int before = percent();
    value_ = value;
    // A gauge moves often; only a visible change of the bar costs a repaint.
    if (percent() != before || !textVisible_) update();
    ControlAccessibility::NotifyValueChanged(this, value_);
    emit valueChanged(value_);
}

int Gauge::percent() const {
    if (maximum_ == minimum_) return 0;
    // 64-bit arithmetic keeps value minus minimum from overflowing on wide int ranges. The result
    // truncates: 75 in 0..200 gives 37.
    return int((qint64(value_) - minimum_) * 100 / (qint64(maximum_) - minimum_));
}

void Gauge::setTextVisible(bool visible) {
    textVisible_ = visible, update();
}
void Gauge::setOrientation(Qt::Orientation orientation) {
    orientation_ = orientation, invalidate();
}
void Gauge::setBarColor(const QColor& color) {
    barColor_ = color, invalidate();
}
void Gauge::setDimColor(const QColor& color) {
    dimColor_ = color, invalidate();
}
void Gauge::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    // Only a fully opaque background paints every pixel, so only then may Qt skip painting what
    // lies beneath the widget.
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    invalidate();
}
void Gauge::setTextColor(const QColor& color) {
    textColor_ = color, update();
}

QSize Gauge::sizeHint() const {
    return orientation_ == Qt::Horizontal ? QSize(200, 18) : QSize(18, 200);
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Two full drawings, all segments lit and all unlit; the bar is the lit one clipped.
    auto draw = [this](bool lit) {
        return [this, lit](QPainter& p, QSize s) {
            const QRect r(QPoint(0, 0), s);
            p.fillRect(r, backgroundColor_);
            QStyleOption option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
            p.setPen(QColor(0, 0, 0, 170));
            p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
            const bool horizontal = orientation_ == Qt::Horizontal;
            const int along = horizontal ? s.width() - 4 : s.height() - 4;
            const int across = horizontal ? s.height() - 4 : s.width() - 4;
            // The pitch is half the thickness, held to 4..8 px, and each segment is one pixel
            // shorter to leave a gap. A 200 by 18 gauge gives pitch 7 and 28 segments of 6 px.
            const int pitch = std::clamp(across / 2, 4, 8);
            p.setPen(Qt::NoPen);
            p.setBrush(lit ? (isEnabled() ? barColor_ : barColor_.darker(200)) : dimColor_);
            // Only whole segments are drawn; leftover space at the far end stays background.
            for (int i = 0; i + pitch - 1 <= along; i += pitch) {
                const QRectF seg = horizontal
                                       ? QRectF(2 + i, 2, pitch - 1, across)
                                       : QRectF(2, s.height() - 2 - i - (pitch - 1), across, pitch - 1);
                p.drawRect(seg);
            }
        };
    };
    const QPixmap& unlit = unlit_.Get(this, size(), draw(false));
    const QPixmap& lit = lit_.Get(this, size(), draw(true));
    painter.drawPixmap(0, 0, unlit);
    const int pct = percent();
    const bool horizontal = orientation_ == Qt::Horizontal;
    // The lit length in widget pixels: 200 px wide at 37 % gives 74.
    const int extent = (horizontal ? width() : height()) * pct / 100;
    const QRect litRect =
        horizontal ? QRect(0, 0, extent, height()) : QRect(0, height() - extent, width(), extent);
    if (!litRect.isEmpty()) {
        const qreal ratio = lit.devicePixelRatio();
        // The source rectangle is scaled by the pixmap's device pixel ratio, because the pixmap's
        // own coordinates are in device pixels.
        painter.drawPixmap(litRect, lit,
                           QRectF(QPointF(litRect.topLeft()) * ratio, QSizeF(litRect.size()) * ratio));
    }
    // The percentage is drawn only on horizontal gauges.
    if (textVisible_ && horizontal) {
        painter.setPen(textColor_);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(pct) + QLatin1Char('%'));
    }
}

void Gauge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::EnabledChange) invalidate();
    QWidget::changeEvent(event);
}
