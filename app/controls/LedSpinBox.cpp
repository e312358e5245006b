/*
 * Draws a QSpinBox as LED digits with painted keys and leaves all input handling to QSpinBox. The
 * line edit is shrunk to zero size after every resize and show, and each change of its text
 * repaints. paintEvent reads the editor's text, strips the prefix and suffix and hands the rest to
 * DrawSevenSegment. The keys are painted in the style's up and down sub-control rectangles.
 */
#include "app/controls/LedSpinBox.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

#include "app/controls/ControlAccessibility.h"
#include "app/controls/LedPainter.h"

LedSpinBox::LedSpinBox(QWidget* parent) : QSpinBox(parent) {
    ControlAccessibility::Install();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFrame(false);
    // Typing shows in the digits; every change of the editor's text repaints them.
    connect(lineEdit(), &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QSpinBox::valueChanged, this,
            [this](int v) { ControlAccessibility::NotifyValueChanged(this, v); });
}

void LedSpinBox::setLedColor(const QColor& color) {
    ledColor_ = color, update();
}
void LedSpinBox::setDimColor(const QColor& color) {
    dimColor_ = color, update();
}
void LedSpinBox::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    update();
}
void LedSpinBox::setButtonColor(const QColor& color) {
    buttonColor_ = color, update();
}
void LedSpinBox::setDigits(int digits) {
    digits_ = std::max(0, digits);
    // The size hints depend on the cell count, so the layout must ask for them again.
    updateGeometry();
    update();
}

int LedSpinBox::cellCount() const {
    if (digits_ > 0) return digits_;
    // With no fixed count, this is the wider of the range's end texts plus prefix and suffix; e.g.
    // -100..999 with suffix " Hz" gives 4 + 3 = 7 cells.
    const int wide = std::max(textFromValue(minimum()).size(), textFromValue(maximum()).size());
    return int(wide + prefix().size() + suffix().size());
}

QSize LedSpinBox::sizeHint() const {
    // E.g. 7 cells give a hint of 128 × 28.
    return QSize(cellCount() * 14 + 30, 28);
}
QSize LedSpinBox::minimumSizeHint() const {
    return QSize(cellCount() * 8 + 20, 18);
}

void LedSpinBox::hideEditor() {
    // The editor keeps focus and input but takes no room: the digits are drawn by us.
    lineEdit()->setGeometry(QRect(0, 0, 0, 0));
}

void LedSpinBox::resizeEvent(QResizeEvent* event) {
    QSpinBox::resizeEvent(event);
    // The base handler can place the editor again, so it is shrunk after the base handler runs.
    hideEditor();
}

void LedSpinBox::showEvent(QShowEvent* event) {
    QSpinBox::showEvent(event);
    hideEditor();
}

void LedSpinBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor_);
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
    const QRect down = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, this);
    // The digits end where the leftmost key begins; if the style returns no key rectangles, the
    // digits get the full width.
    const int keysLeft = std::min(up.isValid() ? up.left() : width(), down.isValid() ? down.left() : width());
    const QRectF digitsRect = QRectF(0, 0, keysLeft, height()).adjusted(3, 3, -3, -3);
    painter.setPen(QColor(0, 0, 0, 170));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const QColor on = isEnabled() ? ledColor_ : ledColor_.darker(220);
    // Takes the editor text without prefix and suffix. The chop is capped at what remains after
    // the prefix, so e.g. "4" typed with suffix " Hz" yields an empty string rather than a chop
    // past its start.
    const QString shown =
        lineEdit()
            ->text()
            .mid(prefix().size())
            .chopped(std::min<qsizetype>(
                suffix().size(), std::max<qsizetype>(0, lineEdit()->text().size() - prefix().size())));
    LedPainter::DrawSevenSegment(painter, digitsRect, shown, on, dimColor_, cellCount());

    // The two keys: small metal buttons with a triangle each.
    auto key = [&](const QRect& r, bool isUp, bool enabled) {
        if (!r.isValid()) return;
        const QRectF k = QRectF(r).adjusted(1, 1, -1, -1);
        QLinearGradient shade(k.topLeft(), k.bottomLeft());
        shade.setColorAt(0, buttonColor_.lighter(140));
        shade.setColorAt(1, buttonColor_.darker(140));
        painter.setPen(QColor(0, 0, 0, 180));
        painter.setBrush(shade);
        painter.drawRoundedRect(k, 2, 2);
        QPainterPath arrow;
        const QPointF c = k.center();
        const qreal a = std::min(k.width(), k.height()) * 0.28;
        if (isUp) {
            arrow.moveTo(c.x() - a, c.y() + a / 2);
            arrow.lineTo(c.x() + a, c.y() + a / 2);
            arrow.lineTo(c.x(), c.y() - a / 2);
        } else {
            arrow.moveTo(c.x() - a, c.y() - a / 2);
            arrow.lineTo(c.x() + a, c.y() - a / 2);
            arrow.lineTo(c.x(), c.y() + a / 2);
        }
        arrow.closeSubpath();
        painter.fillPath(arrow, enabled ? QColor(0x10, 0x10, 0x10) : QColor(0x10, 0x10, 0x10, 90));
    };
    // An arrow dims when its step is unavailable, as at a bound without wrapping.
    key(up, true, isEnabled() && (stepEnabled() & StepUpEnabled));
    key(down, false, isEnabled() && (stepEnabled() & StepDownEnabled));
    if (hasFocus()) {
        painter.setPen(QPen(ledColor_, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(digitsRect).adjusted(-1, -1, 1, 1));
    }
}

void LedSpinBox::SetAccessibleValue(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Rounds to the nearest integer and ignores a value that does not convert; QSpinBox::setValue
    // then clamps to the range.
    if (ok) setValue(int(std::lround(v)));
}
