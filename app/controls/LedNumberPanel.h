#pragma once
// A seven-segment LED panel for numbers and short mode words ("EQ ON" reads as far as seven
// segments can show it): a readout for frequencies, decibels, times and modes. It shows either
// a number (setValue) or a text (setText); assistive technologies read what it shows.

#include <QColor>
#include <QWidget>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class LedNumberPanel : public QWidget, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(int digits READ digits WRITE setDigits)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QColor ledColor READ ledColor WRITE setLedColor)
    Q_PROPERTY(QColor dimColor READ dimColor WRITE setDimColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor captionColor READ captionColor WRITE setCaptionColor)

public:
    explicit LedNumberPanel(QWidget* parent = nullptr);

    // Shows `value` with `decimals` digits after the point.
    void setValue(double value, int decimals = 0);
    QString text() const { return text_; }
    void setText(const QString& text);
    int digits() const { return digits_; }
    void setDigits(int digits);
    // A small caption printed above the digits ("Hz", "MODE"); empty for none.
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    QColor ledColor() const { return ledColor_; }
    void setLedColor(const QColor& color);
    QColor dimColor() const { return dimColor_; }
    void setDimColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor captionColor() const { return captionColor_; }
    void setCaptionColor(const QColor& color);

    QSize sizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::StaticText; }
    QString AccessibleCaption() const override;
    QString AccessiblePlainName() const override { return QStringLiteral("Display"); }
    QString AccessibleValueText() const override { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void invalidate();

    QString text_;
    QString caption_;
    int digits_ = 4;
    QColor ledColor_{0x40, 0xff, 0x60};
    QColor dimColor_{0x0c, 0x2a, 0x12};
    QColor backgroundColor_{0x08, 0x0a, 0x08};
    QColor captionColor_{0x9a, 0x9d, 0xa2};
    PixmapCache cache_;
};
