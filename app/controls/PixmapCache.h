#pragma once
// One cached drawing of a control part, made at the screen's device pixel ratio so it stays
// sharp on HiDPI screens. The cache is rebuilt when the widget's size or pixel ratio changes
// or when the control drops it (a colour changed, the style changed).

#include <QPixmap>
#include <QSize>

#include <functional>

class QPainter;
class QWidget;

class PixmapCache {
public:
    // Draws with logical coordinates (0,0)-(size); the painter is already scaled.
    using Draw = std::function<void(QPainter& painter, QSize size)>;

    // The cached pixmap for `size` on `widget`'s screen, drawn by `draw` when stale.
    const QPixmap& Get(const QWidget* widget, QSize size, const Draw& draw);
    void Invalidate() { valid_ = false; }
    bool IsValid() const { return valid_; }

private:
    QPixmap pixmap_;
    QSize size_;
    qreal ratio_ = 0;
    bool valid_ = false;
};
