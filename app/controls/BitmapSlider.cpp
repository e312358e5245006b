/*
 * Draws and drives the equalizer-style fader. Geometry comes from a chain: thumbAcross gives the
 * cap's width and thumbLength its length, span is the travel left over, and pixelOf and valueAt
 * convert between values and pixels, honouring orientation and invertedAppearance. paintEvent
 * draws a cached background of ticks and slot and a cached cap pixmap, then the focus frame live.
 * dragOffset_ doubles as the drag flag (-1 when idle). Setters, resizes, and range or orientation
 * changes clear both caches, and value changes are reported through ControlAccessibility.
 */
#include "app/controls/BitmapSlider.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/controls/ControlAccessibility.h"

BitmapSlider::BitmapSlider(QWidget* parent) : QAbstractSlider(parent) {
    init();
}

// init sets Vertical, so the requested orientation must be applied after it.
BitmapSlider::BitmapSlider(Qt::Orientation orientation, QWidget* parent) : QAbstractSlider(parent) {
    init();
    setOrientation(orientation);
}

// The defaults suit an equalizer band: -12 to 12, 1 per single step and 3 per page.
void BitmapSlider::init() {
    ControlAccessibility::Install();
    setOrientation(Qt::Vertical);
    setRange(-12, 12);
    setSingleStep(1);
    setPageStep(3);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BitmapSlider::invalidate() {
    background_.Invalidate();
    thumb_.Invalidate();
    update();
}

// An opaque colour lets Qt skip erasing behind the widget, since the background fill then covers
// every pixel; translucency turns that off.
void BitmapSlider::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    invalidate();
}
void BitmapSlider::setGrooveColor(const QColor& color) {
    grooveColor_ = color, invalidate();
}
void BitmapSlider::setTickColor(const QColor& color) {
    tickColor_ = color, invalidate();
}
void BitmapSlider::setThumbColor(const QColor& color) {
    thumbColor_ = color, invalidate();
}
void BitmapSlider::setThumbLineColor(const QColor& color) {
    thumbLineColor_ = color, invalidate();
}
void BitmapSlider::setCenterValue(int value) {
    centerValue_ = value, invalidate();
}
// Negative intervals become 0, which paintEvent treats as choosing an interval automatically.
void BitmapSlider::setTickInterval(int interval) {
    tickInterval_ = std::max(0, interval), invalidate();
}

QSize BitmapSlider::sizeHint() const {
    return orientation() == Qt::Vertical ? QSize(24, 160) : QSize(160, 24);
}

QSize BitmapSlider::minimumSizeHint() const {
    return orientation() == Qt::Vertical ? QSize(14, 48) : QSize(48, 14);
}

int BitmapSlider::thumbAcross() const {
    // A fader cap is about as wide as a finger tip, however wide the strip beside it is.
    const int across = orientation() == Qt::Vertical ? width() : height();
    // Never more than 34 px, so wide widgets still get a finger-sized cap.
    return std::min(across, 34);
}

// Three quarters of the cap width, kept between 8 px and a quarter of the slider's length (never
// below 8). For example, a 24x160 vertical slider gives 24*3/4 = 18, which lies within 8 to 40.
int BitmapSlider::thumbLength() const {
    const int along = orientation() == Qt::Vertical ? height() : width();
    return std::clamp(thumbAcross() * 3 / 4, 8, std::max(8, along / 4));
}

// Returns 0 when the widget is no longer than the cap. pixelOf then maps every value to 0 and
// valueAt returns minimum.
int BitmapSlider::span() const {
    const int along = orientation() == Qt::Vertical ? height() : width();
    return std::max(0, along - thumbLength());
}

// A vertical slider puts the maximum at the start unless invertedAppearance flips it; a horizontal
// one does the reverse. With -12 to 12 and a span of 142 (160-18), value 0 is fraction 0.5 and
// maps to 71, and value 12 maps to 0 at the top. An empty range gives 0.
int BitmapSlider::pixelOf(int v) const {
    // Offset of the cap's leading edge from the start of the widget, maximum at the top.
    const int range = maximum() - minimum();
    if (range <= 0) return 0;
    const double fraction = double(v - minimum()) / range;
    const bool maxAtStart = (orientation() == Qt::Vertical) != invertedAppearance();
    return int(std::lround((maxAtStart ? 1.0 - fraction : fraction) * span()));
}

// Inverse of pixelOf. The point is measured against the cap's centre, and positions past either
// end clamp to minimum or maximum. For example, y=80 on the slider above gives pos 71 and fraction
// 0.5, which maps to value 0.
int BitmapSlider::valueAt(const QPoint& point) const {
    const int pos = (orientation() == Qt::Vertical ? point.y() : point.x()) - thumbLength() / 2;
    const int range = maximum() - minimum();
    if (span() <= 0 || range <= 0) return minimum();
    double fraction = std::clamp(double(pos) / span(), 0.0, 1.0);
    const bool maxAtStart = (orientation() == Qt::Vertical) != invertedAppearance();
    if (maxAtStart) fraction = 1.0 - fraction;
    return minimum() + int(std::lround(fraction * range));
}

// The cap is centred across the widget, and its leading edge lies at pixelOf(value).
QRect BitmapSlider::thumbRect() const {
    const int p = pixelOf(value());
    const int across = thumbAcross();
    return orientation() == Qt::Vertical ? QRect((width() - across) / 2, p, across, thumbLength())
                                         : QRect(p, (height() - across) / 2, thumbLength(), across);
}

// The slot runs from half a cap length in from each end, grown 2 px at both ends, so it covers the
// path of the cap's centre. It is a seventh of the cross size, at least 3 px.
QRect BitmapSlider::slotRect() const {
    const int t = thumbLength() / 2;
    if (orientation() == Qt::Vertical) {
        const int w = std::max(3, width() / 7);
        return QRect((width() - w) / 2, t - 2, w, height() - 2 * t + 4);
    }
    const int h = std::max(3, height() / 7);
    return QRect(t - 2, (height() - h) / 2, width() - 2 * t + 4, h);
}

void BitmapSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize size = this->size();
    const QPixmap& back = background_.Get(this, size, [this](QPainter& p, QSize s) {
        p.fillRect(QRect(QPoint(0, 0), s), backgroundColor_);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        const bool vertical = orientation() == Qt::Vertical;
        // Ticks on both sides of the slot; the centre tick is long and bright.
        const int range = maximum() - minimum();
        // With no explicit interval the scale has about eight divisions. A range of 24 gives 3,
        // placing ticks at -12, -9 and so on up to 12; a range below 8 ticks every value.
        const int interval = tickInterval_ > 0 ? tickInterval_ : std::max(1, range / 8);
        const int across = vertical ? s.width() : s.height();
        const QRect slot = slotRect();
        p.setRenderHint(QPainter::Antialiasing, false);
        // The range > 0 test draws no ticks when minimum equals maximum.
        for (int v = minimum(); range > 0 && v <= maximum(); v += interval) {
            const bool centre = v == centerValue_;
            const int pos = pixelOf(v) + thumbLength() / 2;
            // The centre tick reaches half the cross size minus the slot width; other ticks are a
            // fifth of the cross size.
            const int len = centre ? across / 2 - slot.width() : across / 5;
            p.setPen(QPen(centre ? tickColor_.lighter(140) : tickColor_, centre ? 2 : 1));
            if (vertical) {
                p.drawLine(slot.left() - 3 - len, pos, slot.left() - 3, pos);
                p.drawLine(slot.right() + 3, pos, slot.right() + 3 + len, pos);
            } else {
                p.drawLine(pos, slot.top() - 3 - len, pos, slot.top() - 3);
                p.drawLine(pos, slot.bottom() + 3, pos, slot.bottom() + 3 + len);
            }
        }
        // Marks the centre when it lies off the tick grid and strictly inside the range, drawing a
        // bright line from each edge to the slot. For example, 0 to 10 with interval 3 and centre
        // 5 gives (5-0)%3 = 2.
        if (range > 0 && (centerValue_ - minimum()) % interval != 0 && centerValue_ > minimum() &&
            centerValue_ < maximum()) {
            const int pos = pixelOf(centerValue_) + thumbLength() / 2;
            p.setPen(QPen(tickColor_.lighter(140), 2));
            if (vertical) {
                p.drawLine(0, pos, slot.left() - 3, pos);
                p.drawLine(slot.right() + 3, pos, s.width(), pos);
            } else {
                p.drawLine(pos, 0, pos, slot.top() - 3);
                p.drawLine(pos, slot.bottom() + 3, pos, s.height());
            }
        }
        // The slot: a recessed dark channel with a light lower edge.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(backgroundColor_.darker(250), 1));
        p.setBrush(grooveColor_);
        p.drawRoundedRect(QRectF(slot).adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
        p.setPen(QPen(backgroundColor_.lighter(160), 1));
        if (vertical)
            p.drawLine(QPointF(slot.right() + 0.5, slot.top() + 1),
                       QPointF(slot.right() + 0.5, slot.bottom()));
        else
            p.drawLine(QPointF(slot.left() + 1, slot.bottom() + 0.5),
                       QPointF(slot.right(), slot.bottom() + 0.5));
    });
    painter.drawPixmap(0, 0, back);

    const QRect thumb = thumbRect();
    // The cap pixmap depends on its size and colours but not on the value, so the same pixmap is
    // just drawn at thumb.topLeft().
    const QPixmap& cap = thumb_.Get(this, thumb.size(), [this](QPainter& p, QSize s) {
        const bool vertical = orientation() == Qt::Vertical;
        const QRectF r = QRectF(QPointF(0, 0), s).adjusted(1, 1, -1, -1);
        // A brushed metal cap with ridges across it and a coloured index line in the middle.
        QLinearGradient shade(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
        shade.setColorAt(0.0, thumbColor_.lighter(135));
        shade.setColorAt(0.45, thumbColor_);
        shade.setColorAt(0.55, thumbColor_.darker(125));
        shade.setColorAt(1.0, thumbColor_.darker(170));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1));
        p.setBrush(shade);
        p.drawRoundedRect(r, 2, 2);
        p.setRenderHint(QPainter::Antialiasing, false);
        const int along = vertical ? s.height() : s.width();
        const int across = vertical ? s.width() : s.height();
        // Ridges fall every 3 px, skipping any within 3 px of the middle so the index line stands
        // clear.
        for (int i = 3; i < along - 3; i += 3) {
            if (std::abs(i - along / 2) < 3) continue;
            p.setPen(QColor(0, 0, 0, 70));
            if (vertical)
                p.drawLine(3, i, across - 4, i);
            else
                p.drawLine(i, 3, i, across - 4);
        }
        p.setPen(QPen(thumbLineColor_, 2));
        if (vertical)
            p.drawLine(2, along / 2, across - 3, along / 2);
        else
            p.drawLine(along / 2, 2, along / 2, across - 3);
    });
    painter.drawPixmap(thumb.topLeft(), cap);

    if (hasFocus()) {
        painter.setPen(QPen(thumbLineColor_, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// Other buttons and an empty range are ignored and go to the parent. A press on the cap records
// the grip point and starts a drag without changing the value.
void BitmapSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || maximum() == minimum()) {
        event->ignore();
        return;
    }
    event->accept();
    const QPoint pos = event->position().toPoint();
    const QRect thumb = thumbRect();
    if (thumb.contains(pos)) {
        // A value of 0 or more marks a drag in progress for the move and release handlers.
        dragOffset_ = orientation() == Qt::Vertical ? pos.y() - thumb.top() : pos.x() - thumb.left();
        setSliderDown(true);
        return;
    }
    // Outside the cap: a page toward the click, as a fader's slot does.
    const bool towardsMax = valueAt(pos) > value();
    triggerAction(towardsMax ? SliderPageStepAdd : SliderPageStepSub);
}

// Shifts the pointer so the grip point is read as the cap's centre. Gripping 2 px below the top of
// an 18 px cap shifts the point by 9-2 = 7, so the cap keeps its place under the pointer.
void BitmapSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ < 0) {
        event->ignore();
        return;
    }
    QPoint pos = event->position().toPoint();
    const int shift = thumbLength() / 2 - dragOffset_;
    pos += orientation() == Qt::Vertical ? QPoint(0, shift) : QPoint(shift, 0);
    int v = valueAt(pos);
    // The detent: within a few pixels of the centre the cap rests on it.
    if (centerValue_ >= minimum() && centerValue_ <= maximum()) {
        const int centrePixel = pixelOf(centerValue_) + thumbLength() / 2;
        const int along = orientation() == Qt::Vertical ? pos.y() : pos.x();
        // The snap zone is span/60 px, at least 2. A 142 px span gives 2 px and a 600 px span
        // gives 10 px.
        if (std::abs(along - centrePixel) <= std::max(2, span() / 60)) v = centerValue_;
    }
    setSliderPosition(v);
}

// Ends only a drag started by a left press; other releases pass through.
void BitmapSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (dragOffset_ < 0 || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragOffset_ = -1;
    setSliderDown(false);
}

void BitmapSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Clamped, so a centre outside the range picks the nearer end.
    setSliderPosition(std::clamp(centerValue_, minimum(), maximum()));
}

// A wheel notch reports 120 units. The accumulator adds up smaller high-resolution deltas, and
// each full 120 triggers one single step. The horizontal delta is used, negated, only when there
// is no vertical delta, and both the device's inverted flag and invertedControls flip the sign.
void BitmapSlider::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    int units = delta.y() != 0 ? delta.y() : -delta.x();
    if (event->inverted()) units = -units;
    if (invertedControls()) units = -units;
    wheelAccumulator_ += units;
    while (wheelAccumulator_ >= 120)
        wheelAccumulator_ -= 120, triggerAction(SliderSingleStepAdd);
    while (wheelAccumulator_ <= -120)
        wheelAccumulator_ += 120, triggerAction(SliderSingleStepSub);
    event->accept();
}

void BitmapSlider::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
        // Style, palette and enabled state affect what the cached pixmaps drew, so those changes
        // clear them.
        invalidate();
        break;
    default:
        break;
    }
    QAbstractSlider::changeEvent(event);
}

void BitmapSlider::resizeEvent(QResizeEvent* event) {
    // All geometry depends on the size, so both pixmaps must be rebuilt at the new size.
    QAbstractSlider::resizeEvent(event);
    invalidate();
}

void BitmapSlider::sliderChange(SliderChange change) {
    // Range and orientation move the ticks and the cap, so both caches are cleared; the base
    // sliderChange then schedules the repaint.
    if (change == SliderRangeChange || change == SliderOrientationChange) {
        background_.Invalidate();
        thumb_.Invalidate();
    }
    // Reports every value change with the new value.
    if (change == SliderValueChange) ControlAccessibility::NotifyValueChanged(this, value());
    QAbstractSlider::sliderChange(change);
}

// Accepts anything convertible to a number, rounds it and clamps it to the range; non-numeric
// input is ignored. For example, 3.6 becomes 4, and 40 becomes 12 on the default range.
void BitmapSlider::SetAccessibleValue(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok) return;
    setSliderPosition(std::clamp(int(std::lround(v)), minimum(), maximum()));
}
