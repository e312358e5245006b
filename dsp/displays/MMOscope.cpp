/*
 * Wraps an OscopeAnalysis behind a recursive mutex so a connector thread can feed it readings
 * while the main thread paints, handles the mouse and changes properties. RefreshDisplay passes
 * the bytes to the analysis and works out every drawn row at once. It then moves the analysis's
 * overflow and array flags into notifications and requests a repaint. paintEvent reads the same
 * state under the lock and draws either the point kinds or, in scroll mode, one min/max line per
 * column. A process-wide list of live oscilloscopes lets a reset of one scrolling display restart
 * the scroll of every other scrolling one.
 */
#include "dsp/displays/MMOscope.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

#include "stream/MMErrors.h"

namespace {
// Width reserved on each side for amplitude labels, and height reserved below for time labels.
// DrawingRect subtracts them, so a 194-pixel-wide widget with the amplitude scale keeps 194 - 64 =
// 130 columns.
constexpr int AmpScaleWidth = 32;
constexpr int TimeScaleHeight = 40;

// Every oscilloscope of the process (main thread), so a scrolling one that restarts its picture
// can restart the others.
std::vector<TMMOscope*>& allOscopes() {
    // Created with new and never deleted, so the list stays valid for a destructor that runs
    // during program exit.
    static auto* list = new std::vector<TMMOscope*>();
    return *list;
}
// Shared by all displays: while one restartOthers pass is walking the list, another call returns
// at once instead of starting a second pass.
bool restarting = false;
} // namespace

TMMOscope::TMMOscope(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole widget black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(194, 90);
    // Sizes the analysis to the default drawing area, so readings that arrive before any resize
    // event already have a point count.
    resizeAnalysis();
    // Registered for restartOthers; the destructor removes the entry again.
    allOscopes().push_back(this);
}

TMMOscope::~TMMOscope() {
    DetachFromConnectors();
    // Leaves the list, so no other display's reset touches this object once it is gone.
    std::erase(allOscopes(), this);
}

// --- properties ---

#define OSCOPE_GET(type, name, expr)                                                                         \
    type TMMOscope::name() const {                                                                           \
        std::lock_guard guard(lock_);                                                                        \
        return analysis_.expr;                                                                               \
    }
// Each setter changes the analysis under the lock and calls update() only after releasing it.
// Setters routed through the analysis's Set methods let it validate or derive values; plain field
// assignments are stored as given.
#define OSCOPE_SET(type, name, stmt)                                                                         \
    void TMMOscope::Set##name(type value) {                                                                  \
        {                                                                                                    \
            std::lock_guard guard(lock_);                                                                    \
            analysis_.stmt;                                                                                  \
        }                                                                                                    \
        update();                                                                                            \
    }
// The getters without a setter (Points, RefreshBytes, RefreshAdvance, ValueArray,
// ValueArrayFilled) derive from the analysis. ValueArray returns its vector by value while the
// guard is held, so the caller gets a copy made under the lock.
OSCOPE_GET(TMMOscopeKind, Kind, Kind)
OSCOPE_SET(TMMOscopeKind, Kind, Kind = value)
OSCOPE_GET(TMMBits, BitLength, BitLength())
OSCOPE_SET(TMMBits, BitLength, SetBitLength(value))
OSCOPE_GET(TMMMode, Mode, Mode())
OSCOPE_SET(TMMMode, Mode, SetMode(value))
OSCOPE_GET(TMMChannel, Channel, Channel())
OSCOPE_SET(TMMChannel, Channel, SetChannel(value))
OSCOPE_GET(int32_t, SampleRate, SampleRate())
OSCOPE_SET(int32_t, SampleRate, SetSampleRate(value))
OSCOPE_GET(int, Zoom, Zoom())
OSCOPE_SET(int, Zoom, SetZoom(value))
OSCOPE_GET(int, Steps, Steps())
OSCOPE_SET(int, Steps, SetSteps(value))
OSCOPE_GET(int, Gain, Gain())
OSCOPE_SET(int, Gain, SetGain(value))
OSCOPE_GET(TMMOscopeEffect, Effect, Effect)
OSCOPE_SET(TMMOscopeEffect, Effect, Effect = value)
OSCOPE_GET(bool, LowPass, LowPass)
OSCOPE_SET(bool, LowPass, LowPass = value)
OSCOPE_GET(bool, Scroll, Scroll())
OSCOPE_SET(bool, Scroll, SetScroll(value))
OSCOPE_GET(bool, Accelerate, Accelerate)
OSCOPE_SET(bool, Accelerate, Accelerate = value)
OSCOPE_GET(int32_t, FFTLength, FFTLength())
OSCOPE_SET(int32_t, FFTLength, SetFFTLength(value))
OSCOPE_GET(int, BarWidth, BarWidth())
OSCOPE_SET(int, BarWidth, SetBarWidth(value))
OSCOPE_GET(int, Points, Points())
OSCOPE_GET(int32_t, RefreshBytes, RefreshBytes())
OSCOPE_GET(int32_t, RefreshAdvance, RefreshAdvance())
OSCOPE_GET(std::vector<double>, ValueArray, ValueArray())
OSCOPE_GET(bool, ValueArrayFilled, ValueArrayFilled())
#undef OSCOPE_GET
#undef OSCOPE_SET

bool TMMOscope::Enabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

// enabled_ is a widget field, but RefreshDisplay and paintEvent read it under the same lock as the
// analysis.
void TMMOscope::SetEnabled(bool value) {
    {
        std::lock_guard guard(lock_);
        enabled_ = value;
    }
    update();
}

// A scale changes DrawingRect, so the analysis is resized to the new area. The same applies to the
// time scale.
void TMMOscope::SetDrawAmpScale(bool value) {
    drawAmpScale_ = value;
    resizeAnalysis();
}

void TMMOscope::SetDrawTimeScale(bool value) {
    drawTimeScale_ = value;
    resizeAnalysis();
}

// The callback runs with the lock held and sees one consistent state. RefreshDisplay waits until
// it returns, and because the mutex is recursive the callback may call this object's getters.
void TMMOscope::Inspect(const std::function<void(const OscopeAnalysis&)>& inspect) const {
    std::lock_guard guard(lock_);
    inspect(analysis_);
}

// --- the display interface ---

void TMMOscope::SetDisplayFormat(const WAVEFORMATEX* format) {
    // A null format is ignored and the current settings are kept.
    if (!format) return;
    // Anything PcmFormatSupported rejects, or more than two channels, throws before any setting
    // changes.
    if (!PcmFormatSupported(format) || format->nChannels > 2) throw EMMOscopeError(MMText::InvalidWaveFormat);
    {
        std::lock_guard guard(lock_);
        analysis_.SetSampleRate(static_cast<int32_t>(format->nSamplesPerSec));
        // Every accepted width other than 16 bits per sample maps to 8-bit.
        analysis_.SetBitLength(format->wBitsPerSample == 16 ? b16Bit : b8Bit);
        analysis_.SetMode(format->nChannels == 2 ? mStereo : mMono);
    }
    repaint_.Request();
}

void TMMOscope::RefreshDisplay(const uint8_t* data, int32_t bytes) {
    {
        std::lock_guard guard(lock_);
        // Readings are dropped while disabled, while hidden, or while the left-button readout is
        // held, so the readout's values describe a frozen picture.
        if (!enabled_ || !shown_.load() || readout_.load()) return;
        analysis_.Reading(data, bytes);
        // The rows are worked out now, so overflows and the value array do not wait for a paint.
        for (int i = 0; i < analysis_.ValidPoints(); i += analysis_.Steps())
            analysis_.Row(analysis_.PointData()[static_cast<size_t>(i)]);
        // takeFlags runs after Row and RecordValues, so it collects whatever flags this reading
        // raised.
        analysis_.RecordValues();
        takeFlags();
    }
    // Requested after the lock is released rather than painting from the reading thread.
    repaint_.Request();
}

// Each flag is cleared with exchange while lock_ is held. Its handler is passed to a notification
// object instead of being called here, so no user handler runs inside the reading.
void TMMOscope::takeFlags() {
    if (std::exchange(analysis_.pcmOverflow, false))
        pcmOverflow_.Fire([this] {
            // The handler member is read when the notification runs, not when it fires, so a
            // handler replaced in between is the one called.
            if (OnPcmOverflow) OnPcmOverflow(this);
        });
    if (std::exchange(analysis_.gainOverflow, false))
        gainOverflow_.Fire([this] {
            if (OnGainOverflow) OnGainOverflow(this);
        });
    if (std::exchange(analysis_.arrayNew, false))
        arrayNew_.Fire([this] {
            if (OnArrayNew) OnArrayNew(this);
        });
    // arrayPoints is a count, and Fire is called once per unit: an arrayPoints of 2 gives two Fire
    // calls.
    for (int n = std::exchange(analysis_.arrayPoints, 0); n > 0; --n)
        arrayFull_.Fire([this] {
            if (OnArrayFull) OnArrayFull(this);
        });
}

void TMMOscope::ResetDisplay() {
    // Ends any held readout, so the next reading is no longer dropped.
    readout_.store(false);
    bool scrolling;
    {
        std::lock_guard guard(lock_);
        analysis_.ClearPoints();
        // Scroll is read under this display's lock, but restartOthers runs after the lock is
        // released. Because of this, only one display's lock is held at a time while the others
        // are restarted.
        scrolling = analysis_.Scroll();
    }
    if (scrolling) restartOthers();
    repaint_.Request();
}

void TMMOscope::restartOthers() {
    if (restarting) return;
    restarting = true;
    for (auto* other : allOscopes()) {
        if (other == this) continue;
        std::lock_guard guard(other->lock_);
        // Displays that are not scrolling are left untouched.
        if (!other->analysis_.Scroll()) continue;
        other->analysis_.RestartScroll();
        other->update();
    }
    restarting = false;
}

// --- geometry and mouse ---

QRect TMMOscope::DrawingRect() const {
    // Removes the amplitude scale from both sides and the time scale from the bottom. With both
    // scales on, a 194×90 widget gives a 130×50 drawing area.
    QRect area = rect();
    if (drawAmpScale_) area.adjust(AmpScaleWidth, 0, -AmpScaleWidth, 0);
    if (drawTimeScale_) area.adjust(0, 0, 0, -TimeScaleHeight);
    return area;
}

void TMMOscope::resizeAnalysis() {
    const QRect area = DrawingRect();
    {
        std::lock_guard guard(lock_);
        analysis_.SetSize(area.width(), area.height());
    }
    update();
}

void TMMOscope::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeAnalysis();
}

void TMMOscope::showEvent(QShowEvent* event) {
    shown_.store(true);
    QWidget::showEvent(event);
}

void TMMOscope::hideEvent(QHideEvent* event) {
    shown_.store(false);
    QWidget::hideEvent(event);
}

void TMMOscope::mousePressEvent(QMouseEvent* event) {
    const QRect area = DrawingRect();
    const QPoint at = event->position().toPoint();
    // Presses outside the drawing area, for example on the scales, go to QWidget.
    if (!area.contains(at)) return QWidget::mousePressEvent(event);
    // The left button starts a readout only when ShowInfo is set. The right button starts a
    // selection only when selections are allowed and not locked.
    if (event->button() == Qt::LeftButton && ShowInfo) {
        readout_.store(true);
        readoutAt_ = at;
        update();
    } else if (event->button() == Qt::RightButton && UseSelection && !Locked) {
        selecting_ = true;
        // Selection values are columns relative to the area's left edge. The anchor keeps the
        // press column so the range can grow to either side of it.
        selAnchor_ = selStart_ = selEnd_ = at.x() - area.left();
        if (OnSelecting) OnSelecting(this, selStart_, selEnd_);
        update();
    }
}

void TMMOscope::mouseMoveEvent(QMouseEvent* event) {
    const QRect area = DrawingRect();
    const QPoint p = event->position().toPoint();
    // Clamped into the drawing area, so a drag past the widget still gives a valid column and row.
    const QPoint at(std::clamp(p.x(), area.left(), area.right()),
                    std::clamp(p.y(), area.top(), area.bottom()));
    if (readout_.load()) {
        readoutAt_ = at;
        update();
    } else if (selecting_) {
        const int x = at.x() - area.left();
        // Example: anchor 50, cursor at column 20 gives start 20 and end 50.
        selStart_ = std::min(selAnchor_, x);
        selEnd_ = std::max(selAnchor_, x);
        if (OnSelecting) OnSelecting(this, selStart_, selEnd_);
        update();
    }
}

void TMMOscope::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && readout_.load()) {
        readout_.store(false);
        update();
    } else if (event->button() == Qt::RightButton && selecting_) {
        // The selection stays drawn after release; only the dragging ends, and the final range
        // goes to OnSelectEnd.
        selecting_ = false;
        if (OnSelectEnd) OnSelectEnd(this, selStart_, selEnd_);
    }
}

// --- painting ---

void TMMOscope::drawScales(QPainter& p, const QRect& area) {
    const int height = area.height();
    // The grid has three dotted horizontal lines at quarters of the height and seven vertical ones
    // at eighths of the width.
    if (DrawGrid) {
        p.setPen(QPen(ColorFromTColor(GridColor), 1, Qt::DotLine));
        for (int i = 1; i < 4; ++i)
            p.drawLine(area.left(), area.top() + height * i / 4, area.right(), area.top() + height * i / 4);
        for (int i = 1; i < 8; ++i)
            p.drawLine(area.left() + area.width() * i / 8, area.top(), area.left() + area.width() * i / 8,
                       area.bottom());
    }
    p.setFont(QFont("ARIAL", 7));
    if (drawAmpScale_) {
        for (int i = 0; i <= 4; ++i) {
            const int y = area.top() + height * i / 4;
            // Labels run 1.0, 0.5, 0.0, -0.5, -1.0 from top to bottom.
            const QString label = QString::asprintf("%.1f", 1.0 - i * 0.5);
            p.setPen(ColorFromTColor(ScaleLineColor));
            p.drawLine(area.left() - 4, y, area.left() - 1, y);
            p.drawLine(area.right() + 1, y, area.right() + 4, y);
            p.setPen(ColorFromTColor(ScaleTextColor));
            p.drawText(QRect(0, y - 6, AmpScaleWidth - 5, 12), Qt::AlignRight | Qt::AlignVCenter, label);
            p.drawText(QRect(area.right() + 5, y - 6, AmpScaleWidth - 5, 12),
                       Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }
    if (drawTimeScale_) {
        const double msPerPoint = [&] {
            const int zoom = analysis_.Zoom();
            // A positive zoom is the number of frames per point; a zero or negative zoom puts
            // |zoom| + 1 points on each frame. For example, zoom 0 gives 1 frame per point, and
            // zoom -1 gives half a frame.
            const double frames = zoom > 0 ? zoom : 1.0 / (std::abs(zoom) + 1);
            return frames * 1000.0 / analysis_.SampleRate();
        }();
        for (int i = 0; i <= 4; ++i) {
            const int x = area.left() + area.width() * i / 4;
            p.setPen(ColorFromTColor(ScaleLineColor));
            p.drawLine(x, area.bottom() + 1, x, area.bottom() + 4);
            p.setPen(ColorFromTColor(ScaleTextColor));
            // Example: zoom 2 at 44100 Hz gives about 0.0454 ms per point, so the right-hand label
            // of a 130-column area reads 5.9 ms.
            p.drawText(QRect(x - 24, area.bottom() + 6, 48, 14), Qt::AlignHCenter | Qt::AlignTop,
                       QString::asprintf("%.1f ms", msPerPoint * area.width() * i / 4));
        }
    }
}

void TMMOscope::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = DrawingRect();
    // The lock is held for the whole paint, including the handler calls below.
    std::lock_guard guard(lock_);
    p.fillRect(rect(), Qt::black);
    // A custom line drawer replaces all built-in drawing: only the black background and
    // OnPostPaint remain.
    if (OnDrawLine) {
        OnDrawLine(this, p, area, analysis_.PointData());
        if (OnPostPaint) OnPostPaint(this);
        return;
    }
    const int height = analysis_.DrawHeight();
    const int mid = area.top() + height / 2;
    // The selection is filled before the trace so the trace shows on top; selStart_ is -1 until a
    // selection is made.
    if (selStart_ >= 0 && selEnd_ >= selStart_)
        p.fillRect(QRect(area.left() + selStart_, area.top(), selEnd_ - selStart_ + 1, height),
                   ColorFromTColor(SelectionColor));
    if (DrawMidLine) {
        p.setPen(ColorFromTColor(DisabledColor));
        p.drawLine(area.left(), mid, area.right(), mid);
    }
    drawScales(p, area);

    // Disabled displays show only a flat line at the middle, whatever data is held.
    if (!enabled_) {
        p.setPen(ColorFromTColor(DisabledColor));
        p.drawLine(area.left(), mid, area.right(), mid);
    } else if (analysis_.Scroll()) {
        const auto& columns = analysis_.ScrollColumns();
        p.setPen(ColorFromTColor(ForegroundColor));
        for (size_t x = 0; x < columns.size(); ++x) {
            // Each column holds two sample values, converted to rows and joined by a vertical
            // line.
            const int a = analysis_.Row(columns[x].first);
            const int b = analysis_.Row(columns[x].second);
            p.drawLine(area.left() + static_cast<int>(x), area.top() + a, area.left() + static_cast<int>(x),
                       area.top() + b);
        }
        // The position bar marks the newest column.
        const int at = area.left() + static_cast<int>(columns.size());
        p.fillRect(QRect(at, area.top(), analysis_.BarWidth(), height), ColorFromTColor(BarColor));
        p.setPen(ColorFromTColor(BarTickColor));
        p.drawLine(at, area.top(), at, area.bottom());
    } else {
        const auto& points = analysis_.PointData();
        const int steps = analysis_.Steps();
        const TMMOscopeKind kind = analysis_.Kind;
        const bool effect = analysis_.Effect != efNone;
        const int low = analysis_.BandLow(), high = analysis_.BandHigh();
        // Points and lines are collected per colour and drawn in two batches.
        QPolygon dots[2];
        QList<QLine> lines[2];
        QPoint previous;
        bool havePrevious = false;
        // Every Steps()-th point is drawn at x = its index, so with Steps 2 only even columns
        // carry a point.
        for (int i = 0; i < analysis_.ValidPoints(); i += steps) {
            const int row = analysis_.Row(points[static_cast<size_t>(i)]);
            const QPoint pt(area.left() + i, area.top() + row);
            // With an effect set, rows outside BandLow..BandHigh take the effect colour. For
            // example, with a band of 10..40, row 5 is colour 1 and row 20 is colour 0.
            const int colour = effect && (row < low || row > high) ? 1 : 0;
            switch (kind) {
            case okDots:
                dots[colour] << pt;
                break;
            case okConLines:
                // The first point has no predecessor, so it is drawn as a dot. Each later segment
                // takes the colour of its end point.
                if (havePrevious)
                    lines[colour] << QLine(previous, pt);
                else
                    dots[colour] << pt;
                break;
            case okVertLines:
                lines[colour] << QLine(pt.x(), mid, pt.x(), pt.y());
                break;
            case okMirLines:
                // Mirrored about the middle: with mid 45, a point at y 30 draws from 30 to 60.
                lines[colour] << QLine(pt.x(), pt.y(), pt.x(), 2 * mid - pt.y());
                break;
            case okSpikes:
                lines[colour] << QLine(pt.x(), area.bottom(), pt.x(), pt.y());
                break;
            }
            previous = pt;
            havePrevious = true;
        }
        // The foreground batch is drawn first, so effect-coloured lines and dots lie over it.
        // Within each colour, lines come before dots.
        for (int colour : {0, 1}) {
            p.setPen(colour == 0 ? ColorFromTColor(ForegroundColor) : ColorFromTColor(EffectColor));
            if (!lines[colour].isEmpty()) p.drawLines(lines[colour]);
            if (!dots[colour].isEmpty()) p.drawPoints(dots[colour]);
        }
    }
    if (selStart_ >= 0 && selEnd_ >= selStart_) {
        p.setPen(QPen(ColorFromTColor(SelectionDotColor), 1, Qt::DotLine));
        p.drawLine(area.left() + selStart_, area.top(), area.left() + selStart_, area.bottom());
        p.drawLine(area.left() + selEnd_, area.top(), area.left() + selEnd_, area.bottom());
    }
    // Locator is a column from the area's left edge; -1 hides it.
    if (Locator >= 0) {
        p.setPen(ColorFromTColor(LocatorColor));
        p.drawLine(area.left() + Locator, area.top(), area.left() + Locator, area.bottom());
    }
    if (readout_.load()) {
        const QPoint at = readoutAt_ - area.topLeft();
        const int zoom = analysis_.Zoom();
        // The same frame rule as the time scale, applied to the cursor column. Example: zoom -1 at
        // column 100 gives 50 frames, which reads 1.13 ms at 44100 Hz.
        const double frames = zoom > 0 ? at.x() * zoom : at.x() / double(std::abs(zoom) + 1);
        p.setPen(Qt::white);
        p.drawText(area.adjusted(4, 4, -4, -4), Qt::AlignTop | Qt::AlignLeft,
                   QString::asprintf("%.2f ms %1.3f", frames * 1000.0 / analysis_.SampleRate(),
                                     analysis_.RowLevel(at.y())));
    }
    analysis_.gainOverflow = analysis_.pcmOverflow = false; // reported when read, not again when drawn
    if (OnPostPaint) OnPostPaint(this);
}
