/*
 * Draws a scale beside a level meter: short ticks spread evenly along the bar, longer ticks at the
 * two zone limits, and optional labels. TickPosition places each tick and TickLabel gives its
 * text; paintEvent uses both. Every setter clamps its value where needed and asks for a repaint.
 */
#include "dsp/displays/MMLevelScale.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dsp/displays/DisplaySupport.h"

TMMLevelScale::TMMLevelScale(QWidget* parent) : QWidget(parent) {
    resize(200, 24);
    setFont(QFont("Small Fonts", 7));
}

void TMMLevelScale::SetScaleTicks(int value) {
    scaleTicks_ = std::max(value, 2);
    update();
}

void TMMLevelScale::SetPoint1(int value) {
    point1_ = std::clamp(value, 1, 100);
    update();
}

void TMMLevelScale::SetPoint2(int value) {
    point2_ = std::clamp(value, 1, 100);
    update();
}

void TMMLevelScale::SetSensitivy(int value) {
    sensitivy_ = std::clamp(value, -90, -9);
    update();
}

void TMMLevelScale::SetLogAmp(bool value) {
    logAmp_ = value;
    update();
}

void TMMLevelScale::SetKind(TMMLevelKind value) {
    if (value == kind_) return;
    kind_ = value;
    if ((value == lkVertical && width() > height()) || (value == lkHorizontal && height() > width()))
        resize(height(), width());
    update();
}

void TMMLevelScale::SetDirection(TMMLevelDirection value) {
    direction_ = value;
    update();
}

void TMMLevelScale::SetScale(bool value) {
    scale_ = value;
    update();
}

void TMMLevelScale::SetScalePos(TMMScalePos value) {
    scalePos_ = value;
    update();
}

// The ticks span the whole bar: with 8 ticks, index 7 lies at 1.0, and reversed puts it at 0.0.
double TMMLevelScale::TickPosition(int index) const {
    const double fraction = static_cast<double>(index) / (scaleTicks_ - 1);
    return direction_ == dirReversed ? 1.0 - fraction : fraction;
}

// In decibels, level 0 shows Sensitivy and 1 shows 0 dB. With 8 ticks and -35, index 4 gives level
// 4/7, so -35 + 20 = -15. Linear gives 57 for the same tick.
QString TMMLevelScale::TickLabel(int index) const {
    // A symmetric meter shows half its position on each side of the middle.
    double level = static_cast<double>(index) / (scaleTicks_ - 1);
    if (direction_ == dirSymetric) level = std::abs(2 * level - 1);
    if (logAmp_) return QString::number(static_cast<int>(std::lround(sensitivy_ - sensitivy_ * level)));
    return QString::number(static_cast<int>(std::lround(level * 100)));
}

void TMMLevelScale::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(ColorFromTColor(ScaleColor));
    const bool horizontal = kind_ == lkHorizontal;
    // One is taken off so the last tick falls on the last pixel.
    const int length = (horizontal ? width() : height()) - 1;
    const int across = horizontal ? height() : width();
    const QFontMetrics metrics(font());
    // A vertical scale puts position 0 at the bottom. Ticks go on the start edge, the end edge or
    // both, as ScalePos selects. The position in pixels is returned so a label can be centred on
    // it.
    auto drawTick = [&](double position, int size) {
        const int along =
            static_cast<int>(std::lround(horizontal ? position * length : (1.0 - position) * length));
        for (bool start : {true, false}) {
            if ((start && scalePos_ == spBelowOrRight) || (!start && scalePos_ == spAboveOrLeft)) continue;
            const int from = start ? 0 : across - size;
            if (horizontal)
                p.drawLine(along, from, along, from + size - 1);
            else
                p.drawLine(from, along, from + size - 1, along);
        }
        return along;
    };
    for (double point : {point1_ / 100.0, point2_ / 100.0})
        drawTick(direction_ == dirReversed ? 1.0 - point : point, across / 2);
    for (int i = 0; i < scaleTicks_; ++i) {
        const int along = drawTick(TickPosition(i), 3);
        if (!scale_) continue;
        const QString text = TickLabel(i);
        const int w = metrics.horizontalAdvance(text);
        QRect box = horizontal ? QRect(along - w / 2, 0, w, across)
                               : QRect(0, along - metrics.height() / 2, across, metrics.height());
        // Horizontal labels are kept inside the widget so the end labels are not cut off.
        if (horizontal) box.moveLeft(std::clamp(box.left(), 0, std::max(width() - w, 0)));
        p.drawText(box, Qt::AlignCenter, text);
    }
}
