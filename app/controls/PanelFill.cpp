/*
 * Draws the panel background into a PixmapCache and copies only the exposed part of it to the
 * screen on each paint. Every setter stores its value and calls invalidate, which drops the cached
 * pixmap and schedules a repaint, so the next paintEvent redraws the whole picture at the current
 * size. Style and palette changes drop the cache the same way. Layers go down in order: solid or
 * vertical gradient fill, optional grain, the style's widget primitive, the bevel, then the corner
 * screws.
 */
#include "app/controls/PanelFill.h"

#include <QEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyle>
#include <QStyleOption>

#include "app/controls/ControlAccessibility.h"

PanelFill::PanelFill(QWidget* parent) : QWidget(parent) {
    ControlAccessibility::Install();
    // Each fill style paints the whole rectangle, so Qt is told it need not erase behind the
    // widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PanelFill::invalidate() {
    cache_.Invalidate();
    update();
}

void PanelFill::setFillStyle(FillStyle style) {
    fillStyle_ = style, invalidate();
}
void PanelFill::setStartColor(const QColor& color) {
    startColor_ = color, invalidate();
}
void PanelFill::setEndColor(const QColor& color) {
    endColor_ = color, invalidate();
}
void PanelFill::setBevel(int width) {
    // Widths outside 0..8 are clamped, e.g. 12 becomes 8 and -3 becomes 0.
    bevel_ = std::clamp(width, 0, 8), invalidate();
}
void PanelFill::setScrews(bool show) {
    screws_ = show, invalidate();
}

void PanelFill::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPixmap& pixmap = cache_.Get(this, size(), [this](QPainter& p, QSize s) {
        const QRect r(QPoint(0, 0), s);
        if (fillStyle_ == Solid) {
            p.fillRect(r, startColor_);
        } else {
            QLinearGradient light(0, 0, 0, s.height());
            light.setColorAt(0, startColor_);
            light.setColorAt(1, endColor_);
            p.fillRect(r, light);
        }
        if (fillStyle_ == BrushedMetal) {
            // Fine horizontal grain: thin lines of slightly lighter and darker metal, from a fixed
            // seed so the panel looks the same at every start and every resize.
            QRandomGenerator grain(0x5eed);
            p.setRenderHint(QPainter::Antialiasing, false);
            for (int y = 0; y < s.height(); ++y) {
                // shade falls in -12..11 and alpha in 10..23, and the pen's alpha is alpha scaled
                // by |shade|/12: shade 6 with alpha 20 gives white at alpha 10, and shade 0 gives
                // an invisible line.
                const int shade = int(grain.bounded(24)) - 12;
                const int alpha = 10 + int(grain.bounded(14));
                p.setPen(shade >= 0 ? QColor(255, 255, 255, alpha * shade / 12)
                                    : QColor(0, 0, 0, alpha * -shade / 12));
                // A line starts within the left third and stops up to a quarter of the width short
                // of the right edge; std::max keeps each bound positive, as bounded requires, on
                // panels only a few pixels wide.
                const int x0 = int(grain.bounded(std::max(1, s.width() / 3)));
                p.drawLine(x0, y, s.width() - int(grain.bounded(std::max(1, s.width() / 4))), y);
            }
            p.setRenderHint(QPainter::Antialiasing);
        }
        QStyleOption option;
        option.initFrom(this);
        // Drawn after the fill, so a style sheet background or border set for this widget paints
        // over it.
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        if (bevel_ > 0) {
            for (int i = 0; i < bevel_; ++i) {
                // Ring i is inset i pixels, with light top and left edges and dark bottom and
                // right edges, each fainter than the ring outside it: i = 0 gives alpha 55 and
                // 140, i = 1 gives 45 and 120.
                p.setPen(QColor(255, 255, 255, 55 - i * 10));
                p.drawLine(i, i, s.width() - 1 - i, i);
                p.drawLine(i, i, i, s.height() - 1 - i);
                p.setPen(QColor(0, 0, 0, 140 - i * 20));
                p.drawLine(i, s.height() - 1 - i, s.width() - 1 - i, s.height() - 1 - i);
                p.drawLine(s.width() - 1 - i, i, s.width() - 1 - i, s.height() - 1 - i);
            }
        }
        if (screws_ && s.width() > 40 && s.height() > 40) {
            const qreal d = 7;
            for (const QPointF c : {QPointF(8, 8), QPointF(s.width() - 8, 8), QPointF(8, s.height() - 8),
                                    QPointF(s.width() - 8, s.height() - 8)}) {
                QRadialGradient head(c - QPointF(1.5, 1.5), d);
                head.setColorAt(0, startColor_.lighter(220));
                head.setColorAt(1, endColor_.darker(150));
                p.setPen(QPen(QColor(0, 0, 0, 180), 0.8));
                p.setBrush(head);
                p.drawEllipse(c, d / 2, d / 2);
                p.setPen(QPen(QColor(0, 0, 0, 160), 1));
                p.drawLine(c + QPointF(-2.2, 1.2), c + QPointF(2.2, -1.2));
            }
        }
    });
    // The source rectangle is in device pixels: at a ratio of 2, an exposed 20x20 rect at (10,10)
    // is taken from a 40x40 area at (20,20) in the pixmap.
    painter.drawPixmap(event->rect(), pixmap,
                       QRectF(QPointF(event->rect().topLeft()) * pixmap.devicePixelRatio(),
                              QSizeF(event->rect().size()) * pixmap.devicePixelRatio()));
}

void PanelFill::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) invalidate();
    QWidget::changeEvent(event);
}
