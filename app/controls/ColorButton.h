#pragma once
// A button showing a colour swatch, for choosing display colours. A click asks the colour
// chooser (by default Qt's colour dialog; tests put in their own) and, when a colour came back,
// sets it and emits colorChanged.

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

#include "app/controls/AccessibleControl.h"

class ColorButton : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor frameColor READ frameColor WRITE setFrameColor)

public:
    // Returns the chosen colour, or nothing when the user cancelled.
    using Chooser =
        std::function<std::optional<QColor>(const QColor& current, QWidget* parent, const QString& title)>;

    explicit ColorButton(QWidget* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor frameColor() const { return frameColor_; }
    void setFrameColor(const QColor& color);

    // Replaces the chooser of every colour button; an empty function restores the dialog.
    // Returns the previous one.
    static Chooser SetChooser(Chooser chooser);

    QSize sizeHint() const override;

    // AccessibleControl
    QAccessible::Role AccessibleRole() const override { return QAccessible::Button; }
    QString AccessibleCaption() const override { return text(); }
    QString AccessiblePlainName() const override { return QStringLiteral("Colour"); }
    QString AccessibleValueText() const override { return color_.name(); }
    bool HasAccessiblePress() const override { return true; }
    void AccessiblePress() override { animateClick(); }

signals:
    void colorChanged(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void choose();

    QColor color_{Qt::black};
    QColor frameColor_{0x9a, 0x9d, 0xa2};
};
