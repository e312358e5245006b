/*
 * Keeps one integer position inside 0..positions-1 and routes every input through setPosition:
 * mouse clicks via positionAt, keys, wheel notches and accessibility requests. setPosition is the
 * single change point that repaints, informs assistive technology and emits positionChanged.
 * Painting and hit testing share the geometry from trackRect and stopPoint, so the lever is drawn
 * where a click would select it. The style background and the track are drawn into cache_;
 * anything that alters them calls invalidate, while lever and label colours need only update.
 */
#include "app/controls/ControlSwitch.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWheelEvent>

#include "app/controls/ControlAccessibility.h"

ControlSwitch::ControlSwitch(QWidget* parent) : QWidget(parent) {
    ControlAccessibility::Install();
    setFocusPolicy(Qt::StrongFocus);
}

void ControlSwitch::invalidate() {
    cache_.Invalidate();
    update();
}

void ControlSwitch::setPosition(int position) {
    // Clamping first means out-of-range requests from keys or accessibility land on the nearest
    // end; for example, -1 becomes 0.
    position = std::clamp(position, 0, positions_ - 1);
    if (position == position_) return;
    position_ = position;
    update();
    ControlAccessibility::NotifyValueChanged(this, position_);
    emit positionChanged(position_);
}

void ControlSwitch::setPositions(int count) {
    // A count below two becomes two. The position is then re-clamped, so shrinking from 5
    // positions to 3 while at 4 moves it to 2 and emits.
    positions_ = std::max(2, count);
    invalidate();
    setPosition(position_);
}

void ControlSwitch::setLabels(const QStringList& labels) {
    labels_ = labels;
    // Labels can only raise the position count, never lower it.
    if (labels.size() > positions_) positions_ = int(labels.size());
    invalidate();
}

void ControlSwitch::setOrientation(Qt::Orientation orientation) {
    orientation_ = orientation;
    invalidate();
    updateGeometry();
}

void ControlSwitch::setTrackColor(const QColor& color) {
    trackColor_ = color, invalidate();
}
void ControlSwitch::setLeverColor(const QColor& color) {
    leverColor_ = color, update();
}
void ControlSwitch::setLabelColor(const QColor& color) {
    labelColor_ = color, update();
}
void ControlSwitch::setActiveLabelColor(const QColor& color) {
    activeLabelColor_ = color, update();
}

QString ControlSwitch::AccessibleValueText() const {
    // An empty or missing label falls back to the number: with labels {"Off", "", "High"},
    // position 1 reads "1".
    if (position_ < labels_.size() && !labels_[position_].isEmpty()) return labels_[position_];
    return QString::number(position_);
}

void ControlSwitch::AddAccessibleState(QAccessible::State& state) const {
    if (positions_ == 2) {
        state.checkable = true;
        state.checked = position_ == 1;
    }
}

void ControlSwitch::SetAccessibleValue(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Rounds to the nearest position, so 1.6 gives 2; a value that does not convert to a number is
    // ignored.
    if (ok) setPosition(int(std::lround(v)));
}

QSize ControlSwitch::sizeHint() const {
    int labelWidth = 0;
    for (const QString& label : labels_)
        labelWidth = std::max(labelWidth, fontMetrics().horizontalAdvance(label));
    // Each stop gets one line of text plus 4 px. With a 16 px font, a vertical three-position
    // switch asks for 3 × 20 + 6 = 66 px of height.
    const int step = fontMetrics().height() + 4;
    if (orientation_ == Qt::Vertical)
        return QSize(22 + (labelWidth ? labelWidth + 8 : 0), positions_ * step + 6);
    return QSize(positions_ * std::max(step * 2, labelWidth + 8), 22 + (labelWidth ? step : 0));
}

QRectF ControlSwitch::trackRect() const {
    const bool hasLabels = !labels_.isEmpty();
    if (orientation_ == Qt::Vertical) return QRectF(3, 3, 14, height() - 6);
    // When horizontal with labels, the track sits 17 px up from the bottom so the labels fit above
    // it; otherwise it is centred.
    return QRectF(3, hasLabels ? height() - 17 : (height() - 14) / 2.0, width() - 6, 14);
}

QPointF ControlSwitch::stopPoint(int index) const {
    const QRectF t = trackRect();
    // The first and last lever centres sit half a lever in from the track's ends. Example:
    // vertical, with a 94 px track from y = 3 and 3 positions, the lever is 14 px and the stops
    // are at 10, 50 and 90.
    const qreal fraction = positions_ > 1 ? qreal(index) / (positions_ - 1) : 0;
    if (orientation_ == Qt::Vertical) {
        const qreal lever = std::min<qreal>(t.height() / positions_, 14);
        return QPointF(t.center().x(), t.top() + lever / 2 + fraction * (t.height() - lever));
    }
    const qreal lever = std::min<qreal>(t.width() / positions_, 18);
    return QPointF(t.left() + lever / 2 + fraction * (t.width() - lever), t.center().y());
}

int ControlSwitch::positionAt(const QPoint& point) const {
    int best = 0;
    qreal bestDistance = 1e9;
    // Finds the nearest stop along the track's axis only; on a tie, the lower index wins because
    // the comparison is strict.
    for (int i = 0; i < positions_; ++i) {
        const QPointF s = stopPoint(i);
        const qreal d =
            orientation_ == Qt::Vertical ? std::abs(point.y() - s.y()) : std::abs(point.x() - s.x());
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

void ControlSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The style background and the track go through cache_, which invalidate clears. The labels
    // and the lever below depend on the position and are drawn on every paint.
    const QPixmap& back = cache_.Get(this, size(), [this](QPainter& p, QSize) {
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        const QRectF t = trackRect();
        p.setPen(QPen(QColor(0, 0, 0, 200), 1));
        p.setBrush(trackColor_);
        p.drawRoundedRect(t, 3, 3);
        p.setPen(QColor(255, 255, 255, 40));
        p.drawLine(t.bottomLeft() + QPointF(2, 0.5), t.bottomRight() + QPointF(-2, 0.5));
    });
    painter.drawPixmap(0, 0, back);
    painter.setRenderHint(QPainter::Antialiasing);
    // Labels beside the track, the chosen one lit.
    painter.setFont(font());
    const QRectF t = trackRect();
    for (int i = 0; i < positions_ && i < labels_.size(); ++i) {
        const QPointF s = stopPoint(i);
        painter.setPen(i == position_ ? activeLabelColor_ : labelColor_);
        const int h = fontMetrics().height();
        if (orientation_ == Qt::Vertical)
            painter.drawText(QRectF(t.right() + 6, s.y() - h / 2.0, width() - t.right() - 6, h),
                             Qt::AlignLeft | Qt::AlignVCenter, labels_[i]);
        else {
            // Centred over its stop, but kept inside the widget at the ends.
            const qreal w = fontMetrics().horizontalAdvance(labels_[i]) + 4;
            // max(0, …) keeps the upper bound from falling below the lower when a label is wider
            // than the widget, which std::clamp requires.
            const qreal x = std::clamp(s.x() - w / 2, 0.0, std::max(0.0, width() - w));
            painter.drawText(QRectF(x, 0, w, t.top() - 1), Qt::AlignHCenter | Qt::AlignBottom, labels_[i]);
        }
    }
    // The lever.
    const QPointF c = stopPoint(position_);
    // The lever size matches the one stopPoint uses, so the lever's centre lands on its stop.
    const QSizeF lever = orientation_ == Qt::Vertical
                             ? QSizeF(t.width() + 2, std::min<qreal>(t.height() / positions_, 14))
                             : QSizeF(std::min<qreal>(t.width() / positions_, 18), t.height() + 2);
    const QRectF l(c.x() - lever.width() / 2, c.y() - lever.height() / 2, lever.width(), lever.height());
    QLinearGradient shade(l.topLeft(), orientation_ == Qt::Vertical ? l.bottomLeft() : l.topRight());
    const QColor lc = isEnabled() ? leverColor_ : leverColor_.darker(150);
    shade.setColorAt(0, lc.lighter(130));
    shade.setColorAt(1, lc.darker(160));
    painter.setPen(QPen(QColor(0, 0, 0, 200), 1));
    painter.setBrush(shade);
    painter.drawRoundedRect(l, 2, 2);
    if (hasFocus()) {
        painter.setPen(QPen(activeLabelColor_, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void ControlSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const int target = positionAt(event->position().toPoint());
    // A two-position switch toggles wherever it is clicked, as a toggle switch does.
    setPosition(positions_ == 2 && target == position_ ? 1 - position_ : target);
}

void ControlSwitch::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        setPosition(position_ - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        setPosition(position_ + 1);
        break;
    case Qt::Key_Home:
        setPosition(0);
        break;
    case Qt::Key_End:
        setPosition(positions_ - 1);
        break;
    case Qt::Key_Space:
        // Space cycles through the positions, wrapping from the last back to 0.
        setPosition(position_ + 1 < positions_ ? position_ + 1 : 0);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
}

void ControlSwitch::wheelEvent(QWheelEvent* event) {
    // Deltas add up, so a high-resolution wheel sending less than 120 at a time steps once per
    // full notch. Scrolling up moves toward position 0.
    wheelAccumulator_ += event->angleDelta().y();
    while (wheelAccumulator_ >= 120)
        wheelAccumulator_ -= 120, setPosition(position_ - 1);
    while (wheelAccumulator_ <= -120)
        wheelAccumulator_ += 120, setPosition(position_ + 1);
    // The event is accepted even when nothing moved, so the wheel does not scroll a parent.
    event->accept();
}

void ControlSwitch::changeEvent(QEvent* event) {
    // The cached background is drawn with the style and the widget's state, so either change drops
    // it.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::EnabledChange) invalidate();
    QWidget::changeEvent(event);
}
