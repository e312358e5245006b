/*
 * Turns a click into a colour choice. The constructor connects clicked to choose, which asks the
 * chooser shared by all buttons and passes any colour it returns to setColor. setColor is the only
 * place the colour changes, so the repaint, the accessibility value notice and colorChanged follow
 * only a real change.
 */
#include "app/controls/ColorButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "app/controls/ControlAccessibility.h"

namespace {

// Function-local static, built on first use and shared by every button; it stays empty, which
// means the dialog, until SetChooser stores a function.
ColorButton::Chooser& CurrentChooser() {
    static ColorButton::Chooser chooser;
    return chooser;
}

std::optional<QColor> DialogChooser(const QColor& current, QWidget* parent, const QString& title) {
    const QColor chosen = QColorDialog::getColor(current, parent, title);
    // QColorDialog returns an invalid colour on cancel; returning nullopt then leaves the button's
    // colour alone.
    if (!chosen.isValid()) return std::nullopt;
    return chosen;
}

} // namespace

ColorButton::ColorButton(QWidget* parent) : QAbstractButton(parent) {
    ControlAccessibility::Install();
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, &ColorButton::choose);
}

ColorButton::Chooser ColorButton::SetChooser(Chooser chooser) {
    Chooser previous = CurrentChooser();
    CurrentChooser() = std::move(chooser);
    return previous;
}

void ColorButton::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    ControlAccessibility::NotifyValueChanged(this, color_.name());
    emit colorChanged(color_);
}

void ColorButton::setFrameColor(const QColor& color) {
    frameColor_ = color, update();
}

void ColorButton::choose() {
    // This is a copy, so it stays valid even if the chooser replaces itself through SetChooser
    // while it runs.
    const Chooser chooser = CurrentChooser() ? CurrentChooser() : Chooser(DialogChooser);
    // Example: with no text and the tooltip "Grid", the title is "Grid"; with neither, it is
    // "Colour".
    const QString title =
        text().isEmpty() ? (toolTip().isEmpty() ? QStringLiteral("Colour") : toolTip()) : text();
    if (const std::optional<QColor> chosen = chooser(color_, this, title)) setColor(*chosen);
}

QSize ColorButton::sizeHint() const {
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 10;
    return QSize(30 + textWidth, std::max(22, fontMetrics().height() + 8));
}

void ColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int swatchSize = height() - 6;
    // With text, the swatch is a square of height minus 6 (22 px high gives 16 by 16); without
    // text it spans the width. While pressed it shifts down one pixel.
    const QRectF swatch(3 + (isDown() ? 0.5 : 0), 3 + (isDown() ? 1 : 0),
                        text().isEmpty() ? width() - 6 : swatchSize, swatchSize);
    painter.setPen(QPen(isEnabled() ? frameColor_ : frameColor_.darker(160), hasFocus() ? 2 : 1));
    painter.setBrush(isEnabled() ? color_ : color_.darker(160));
    painter.drawRoundedRect(swatch, 2, 2);
    if (!text().isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(swatch.right() + 6, 0, width() - swatch.right() - 6, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    }
}
