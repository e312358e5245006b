/*
 * Draws the two LED looks onto a caller's painter, saving and restoring it around its own
 * settings. DrawDotMatrix renders text with an unantialiased font into a grayscale image, one
 * pixel per LED, and draws a round dot for each pixel, lit where the pixel is bright.
 * DrawSevenSegment parses text into cells via SegmentsOf, right-aligns them in a fixed number of
 * cells and draws each one with DrawDigit's slanted segments and decimal point.
 */
#include "app/controls/LedPainter.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

void LedPainter::DrawDotMatrix(QPainter& painter, const QRectF& rect, const QString& text, const QColor& on,
                               const QColor& off, Qt::Alignment alignment, int rows) {
    if (rect.isEmpty() || rows <= 0) return;
    // Render the text into a tiny monochrome image: one pixel per LED.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(rows + 1);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    const int textWidth = std::max(1, metrics.horizontalAdvance(text));
    const qreal pitch = rect.height() / rows;
    // Each LED is one pitch wide and one pitch tall; e.g. an 18 by 100 rect at 9 rows gives a
    // pitch of 2 and 50 columns.
    const int columns = std::max(1, int(rect.width() / pitch));
    // The image is wide enough for the whole text, but only the first `columns` pixels of a line
    // are drawn, so text that does not fit loses its right end.
    const int imageWidth = std::max(columns, textWidth);
    QImage image(imageWidth, rows, QImage::Format_Grayscale8);
    image.fill(0);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::white);
        int x = 0;
        // Alignment applies only when the text fits; e.g. 30 pixels of text centred in 50 columns
        // starts at x = 10.
        if (textWidth < columns) {
            if (alignment & Qt::AlignRight)
                x = columns - textWidth;
            else if (alignment & Qt::AlignHCenter)
                x = (columns - textWidth) / 2;
        }
        p.drawText(QRect(x, 0, textWidth, rows), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    const qreal dot = pitch * 0.78;
    const qreal left = rect.left() + (rect.width() - columns * pitch) / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int y = 0; y < rows; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < columns; ++x) {
            const bool lit = line[x] > 100;
            painter.setBrush(lit ? on : off);
            painter.drawEllipse(QRectF(left + x * pitch + (pitch - dot) / 2,
                                       rect.top() + y * pitch + (pitch - dot) / 2, dot, dot));
        }
    }
    painter.restore();
}

int LedPainter::SegmentsOf(QChar c) {
    // Bits: a top, b upper right, c lower right, d bottom, e lower left, f upper left, g middle.
    switch (c.toUpper().unicode()) {
    case '0':
    case 'O':
        return 0b0111111;
    case '1':
        return 0b0000110;
    case '2':
        return 0b1011011;
    case '3':
        return 0b1001111;
    case '4':
        return 0b1100110;
    case '5':
    case 'S':
        return 0b1101101;
    case '6':
        return 0b1111101;
    case '7':
        return 0b0000111;
    case '8':
        return 0b1111111;
    case '9':
        return 0b1101111;
    case '-':
        return 0b1000000;
    case 'A':
        return 0b1110111;
    case 'B':
        return 0b1111100;
    case 'C':
        return 0b0111001;
    case 'D':
        return 0b1011110;
    case 'E':
        return 0b1111001;
    case 'F':
        return 0b1110001;
    case 'H':
        return 0b1110110;
    case 'L':
        return 0b0111000;
    case 'N':
        return 0b1010100;
    case 'P':
        return 0b1110011;
    case 'R':
        return 0b1010000;
    case 'U':
        return 0b0111110;
    default:
        return 0;
    }
}

namespace {

void DrawDigit(QPainter& painter, const QRectF& cell, int mask, bool point, const QColor& on,
               const QColor& off) {
    const qreal w = cell.width() * 0.72, h = cell.height() * 0.86;
    const qreal t = std::max<qreal>(1.0, std::min(w, h) * 0.16); // segment thickness
    const qreal x0 = cell.left() + cell.width() * 0.12 + h * 0.04, y0 = cell.top() + cell.height() * 0.07;
    const qreal skew = h * 0.08; // the slant of a real LED digit
    // Maps digit coordinates into the cell, shifting x by the full skew at the top (y = 0) and by
    // none at the bottom (y = h), which slants the digit to the right.
    auto at = [&](qreal x, qreal y) { return QPointF(x0 + x + skew * (1 - y / h), y0 + y); };
    auto segment = [&](QPointF a, QPointF b, bool lit) {
        QPainterPath path;
        const QPointF d = b - a;
        const qreal len = std::hypot(d.x(), d.y());
        if (len <= 0) return;
        const QPointF u = d / len, n(-u.y(), u.x());
        const qreal half = t / 2;
        // Each segment is a hexagon along a..b, full thickness in the middle and tapering to a
        // point just inside each end.
        path.moveTo(a + u * half * 0.3);
        path.lineTo(a + u * half + n * half);
        path.lineTo(b - u * half + n * half);
        path.lineTo(b - u * half * 0.3);
        path.lineTo(b - u * half - n * half);
        path.lineTo(a + u * half - n * half);
        path.closeSubpath();
        painter.fillPath(path, lit ? on : off);
    };
    const qreal m = h / 2;
    segment(at(0, 0), at(w, 0), mask & 1);  // a
    segment(at(w, 0), at(w, m), mask & 2);  // b
    segment(at(w, m), at(w, h), mask & 4);  // c
    segment(at(0, h), at(w, h), mask & 8);  // d
    segment(at(0, m), at(0, h), mask & 16); // e
    segment(at(0, 0), at(0, m), mask & 32); // f
    segment(at(0, m), at(w, m), mask & 64); // g
    const QPointF dp = at(w + t * 1.2, h);
    painter.setPen(Qt::NoPen);
    painter.setBrush(point ? on : off);
    painter.drawEllipse(dp, t * 0.6, t * 0.6);
}

} // namespace

void LedPainter::DrawSevenSegment(QPainter& painter, const QRectF& rect, const QString& text,
                                  const QColor& on, const QColor& off, int cells) {
    if (rect.isEmpty() || cells <= 0) return;
    // Split into cells: a '.' joins the cell before it, ':' takes no cell of its own.
    struct Cell {
        int mask = 0;
        bool point = false;
    };
    std::vector<Cell> parsed;
    for (QChar c : text) {
        // A '.' or ',' lights the previous cell's point; a leading one, or a second in a row,
        // falls through to a blank cell because SegmentsOf maps it to 0.
        if ((c == '.' || c == ',') && !parsed.empty() && !parsed.back().point) {
            parsed.back().point = true;
            continue;
        }
        if (c == ':') continue;
        parsed.push_back({SegmentsOf(c), false});
    }
    // Text longer than the cells keeps its rightmost cells; e.g. "12345" in 4 cells shows "2345".
    if (int(parsed.size()) > cells) parsed.erase(parsed.begin(), parsed.end() - cells);
    // Short text is padded with unlit cells on the left: "12.5" in 4 cells parses to 1, 2 with its
    // point, and 5, so one blank cell leads.
    const int blank = cells - int(parsed.size());
    // Cells are at most 0.62 of the height wide, and the row is anchored to the right edge.
    const qreal cellWidth = std::min(rect.width() / cells, rect.height() * 0.62);
    const qreal left = rect.right() - cellWidth * cells;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < cells; ++i) {
        const Cell cell = i < blank ? Cell{} : parsed[i - blank];
        DrawDigit(painter, QRectF(left + i * cellWidth, rect.top(), cellWidth, rect.height()), cell.mask,
                  cell.point, on, off);
    }
    painter.restore();
}
