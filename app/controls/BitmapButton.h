#pragma once
// A hardware-style push button: a metal key with a glyph (the transport symbols) and/or a
// caption, and a small LED that lights while the button is shown pressed. A QAbstractButton, so
// clicked/toggled, checkable, shortcuts and auto-repeat are Qt's own.
//
// Transport buttons keep their "pressed" look independently of the mouse: `setShownPressed(true)`
// shows the key held down (the play key after play was started) without making it checkable.
// A checked checkable button looks pressed too.

#include <QAbstractButton>
#include <QColor>

#include "app/controls/AccessibleControl.h"
#include "app/controls/PixmapCache.h"

class BitmapButton : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(Glyph glyph READ glyph WRITE setGlyph)
    Q_PROPERTY(bool shownPressed READ isShownPressed WRITE setShownPressed)
    Q_PROPERTY(bool showLed READ showLed WRITE setShowLed)
    Q_PROPERTY(QColor faceColor READ faceColor WRITE setFaceColor)
    Q_PROPERTY(QColor glyphColor READ glyphColor WRITE setGlyphColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QColor ledColor READ ledColor WRITE setLedColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)

public:
    enum Glyph { NoGlyph, Play, Pause, Stop, Record, Eject, Loop, Previous, Next, Rewind, Forward, Power };
    Q_ENUM(Glyph)

    explicit BitmapButton(QWidget* parent = nullptr);
    explicit BitmapButton(Glyph glyph, QWidget* parent = nullptr);
    explicit BitmapButton(const QString& text, QWidget* parent = nullptr);

    Glyph glyph() const { return glyph_; }
    void setGlyph(Glyph glyph);
    bool isShownPressed() const { return shownPressed_; }
    void setShownPressed(bool pressed);
    // Whether the LED is drawn; on by default for glyph buttons.
    bool showLed() const { return showLed_; }
    void setShowLed(bool show);
    QColor faceColor() const { return faceColor_; }
    void setFaceColor(const QColor& color);
    QColor glyphColor() const { return glyphColor_; }
    void setGlyphColor(const QColor& color);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color);
    QColor ledColor() const { return ledColor_; }
    void setLedColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);

    // Whether the key is drawn held down (mouse down, shown pressed, or checked).
    bool looksPressed() const;
    // The plain word for a glyph: "Play", "Eject".
    static QString GlyphName(Glyph glyph);

    QSize sizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override {
        return isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }
    QString AccessibleCaption() const override { return text(); }
    QString AccessiblePlainName() const override;
    void AddAccessibleState(QAccessible::State& state) const override;
    bool HasAccessiblePress() const override { return true; }
    void AccessiblePress() override { animateClick(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void invalidate();
    void drawGlyph(QPainter& painter, const QRectF& box, const QColor& color) const;
    QRectF keyRect(bool pressed) const;
    QRectF ledRect(const QRectF& key) const;
    QRectF glyphBox(const QRectF& key) const;

    Glyph glyph_ = NoGlyph;
    bool shownPressed_ = false;
    bool showLed_ = false;
    QColor faceColor_{0x4a, 0x4d, 0x52};
    QColor glyphColor_{0xe8, 0xe8, 0xe8};
    QColor textColor_{0xe0, 0xe0, 0xe0};
    QColor ledColor_{0x30, 0xff, 0x50};
    QColor backgroundColor_{Qt::transparent};
    PixmapCache up_;
    PixmapCache down_;
};
