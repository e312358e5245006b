#pragma once
// The LED look shared by the LED label, the LED spin box and the number panel: text as a dot
// matrix of lit and unlit LEDs, and numbers as seven-segment digits with their unlit segments
// faintly visible, as on a hardware display.

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

class LedPainter {
public:
    // Text as dots: each glyph is rendered at a small pixel size and every pixel becomes one
    // LED. `rows` is the dot-matrix height of a line (7 to 16 make sense).
    static void DrawDotMatrix(QPainter& painter, const QRectF& rect, const QString& text, const QColor& on,
                              const QColor& off, Qt::Alignment alignment, int rows = 9);

    // Digits, '-', ' ', '.', ':' and a few letters as seven segments; `cells` digit cells are
    // drawn (right-aligned text), unlit segments in `off`.
    static void DrawSevenSegment(QPainter& painter, const QRectF& rect, const QString& text, const QColor& on,
                                 const QColor& off, int cells);

    // The segment mask (bits a..g = 0..6) of a character; 0 for characters it cannot show.
    static int SegmentsOf(QChar c);
};
