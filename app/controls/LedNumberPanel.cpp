/*
 * Renders the seven-segment number panel in the same way as the LED label: setters store a
 * property and invalidate the cached face. paintEvent draws the background, the style primitive, a
 * one-pixel dark border, an optional caption line and LedPainter's digits through the pixmap
 * cache. setValue only formats a number and goes through setText, so both share the unchanged-text
 * check and the accessibility notification.
 */
#include "app/controls/LedNumberPanel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/controls/ControlAccessibility.h"
#include "app/controls/LedPainter.h"

LedNumberPanel::LedNumberPanel(QWidget* parent) : QWidget(parent) {
    ControlAccessibility::Install();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedNumberPanel::invalidate() {
    cache_.Invalidate();
    update();
}

void LedNumberPanel::setValue(double value, int decimals) {
    // Fixed-point formatting: 440 with 1 decimal gives "440.0".
    setText(QString::number(value, 'f', decimals));
}

void LedNumberPanel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    invalidate();
    ControlAccessibility::NotifyTextChanged(this);
}

void LedNumberPanel::setDigits(int digits) {
    // Clamped to 1..32, so DrawSevenSegment always gets at least one cell.
    digits_ = std::clamp(digits, 1, 32), invalidate();
}
void LedNumberPanel::setCaption(const QString& caption) {
    caption_ = caption, invalidate();
}
void LedNumberPanel::setLedColor(const QColor& color) {
    ledColor_ = color, invalidate();
}
void LedNumberPanel::setDimColor(const QColor& color) {
    dimColor_ = color, invalidate();
}
void LedNumberPanel::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    invalidate();
}
void LedNumberPanel::setCaptionColor(const QColor& color) {
    captionColor_ = color, invalidate();
}

QString LedNumberPanel::AccessibleCaption() const {
    // A panel is read as what it shows; the caption says what that is.
    return caption_.isEmpty() ? text_ : caption_ + QLatin1Char(' ') + text_;
}

QSize LedNumberPanel::sizeHint() const {
    // 16 pixels per digit plus a margin, and 12 pixels taller with a caption: 4 digits give 74 ×
    // 30, or 74 × 42 with a caption.
    return QSize(digits_ * 16 + 10, caption_.isEmpty() ? 30 : 42);
}

void LedNumberPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& pixmap = cache_.Get(this, size(), [this](QPainter& p, QSize s) {
        const QRect r(QPoint(0, 0), s);
        p.fillRect(r, backgroundColor_);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        p.setPen(QColor(0, 0, 0, 170));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
        QRectF digitsRect = QRectF(r).adjusted(5, 4, -5, -4);
        if (!caption_.isEmpty()) {
            QFont small = font();
            // The caption size follows the panel, a fifth of its height but never under 8 pixels,
            // and the digits rectangle then starts just below the caption.
            small.setPixelSize(std::max(8, s.height() / 5));
            p.setFont(small);
            p.setPen(captionColor_);
            const int h = QFontMetrics(small).height();
            p.drawText(QRectF(digitsRect.left(), digitsRect.top(), digitsRect.width(), h),
                       Qt::AlignLeft | Qt::AlignVCenter, caption_);
            digitsRect.setTop(digitsRect.top() + h + 1);
        }
        const QColor on = isEnabled() ? ledColor_ : ledColor_.darker(220);
        LedPainter::DrawSevenSegment(p, digitsRect, text_, on, dimColor_, digits_);
    });
    painter.drawPixmap(0, 0, pixmap);
}

void LedNumberPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::EnabledChange)
        invalidate();
    QWidget::changeEvent(event);
}
