/*
 * Paints and runs the hardware-style push button. Every constructor goes through the parent-only
 * one, which sets strong focus and a pointing cursor. The colour, glyph and LED setters store
 * their value and call invalidate, which clears both face caches (up_ and down_) and schedules a
 * repaint. paintEvent chooses a cache by looksPressed and has it paint the key, LED and glyph,
 * then draws the caption and focus ring live on top. Changes to the glyph, the shown-pressed flag
 * and a clicked check state are reported through ControlAccessibility.
 */
#include "app/controls/BitmapButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>

#include "app/controls/ControlAccessibility.h"

BitmapButton::BitmapButton(QWidget* parent) : QAbstractButton(parent) {
    ControlAccessibility::Install();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// A glyph button lights its LED by default. A NoGlyph button built this way keeps the LED off, as
// the parent-only constructor leaves it.
BitmapButton::BitmapButton(Glyph glyph, QWidget* parent) : BitmapButton(parent) {
    glyph_ = glyph;
    showLed_ = glyph != NoGlyph;
}

BitmapButton::BitmapButton(const QString& text, QWidget* parent) : BitmapButton(parent) {
    setText(text);
}

// Both caches are cleared because every setter changes how the up look and the down look are
// painted. The repaint then builds only the one that looksPressed picks.
void BitmapButton::invalidate() {
    up_.Invalidate();
    down_.Invalidate();
    update();
}

// The glyph feeds AccessiblePlainName through GlyphName, so the accessible name may change and is
// announced as a text change. The LED setting is left as it was, unlike in the glyph constructor.
void BitmapButton::setGlyph(Glyph glyph) {
    glyph_ = glyph;
    invalidate();
    ControlAccessibility::NotifyTextChanged(this);
}

// Returns early on no change, so no repaint or accessibility event fires. update() is enough here,
// not invalidate(): looksPressed simply selects the other cache. The State passed flags which
// property changed (pressed), not its new value.
void BitmapButton::setShownPressed(bool pressed) {
    if (pressed == shownPressed_) return;
    shownPressed_ = pressed;
    update();
    QAccessible::State changed;
    changed.pressed = true;
    ControlAccessibility::NotifyStateChanged(this, changed);
}

// The comma operator runs the assignment and then invalidate(), as two statements would.
void BitmapButton::setShowLed(bool show) {
    showLed_ = show, invalidate();
}
void BitmapButton::setFaceColor(const QColor& color) {
    faceColor_ = color, invalidate();
}
void BitmapButton::setGlyphColor(const QColor& color) {
    glyphColor_ = color, invalidate();
}
void BitmapButton::setTextColor(const QColor& color) {
    textColor_ = color, invalidate();
}
void BitmapButton::setLedColor(const QColor& color) {
    ledColor_ = color, invalidate();
}
// A fully opaque colour (alpha 255) lets Qt skip erasing behind the widget, because the face
// lambda then fills every pixel. Any translucency turns that off so the parent shows through.
void BitmapButton::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    invalidate();
}

// For example, a checkable button that is checked looks pressed even with the mouse up and
// shownPressed_ false.
bool BitmapButton::looksPressed() const {
    return isDown() || shownPressed_ || (isCheckable() && isChecked());
}

// NoGlyph, and any value outside the enum, falls out of the switch to the generic "Button".
QString BitmapButton::GlyphName(Glyph glyph) {
    switch (glyph) {
    case Play:
        return QStringLiteral("Play");
    case Pause:
        return QStringLiteral("Pause");
    case Stop:
        return QStringLiteral("Stop");
    case Record:
        return QStringLiteral("Record");
    case Eject:
        return QStringLiteral("Eject");
    case Loop:
        return QStringLiteral("Loop");
    case Previous:
        return QStringLiteral("Previous");
    case Next:
        return QStringLiteral("Next");
    case Rewind:
        return QStringLiteral("Rewind");
    case Forward:
        return QStringLiteral("Forward");
    case Power:
        return QStringLiteral("Power");
    case NoGlyph:
        break;
    }
    return QStringLiteral("Button");
}

QString BitmapButton::AccessiblePlainName() const {
    return GlyphName(glyph_);
}

// Only sets flags, never clears them, so the caller's state is added to rather than replaced.
void BitmapButton::AddAccessibleState(QAccessible::State& state) const {
    if (looksPressed()) state.pressed = true;
    if (isCheckable()) {
        state.checkable = true;
        state.checked = isChecked();
    }
}

// Runs when the checked state is set, including from code. A repaint is needed because a checked
// checkable button looks pressed; the pressed and unpressed faces are separate caches, so nothing
// is invalidated.
void BitmapButton::checkStateSet() {
    QAbstractButton::checkStateSet();
    update();
}

// Announces the checked flag after Qt has toggled the state, which covers clicks on a checkable
// button.
void BitmapButton::nextCheckState() {
    QAbstractButton::nextCheckState();
    QAccessible::State changed;
    changed.checked = true;
    ControlAccessibility::NotifyStateChanged(this, changed);
}

// Width is the text advance plus 16 px padding, 30 px for a glyph and 8 px for an LED, with a
// minimum of 36. For example, a glyph and LED with no text give max(36, 0+30+8) = 38. Height is
// the font height plus 12, at least 26.
QSize BitmapButton::sizeHint() const {
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 16;
    const int glyphWidth = glyph_ == NoGlyph ? 0 : 30;
    return QSize(std::max(36, textWidth + glyphWidth + (showLed_ ? 8 : 0)),
                 std::max(26, fontMetrics().height() + 12));
}

// Draws into the square g of side s, centred in box, so glyphs keep their proportions in any box
// shape. All coordinates are fractions of s. Filled shapes collect in one path that is drawn at
// the end; Loop and Power stroke arcs and return early, and NoGlyph draws nothing.
void BitmapButton::drawGlyph(QPainter& p, const QRectF& box, const QColor& color) const {
    const qreal s = std::min(box.width(), box.height());
    const QRectF g(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    QPainterPath path;
    // Adds a closed triangle spanning x0 to x1 over the full height of g. It points right (tip at
    // x1) or left (tip at x0).
    auto triangle = [&](qreal x0, qreal x1, bool right) {
        if (right) {
            path.moveTo(x0, g.top());
            path.lineTo(x1, g.center().y());
            path.lineTo(x0, g.bottom());
        } else {
            path.moveTo(x1, g.top());
            path.lineTo(x0, g.center().y());
            path.lineTo(x1, g.bottom());
        }
        path.closeSubpath();
    };
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (glyph_) {
    case Play:
        triangle(g.left() + s * 0.15, g.right() - s * 0.05, true);
        break;
    case Pause:
        path.addRect(g.left() + s * 0.15, g.top(), s * 0.25, s);
        path.addRect(g.right() - s * 0.4, g.top(), s * 0.25, s);
        break;
    case Stop:
        path.addRect(g.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        break;
    case Record:
        // Record keeps its own red whatever colour is passed, so the disabled darkening does not
        // reach it.
        p.setBrush(QColor(0xe0, 0x30, 0x28));
        path.addEllipse(g.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        break;
    case Eject:
        path.moveTo(g.left(), g.top() + s * 0.6);
        path.lineTo(g.center().x(), g.top());
        path.lineTo(g.right(), g.top() + s * 0.6);
        path.closeSubpath();
        path.addRect(g.left(), g.top() + s * 0.75, s, s * 0.2);
        break;
    case Loop: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, std::max<qreal>(1.5, s * 0.12)));
        // Qt arc angles are in sixteenths of a degree: the arc starts at 30° and sweeps 300°,
        // leaving a 60° gap on the right where the arrowhead is filled.
        p.drawArc(g.adjusted(s * 0.08, s * 0.15, -s * 0.08, -s * 0.15), 30 * 16, 300 * 16);
        QPainterPath head;
        head.moveTo(g.right(), g.top() + s * 0.25);
        head.lineTo(g.right() - s * 0.3, g.top() + s * 0.2);
        head.lineTo(g.right() - s * 0.1, g.top() + s * 0.5);
        head.closeSubpath();
        p.fillPath(head, color);
        return;
    }
    case Previous:
        path.addRect(g.left(), g.top(), s * 0.15, s);
        triangle(g.left() + s * 0.15, g.right(), false);
        break;
    case Next:
        triangle(g.left(), g.right() - s * 0.15, true);
        path.addRect(g.right() - s * 0.15, g.top(), s * 0.15, s);
        break;
    case Rewind:
        triangle(g.left(), g.center().x(), false);
        triangle(g.center().x(), g.right(), false);
        break;
    case Forward:
        triangle(g.left(), g.center().x(), true);
        triangle(g.center().x(), g.right(), true);
        break;
    case Power: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, std::max<qreal>(1.5, s * 0.12), Qt::SolidLine, Qt::RoundCap));
        // Starts at 120° and sweeps 300°, ending at 60°, which leaves the gap at the top (60° to
        // 120°) for the vertical stroke drawn next.
        p.drawArc(g.adjusted(s * 0.1, s * 0.15, -s * 0.1, -s * 0.05), 120 * 16, 300 * 16);
        p.drawLine(QPointF(g.center().x(), g.top()), QPointF(g.center().x(), g.center().y()));
        return;
    }
    case NoGlyph:
        return;
    }
    // Winding fill makes overlapping or touching subpaths, such as the paired triangles of Rewind
    // and Forward, fill as one shape.
    path.setFillRule(Qt::WindingFill);
    p.drawPath(path);
}

// Insets the key 1.5 px so its 1 px outline sits on pixel centres. While pressed, the key shifts
// 0.5 px right and 1 px down so it looks sunk.
QRectF BitmapButton::keyRect(bool pressed) const {
    return QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5).translated(pressed ? 0.5 : 0, pressed ? 1 : 0);
}

// The LED diameter is 18% of the key height, clamped to 3 to 6 px. For example, a 26 px tall
// widget gives a 23 px key and a 4.14 px LED.
QRectF BitmapButton::ledRect(const QRectF& key) const {
    const qreal d = std::clamp(key.height() * 0.18, 3.0, 6.0);
    return QRectF(key.left() + 5, key.top() + 4, d, d);
}

// The glyph box starts after the LED when the LED is shown. With a caption, it narrows to a square
// no wider than a third of the key, leaving the rest for the text.
QRectF BitmapButton::glyphBox(const QRectF& key) const {
    QRectF box = key.adjusted(5, 4, -5, -4);
    if (showLed_) box.setLeft(ledRect(key).right() + 2);
    if (!text().isEmpty()) box.setWidth(std::min(box.height(), box.width() / 3));
    return box;
}

void BitmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pressed = looksPressed();
    PixmapCache& cache = pressed ? down_ : up_;
    // The lambda captures pressed, so each cache is painted with the look it stands for.
    const QPixmap& face = cache.Get(this, size(), [this, pressed](QPainter& p, QSize s) {
        const QRectF r = QRectF(QPointF(0, 0), s);
        if (backgroundColor_.alpha() > 0) p.fillRect(r, backgroundColor_);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        // The key: a bevelled metal cap, sunk and darker while pressed.
        const QRectF key = keyRect(pressed);
        QLinearGradient shade(key.topLeft(), key.bottomLeft());
        const QColor face = isEnabled() ? faceColor_ : faceColor_.darker(130);
        shade.setColorAt(0, pressed ? face.darker(150) : face.lighter(150));
        shade.setColorAt(0.5, pressed ? face.darker(120) : face);
        shade.setColorAt(1, pressed ? face.darker(110) : face.darker(160));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1));
        p.setBrush(shade);
        p.drawRoundedRect(key, 3, 3);
        p.setPen(QPen(QColor(255, 255, 255, pressed ? 20 : 60), 1));
        p.drawLine(key.topLeft() + QPointF(3, 1), key.topRight() + QPointF(-3, 1));
        if (showLed_) {
            p.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
            p.setBrush(pressed ? ledColor_ : ledColor_.darker(400));
            p.drawEllipse(ledRect(key));
        }
        if (glyph_ != NoGlyph) {
            const QRectF box = glyphBox(key);
            // The glyph takes 62% of the smaller side of its box, centred in it.
            const qreal g = std::min(box.width(), box.height()) * 0.62;
            drawGlyph(p, QRectF(box.center().x() - g / 2, box.center().y() - g / 2, g, g),
                      isEnabled() ? glyphColor_ : glyphColor_.darker(200));
        }
    });
    painter.drawPixmap(0, 0, face);
    // The caption is drawn live: QAbstractButton::setText has no hook to drop a cache.
    if (!text().isEmpty()) {
        const QRectF key = keyRect(pressed);
        QRectF content = key.adjusted(5, 4, -5, -4);
        // The text starts after the glyph box, otherwise after the LED, otherwise it fills the
        // inset key. TextShowMnemonic underlines the & shortcut letter.
        if (glyph_ != NoGlyph)
            content.setLeft(glyphBox(key).right() + 2);
        else if (showLed_)
            content.setLeft(ledRect(key).right() + 2);
        painter.setPen(isEnabled() ? textColor_ : textColor_.darker(200));
        painter.drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
    // The focus ring is drawn live in the LED colour, so it is never part of either cached face.
    if (hasFocus()) {
        painter.setPen(QPen(ledColor_, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 2, 2);
    }
}

// The style primitive and the darkened disabled colours are painted into the cached faces, so
// style and enabled changes must clear them.
void BitmapButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::EnabledChange)
        invalidate();
    QAbstractButton::changeEvent(event);
}
