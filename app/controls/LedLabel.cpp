/*
 * Renders the LED label. Every setter that changes the look stores its value and calls
 * invalidate(), which clears the cached face and schedules a repaint. paintEvent draws the
 * background, the style primitive, a bevel and then either LedPainter's dot matrix or glowing font
 * text, all through the pixmap cache. A left-button release inside the widget emits clicked() when
 * the label is clickable.
 */
#include "app/controls/LedLabel.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/controls/ControlAccessibility.h"
#include "app/controls/LedPainter.h"

LedLabel::LedLabel(QWidget* parent) : QWidget(parent) {
    ControlAccessibility::Install();
    // The face covers every pixel, so Qt need not paint what lies behind it; a translucent
    // background colour turns this off.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LedLabel::LedLabel(const QString& text, QWidget* parent) : LedLabel(parent) {
    text_ = text;
}

void LedLabel::invalidate() {
    cache_.Invalidate();
    update();
}

void LedLabel::setText(const QString& text) {
    // Equal text returns early, so there is no repaint and no accessibility notification.
    if (text == text_) return;
    text_ = text;
    invalidate();
    ControlAccessibility::NotifyTextChanged(this);
}

void LedLabel::setLedColor(const QColor& color) {
    ledColor_ = color, invalidate();
}
void LedLabel::setDimColor(const QColor& color) {
    dimColor_ = color, invalidate();
}
void LedLabel::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    invalidate();
}
void LedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment, invalidate();
}
void LedLabel::setLedStyle(LedStyle style) {
    style_ = style, invalidate();
}
void LedLabel::setDotRows(int rows) {
    dotRows_ = std::clamp(rows, 5, 32), invalidate();
}
void LedLabel::setClickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize LedLabel::sizeHint() const {
    const int h = std::max(18, fontMetrics().height() + 8);
    // Estimates about two thirds of the row count plus one dot columns per character; e.g. 3
    // characters at 9 rows give 3 × 7 = 21 columns, and with h = 24 the width is 21 × 24 / 9 + 8 =
    // 64.
    const int columns = std::max<int>(8, text_.size() * (dotRows_ * 2 / 3 + 1));
    return style_ == DotMatrix ? QSize(columns * h / dotRows_ + 8, h)
                               : QSize(fontMetrics().horizontalAdvance(text_) + 12, h);
}

void LedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& pixmap = cache_.Get(this, size(), [this](QPainter& p, QSize s) {
        const QRect r(QPoint(0, 0), s);
        p.fillRect(r, backgroundColor_);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        // A display window: dark glass with a thin inner bevel.
        p.setPen(QColor(0, 0, 0, 160));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(QColor(255, 255, 255, 40));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        const QRectF inner = QRectF(r).adjusted(4, 3, -4, -3);
        const QColor on = isEnabled() ? ledColor_ : ledColor_.darker(200);
        if (style_ == DotMatrix) {
            LedPainter::DrawDotMatrix(p, inner, text_, on, dimColor_, alignment_, dotRows_);
        } else {
            p.setFont(font());
            QColor glow = on;
            glow.setAlpha(60);
            p.setPen(glow);
            // Four copies offset by one pixel at low alpha form the glow, and the full-colour text
            // drawn last sits on top of them.
            for (const QPoint& d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
                p.drawText(inner.translated(d), int(alignment_), text_);
            p.setPen(on);
            p.drawText(inner, int(alignment_), text_);
        }
    });
    painter.drawPixmap(0, 0, pixmap);
}

void LedLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (clickable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LedLabel::changeEvent(QEvent* event) {
    // The glow style draws with the font, the enabled state darkens the LEDs, and a style change
    // alters the primitive drawn, so each of these needs a fresh face.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::EnabledChange)
        invalidate();
    QWidget::changeEvent(event);
}
