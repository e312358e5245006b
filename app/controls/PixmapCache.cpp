/*
 * Returns the stored pixmap unless it was invalidated or the size or pixel ratio changed;
 * otherwise it redraws through the callback onto a transparent, antialiased pixmap scaled by the
 * ratio.
 */
#include "app/controls/PixmapCache.h"

#include <QPainter>
#include <QWidget>

const QPixmap& PixmapCache::Get(const QWidget* widget, QSize size, const Draw& draw) {
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    if (valid_ && size == size_ && qFuzzyCompare(ratio, ratio_)) return pixmap_;
    size_ = size;
    ratio_ = ratio;
    valid_ = true;
    // An empty size gives a null pixmap that still counts as valid, so draw is not called.
    if (size.isEmpty()) {
        pixmap_ = QPixmap();
        return pixmap_;
    }
    pixmap_ = QPixmap(size * ratio);
    pixmap_.setDevicePixelRatio(ratio);
    pixmap_.fill(Qt::transparent);
    QPainter painter(&pixmap_);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, size);
    return pixmap_;
}
