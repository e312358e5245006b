#pragma once
// Text in LED style on a dark display window, as the preset name and the equalizer's on/off
// caption are shown: either a dot matrix of LEDs (unlit dots faintly visible) or the widget's
// font drawn in LED colour with a soft glow. Reports its text to assistive technologies as a
// label; when clickable it also offers the press action and emits clicked().

#include <QColor>
#include <QWidget>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class LedLabel : public QWidget, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QColor ledColor READ ledColor WRITE setLedColor)
    Q_PROPERTY(QColor dimColor READ dimColor WRITE setDimColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment)
    Q_PROPERTY(LedStyle ledStyle READ ledStyle WRITE setLedStyle)
    Q_PROPERTY(int dotRows READ dotRows WRITE setDotRows)
    Q_PROPERTY(bool clickable READ isClickable WRITE setClickable)

public:
    enum LedStyle { DotMatrix, Glow };
    Q_ENUM(LedStyle)

    explicit LedLabel(QWidget* parent = nullptr);
    explicit LedLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    QColor ledColor() const { return ledColor_; }
    void setLedColor(const QColor& color);
    QColor dimColor() const { return dimColor_; }
    void setDimColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);
    LedStyle ledStyle() const { return style_; }
    void setLedStyle(LedStyle style);
    int dotRows() const { return dotRows_; }
    void setDotRows(int rows);
    bool isClickable() const { return clickable_; }
    void setClickable(bool clickable);

    QSize sizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::StaticText; }
    QString AccessibleCaption() const override { return text_; }
    QString AccessiblePlainName() const override { return QStringLiteral("Display"); }
    QString AccessibleValueText() const override { return text_; }
    bool HasAccessiblePress() const override { return clickable_; }
    void AccessiblePress() override { emit clicked(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void invalidate();

    QString text_;
    QColor ledColor_{0xff, 0xb0, 0x20};
    QColor dimColor_{0x3a, 0x26, 0x08};
    QColor backgroundColor_{0x0b, 0x0b, 0x0a};
    Qt::Alignment alignment_ = Qt::AlignCenter;
    LedStyle style_ = DotMatrix;
    int dotRows_ = 9;
    bool clickable_ = false;
    PixmapCache cache_;
};
