#pragma once
// The background of a group of controls: brushed dark metal (fine horizontal grain under a soft
// vertical light), a plain gradient or a flat colour, with an optional bevel and screw heads in
// the corners, as the front plate of a rack unit. Other controls are its children; it draws
// only itself, from one cached pixmap.

#include <QColor>
#include <QWidget>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class PanelFill : public QWidget, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(FillStyle fillStyle READ fillStyle WRITE setFillStyle)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor)
    Q_PROPERTY(int bevel READ bevel WRITE setBevel)
    Q_PROPERTY(bool screws READ screws WRITE setScrews)

public:
    enum FillStyle { BrushedMetal, Gradient, Solid };
    Q_ENUM(FillStyle)

    explicit PanelFill(QWidget* parent = nullptr);

    FillStyle fillStyle() const { return fillStyle_; }
    void setFillStyle(FillStyle style);
    QColor startColor() const { return startColor_; }
    void setStartColor(const QColor& color);
    QColor endColor() const { return endColor_; }
    void setEndColor(const QColor& color);
    // Width of the raised edge in pixels; 0 for none.
    int bevel() const { return bevel_; }
    void setBevel(int width);
    bool screws() const { return screws_; }
    void setScrews(bool show);

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::Pane; }
    QString AccessiblePlainName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void invalidate();

    FillStyle fillStyle_ = BrushedMetal;
    QColor startColor_{0x3a, 0x3c, 0x40};
    QColor endColor_{0x1e, 0x1f, 0x22};
    int bevel_ = 1;
    bool screws_ = false;
    PixmapCache cache_;
};
