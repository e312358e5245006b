/*
 * Wraps a SpectrumAnalysis behind lock_ for a connector thread and the main thread. RefreshDisplay
 * feeds data to the analysis, turns its overflow flags into notifications and requests a repaint.
 * A shared timer ticks the analysis and repaints only when the tick reports a change. paintEvent
 * updates the segments under the lock and draws them as spot bars, dots, lines, vertical lines or
 * a scrolling trace, using cached spot images for the bar kinds. A change of FFT length or a data
 * reset asks OnNeedData for fresh data, and LinkEqualizer and the destructor keep the equalizer
 * link consistent on both sides.
 */
#include "dsp/displays/MMSpectrum.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dsp/equalizer/MMEqualizer.h"
#include "stream/MMErrors.h"

namespace {
constexpr int AmpScaleWidth = 32;
constexpr int FreqScaleHeight = 40;
} // namespace

TMMSpectrum::TMMSpectrum(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 100);
    resizeAnalysis();
    // The timer calls tick at the service's TickMs interval until the destructor unregisters it.
    ticker_ = SharedTimerService::Instance().Register(
        SharedTimerService::TickMs, [this](SharedTimerService::Client*, intptr_t) { tick(); }, 0);
}

TMMSpectrum::~TMMSpectrum() {
    DetachFromConnectors();
    SharedTimerService::Instance().Unregister(ticker_);
    if (equalizer_) {
        TMMEqualizer* equalizer = equalizer_;
        // The link and the handler are cleared before the equalizer is told. Any call it makes
        // back into this object therefore finds nothing left to undo.
        equalizer_ = nullptr;
        OnNeedData = nullptr;
        equalizer->SetSpectrum(nullptr);
    }
}

// --- properties ---

#define SPECTRUM_GET(type, name)                                                                             \
    type TMMSpectrum::name() const {                                                                         \
        std::lock_guard guard(lock_);                                                                        \
        return analysis_.name();                                                                             \
    }
// Every setter generated by this macro passes false, so it only repaints; SetFFTLength is the
// setter that can ask for data.
#define SPECTRUM_SET(type, name, resets)                                                                     \
    void TMMSpectrum::Set##name(type value) {                                                                \
        {                                                                                                    \
            std::lock_guard guard(lock_);                                                                    \
            analysis_.Set##name(value);                                                                      \
        }                                                                                                    \
        changed(resets);                                                                                     \
    }
SPECTRUM_GET(TMMSpectrumKind, Kind)
SPECTRUM_SET(TMMSpectrumKind, Kind, false)
SPECTRUM_GET(int32_t, FFTLength)
SPECTRUM_GET(TMMFFTWindow, Window)
SPECTRUM_SET(TMMFFTWindow, Window, false)
SPECTRUM_GET(int32_t, SampleRate)
SPECTRUM_SET(int32_t, SampleRate, false)
SPECTRUM_GET(TMMBits, BitLength)
SPECTRUM_SET(TMMBits, BitLength, false)
SPECTRUM_GET(TMMMode, Mode)
SPECTRUM_SET(TMMMode, Mode, false)
SPECTRUM_GET(TMMChannel, Channel)
SPECTRUM_SET(TMMChannel, Channel, false)
SPECTRUM_GET(bool, LogFreq)
SPECTRUM_SET(bool, LogFreq, false)
SPECTRUM_GET(bool, LogAmp)
SPECTRUM_SET(bool, LogAmp, false)
SPECTRUM_GET(TMMSpectrumGain, Gain)
SPECTRUM_SET(TMMSpectrumGain, Gain, false)
SPECTRUM_GET(int32_t, RefFreq)
SPECTRUM_SET(int32_t, RefFreq, false)
SPECTRUM_GET(int32_t, VerticalScale)
SPECTRUM_SET(int32_t, VerticalScale, false)
SPECTRUM_GET(int32_t, FrequencyScale)
SPECTRUM_SET(int32_t, FrequencyScale, false)
SPECTRUM_GET(TMMDecayMode, DecayMode)
SPECTRUM_SET(TMMDecayMode, DecayMode, false)
SPECTRUM_GET(int, Decay)
SPECTRUM_SET(int, Decay, false)
SPECTRUM_GET(int, NumPeaks)
SPECTRUM_SET(int, NumPeaks, false)
SPECTRUM_GET(int, PeakDelay)
SPECTRUM_SET(int, PeakDelay, false)
SPECTRUM_GET(int, PeakSpeed)
SPECTRUM_SET(int, PeakSpeed, false)
#undef SPECTRUM_GET
#undef SPECTRUM_SET

void TMMSpectrum::SetFFTLength(int32_t value) {
    bool resized;
    {
        std::lock_guard guard(lock_);
        const int32_t before = analysis_.FFTLength();
        analysis_.SetFFTLength(value);
        // Compared after the analysis has applied the value, so a request that leaves the length
        // unchanged does not ask for new data.
        resized = analysis_.FFTLength() != before;
    }
    changed(resized);
}

bool TMMSpectrum::Enabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

void TMMSpectrum::SetEnabled(bool value) {
    {
        std::lock_guard guard(lock_);
        // An unchanged value neither stores nor repaints.
        if (value == enabled_) return;
        enabled_ = value;
    }
    update();
}

// Values outside 0..5 are ignored. The held peaks are cleared because the spot layout changes.
void TMMSpectrum::SetSpace(int value) {
    if (value < 0 || value > 5) return;
    space_ = value;
    std::lock_guard guard(lock_);
    analysis_.ClearPeaks();
    update();
}

void TMMSpectrum::SetSpotSpace(int value) {
    if (value < 0 || value > 10) return;
    spotSpace_ = value;
    std::lock_guard guard(lock_);
    analysis_.ClearPeaks();
    update();
}

void TMMSpectrum::SetSpotHeight(int value) {
    // The spot height is limited to a third of the drawing height, at least 1: an area 100 pixels
    // tall allows up to 33.
    if (value < 1 || value > std::max(DrawingRect().height() / 3, 1)) return;
    spotHeight_ = value;
    std::lock_guard guard(lock_);
    analysis_.ClearPeaks();
    update();
}

void TMMSpectrum::SetPoint1(int value) {
    // point1_ and point2_ are the percent boundaries of the three colour zones in
    // prepareSpotImages and drawColumns.
    if (value < 1 || value > 100) return;
    point1_ = value;
    update();
}

void TMMSpectrum::SetPoint2(int value) {
    if (value < 1 || value > 100) return;
    point2_ = value;
    update();
}

void TMMSpectrum::SetDrawFreqScale(bool value) {
    drawFreqScale_ = value;
    resizeAnalysis();
}

void TMMSpectrum::SetDrawAmpScale(bool value) {
    drawAmpScale_ = value;
    resizeAnalysis();
}

void TMMSpectrum::SetOnGetXScale(GetXScale handler) {
    std::lock_guard guard(lock_);
    if (handler)
        analysis_.OnGetXScale = [this, handler](std::vector<int32_t>& x1, std::vector<int32_t>& x2) {
            handler(this, x1, x2);
        };
    else
        analysis_.OnGetXScale = nullptr;
    analysis_.RebuildAxis();
    update();
}

std::vector<int32_t> TMMSpectrum::BarValues() const {
    std::lock_guard guard(lock_);
    return analysis_.BarValues();
}

void TMMSpectrum::SetBarValues(const std::vector<int32_t>& values) {
    {
        std::lock_guard guard(lock_);
        auto& bars = analysis_.BarValues();
        // Copies only as many values as both sides have: extra values are ignored, and bars
        // without a value keep theirs.
        std::copy_n(values.begin(), std::min(values.size(), bars.size()), bars.begin());
    }
    update();
}

void TMMSpectrum::Inspect(const std::function<void(const SpectrumAnalysis&)>& inspect) const {
    std::lock_guard guard(lock_);
    inspect(analysis_);
}

void TMMSpectrum::changed(bool resetsData) {
    update();
    if (resetsData) needData();
}

void TMMSpectrum::needData() {
    // Its handler analyses again, so it runs without the lock and never within itself.
    if (inNeedData_ || !OnNeedData || !Enabled()) return;
    inNeedData_ = true;
    // The flag is reset on an exception too, so a throwing handler does not block later requests.
    try {
        OnNeedData();
    } catch (...) {
        inNeedData_ = false;
        throw;
    }
    inNeedData_ = false;
}

// --- the display interfaces ---

void TMMSpectrum::SetDisplayFormat(const WAVEFORMATEX* format) {
    if (!format) return;
    if (!PcmFormatSupported(format) || format->nChannels > 2)
        throw EMMSpectrumError(MMText::InvalidWaveFormat);
    {
        std::lock_guard guard(lock_);
        analysis_.SetSampleRate(static_cast<int32_t>(format->nSamplesPerSec));
        analysis_.SetBitLength(format->wBitsPerSample == 16 ? b16Bit : b8Bit);
        analysis_.SetMode(format->nChannels == 2 ? mStereo : mMono);
    }
    repaint_.Request();
}

int32_t TMMSpectrum::RefreshBytes() const {
    std::lock_guard guard(lock_);
    return analysis_.RefreshBytes();
}

void TMMSpectrum::RefreshDisplay(const uint8_t* data, int32_t bytes) {
    {
        std::lock_guard guard(lock_);
        // Readings are dropped while disabled, while hidden, or while a readout is held, so the
        // readout describes a frozen picture.
        if (!enabled_ || !shown_.load() || readout_.load()) return;
        analysis_.Analyse(data, bytes);
        takeFlags();
    }
    repaint_.Request();
}

// Flags are cleared under lock_, and their handlers go to notification objects rather than running
// here. Each handler member is read when the notification runs.
void TMMSpectrum::takeFlags() {
    if (std::exchange(analysis_.pcmOverflow, false))
        pcmOverflow_.Fire([this] {
            if (OnPcmOverflow) OnPcmOverflow(this);
        });
    if (std::exchange(analysis_.gainOverflow, false))
        gainOverflow_.Fire([this] {
            if (OnGainOverflow) OnGainOverflow(this);
        });
}

void TMMSpectrum::ResetData() {
    {
        std::lock_guard guard(lock_);
        analysis_.ResetData();
    }
    // Called after the lock is released, because the handler may analyse again.
    needData();
}

void TMMSpectrum::ResetDisplay() {
    readout_.store(false);
    ResetData();
    repaint_.Request();
}

void TMMSpectrum::LinkEqualizer(TMMEqualizer* equalizer) {
    if (equalizer == equalizer_) return;
    // The old link is cleared before the old equalizer is told, so its call back into
    // SetOnNeedData finds no link.
    if (equalizer_) {
        TMMEqualizer* old = equalizer_;
        equalizer_ = nullptr;
        old->SetSpectrum(nullptr);
    }
    if (!equalizer) return;
    equalizer->SetSpectrum(this);
    // The link is kept only if the equalizer accepted this spectrum.
    if (equalizer->GetSpectrum() == this) equalizer_ = equalizer;
}

void TMMSpectrum::SetOnNeedData(std::function<void()> handler) {
    // An equalizer letting go (it is unlinked or destroyed) clears the handler.
    if (!handler) equalizer_ = nullptr;
    OnNeedData = std::move(handler);
}

void TMMSpectrum::tick() {
    std::lock_guard guard(lock_);
    // While a readout is held, ticks change nothing, so the picture stays frozen. Otherwise a
    // repaint follows only when Tick reports a change.
    if (readout_.load() || !analysis_.Tick()) return;
    repaint_.Request();
}

// --- geometry and mouse ---

QRect TMMSpectrum::DrawingRect() const {
    QRect area = rect();
    if (drawAmpScale_) area.adjust(AmpScaleWidth, 0, -AmpScaleWidth, 0);
    if (drawFreqScale_) area.adjust(0, 0, 0, -FreqScaleHeight);
    return area;
}

void TMMSpectrum::resizeAnalysis() {
    const QRect area = DrawingRect();
    {
        std::lock_guard guard(lock_);
        analysis_.SetSize(area.width(), area.height());
    }
    // Dropping the scroll picture makes drawScroll rebuild it at the new size.
    scrollImage_ = QImage();
    update();
}

void TMMSpectrum::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeAnalysis();
}

void TMMSpectrum::showEvent(QShowEvent* event) {
    shown_.store(true);
    QWidget::showEvent(event);
}

void TMMSpectrum::hideEvent(QHideEvent* event) {
    shown_.store(false);
    QWidget::hideEvent(event);
}

void TMMSpectrum::mousePressEvent(QMouseEvent* event) {
    // A readout starts only on a left press inside the drawing area; other presses go to QWidget.
    if (event->button() == Qt::LeftButton && ShowInfo &&
        DrawingRect().contains(event->position().toPoint())) {
        readout_.store(true);
        readoutAt_ = event->position().toPoint();
        update();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TMMSpectrum::mouseMoveEvent(QMouseEvent* event) {
    if (readout_.load()) {
        // The cursor stays confined to the drawing area while the button is held.
        const QRect area = DrawingRect();
        const QPoint p = event->position().toPoint();
        readoutAt_ = QPoint(std::clamp(p.x(), area.left(), area.right()),
                            std::clamp(p.y(), area.top(), area.bottom()));
        update();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TMMSpectrum::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && readout_.load()) {
        readout_.store(false);
        update();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// --- painting ---

void TMMSpectrum::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = DrawingRect();
    std::unique_lock guard(lock_);
    // The segments are brought up to date under the same lock the drawing uses. Flags set since
    // the last reading are then collected too.
    analysis_.UpdateSegments();
    takeFlags();
    if (OnClearBackground)
        OnClearBackground(this, p, rect());
    else
        p.fillRect(rect(), Qt::black);
    // The scroll kind draws neither grid nor scales.
    if (analysis_.Kind() == skScroll) {
        drawScroll(p, area, analysis_);
    } else {
        if (DrawGrid || drawAmpScale_ || drawFreqScale_) drawScales(p, area, analysis_);
        drawColumns(p, area, analysis_);
    }
    // The peak label appears only when the strongest column is more than 5 pixels high. An
    // external frequency, when enabled, replaces the analysis's bin frequency.
    if (DisplayPeak && enabled_ && analysis_.StrongestHeight() > 5) {
        const double hz = ExternalPeakInfo ? PeakFrequency : analysis_.BinFrequency(analysis_.StrongestBin());
        QFont font("MS Sans Serif", 8);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        // Clamped so a column taller than the area still puts the label inside the widget.
        const int height = std::min(analysis_.StrongestHeight(), area.height());
        p.drawText(QPoint(area.left() + analysis_.StrongestColumn(), area.bottom() - height - 2),
                   QString::asprintf("%7.1f Hz", hz));
    }
    if (readout_.load()) {
        const QPoint at = readoutAt_ - area.topLeft();
        // The column's frequency is shown in kHz, and the row's level in dB or linear, following
        // LogAmp.
        QString text = QString::asprintf("%2.3f KHz", analysis_.ColumnFrequency(at.x()) / 1000.0);
        if (analysis_.LogAmp())
            text += QString::asprintf(" %2.2f dB", analysis_.RowLevel(at.y()));
        else
            text += QString::asprintf(" %1.3f", analysis_.RowLevel(at.y()));
        p.setPen(Qt::white);
        p.drawText(area.adjusted(4, 4, -4, -4), Qt::AlignTop | Qt::AlignLeft, text);
    }
}

void TMMSpectrum::drawScales(QPainter& p, const QRect& area, const SpectrumAnalysis& a) {
    p.setFont(QFont("ARIAL", 7));
    const QFontMetrics metrics(p.font());
    // Amplitude divisions: six 10 dB steps, or ten fractions of full scale; fewer when small.
    int ampDivisions = a.LogAmp() ? 6 : 10;
    // Example: a 60-pixel log scale with 13-pixel text fails at 6 divisions (10 pixels each) and
    // settles on 3.
    while (ampDivisions > 1 && area.height() / ampDivisions < metrics.height())
        ampDivisions /= 2;
    // Frequency divisions: the most (32 .. 1) whose spacing still fits a label.
    int freqDivisions = 32;
    // Example: if a label needs 34 pixels, a 300-pixel area falls from 32 divisions through 16 (18
    // pixels) to 8 (37 pixels).
    while (freqDivisions > 1 && area.width() / freqDivisions < metrics.horizontalAdvance("00000") + 4)
        freqDivisions /= 2;

    if (DrawGrid) {
        p.setPen(QPen(ColorFromTColor(GridColor), 1, Qt::DotLine));
        for (int i = 1; i < ampDivisions; ++i) {
            const int y = area.top() + area.height() * i / ampDivisions;
            p.drawLine(area.left(), y, area.right(), y);
        }
        for (int i = 1; i < freqDivisions; ++i) {
            const int x = area.left() + area.width() * i / freqDivisions;
            p.drawLine(x, area.top(), x, area.bottom());
        }
    }
    if (drawAmpScale_) {
        for (int i = 0; i <= ampDivisions; ++i) {
            const int y = area.top() + area.height() * i / ampDivisions;
            QString label;
            if (a.LogAmp()) {
                // Log labels step from 0 down to -60 dB: 0, -20, -40, -60 with three divisions.
                label = QString::asprintf("%d", -60 * i / ampDivisions);
            } else {
                // The top of the linear scale is VerticalScale / 100: 50 gives 0.5. Scales of 9 or
                // less get three decimals.
                const double top = a.VerticalScale() / 100.0;
                const double value = top * (ampDivisions - i) / ampDivisions;
                label = a.VerticalScale() <= 9.5 ? QString::asprintf("%5.3f", value)
                                                 : QString::asprintf("%4.2f", value);
            }
            p.setPen(ColorFromTColor(ScaleLineColor));
            p.drawLine(area.left() - 4, y, area.left() - 1, y);
            p.drawLine(area.right() + 1, y, area.right() + 4, y);
            p.setPen(ColorFromTColor(ScaleTextColor));
            p.drawText(QRect(0, y - 6, AmpScaleWidth - 5, 12), Qt::AlignRight | Qt::AlignVCenter, label);
            p.drawText(QRect(area.right() + 5, y - 6, AmpScaleWidth - 5, 12),
                       Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }
    if (drawFreqScale_) {
        for (int i = 0; i <= freqDivisions; ++i) {
            // Ticks follow the analysis's columns. With CustomScale, the first ScaleLabelCount
            // ticks use the supplied labels instead of computed frequencies.
            const int column = a.Columns() * i / freqDivisions;
            const int x = area.left() + column;
            p.setPen(ColorFromTColor(ScaleLineColor));
            p.drawLine(x, area.bottom() + 1, x, area.bottom() + 4);
            const QString label = CustomScale && i < SpectrumAnalysis::ScaleLabelCount
                                      ? QString::number(ScaleLabels[static_cast<size_t>(i)])
                                      : QString::asprintf("%.0f", a.ColumnFrequency(column));
            p.setPen(ColorFromTColor(ScaleTextColor));
            p.drawText(QRect(x - 20, area.bottom() + 6, 40, 14), Qt::AlignHCenter | Qt::AlignTop, label);
        }
    }
}

void TMMSpectrum::prepareSpotImages(const QSize& size) {
    // The key holds everything that shapes the spot images, so they are rebuilt only when
    // something in it changes.
    const std::vector<uint32_t> key = {static_cast<uint32_t>(size.width()),
                                       static_cast<uint32_t>(size.height()),
                                       static_cast<uint32_t>(spotHeight_),
                                       static_cast<uint32_t>(spotSpace_),
                                       static_cast<uint32_t>(point1_),
                                       static_cast<uint32_t>(point2_),
                                       Bar1Color,
                                       Bar2Color,
                                       Bar3Color,
                                       Inactive1Color,
                                       Inactive2Color,
                                       Inactive3Color,
                                       static_cast<uint32_t>(ActiveDoted) |
                                           static_cast<uint32_t>(InactiveDoted) << 1};
    if (key == spotImagesKey_ && !activeSpots_.isNull()) return;
    spotImagesKey_ = key;
    const int rows = size.height();
    const int step = spotHeight_ + spotSpace_;
    // The last spot needs no gap above it, hence the added space. Example: 100 rows, height 3 and
    // space 1 give (100 + 1) / 4 = 25 spots.
    const int totalSpots = std::max((rows + spotSpace_) / step, 1);
    for (bool active : {true, false}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter ip(&image);
        for (int spot = 0; spot < totalSpots; ++spot) {
            // A spot's zone comes from its position as a percentage: spot 19 of 25 is at 80
            // percent and takes the third colour if point2_ is below 80.
            const int percent = (spot + 1) * 100 / totalSpots;
            const uint32_t c = percent <= point1_   ? (active ? Bar1Color : Inactive1Color)
                               : percent <= point2_ ? (active ? Bar2Color : Inactive2Color)
                                                    : (active ? Bar3Color : Inactive3Color);
            const bool dotted = active ? ActiveDoted : InactiveDoted;
            // Spots are laid out from the bottom row upwards, one step apart.
            const int bottom = rows - 1 - spot * step;
            ip.fillRect(QRect(QPoint(0, bottom - spotHeight_ + 1), QPoint(size.width() - 1, bottom)),
                        QBrush(ColorFromTColor(c), dotted ? Qt::Dense4Pattern : Qt::SolidPattern));
        }
        ip.end();
        (active ? activeSpots_ : inactiveSpots_) = image;
    }
}

void TMMSpectrum::drawColumns(QPainter& p, const QRect& area, const SpectrumAnalysis& a) {
    const int rows = area.height();
    const int step = spotHeight_ + spotSpace_;
    const int totalSpots = std::max((rows + spotSpace_) / step, 1);
    const TMMSpectrumKind kind = a.Kind();
    prepareSpotImages(area.size());
    // Copies spots `from` .. `to` (from the bottom) of columns left .. right out of `source`.
    auto copySpots = [&](const QImage& source, int left, int right, int from, int to) {
        if (to < from) return;
        const int top = rows - 1 - to * step - spotHeight_ + 1;
        const int bottom = rows - 1 - from * step;
        const QRect part(QPoint(left - area.left(), std::max(top, 0)), QPoint(right - area.left(), bottom));
        p.drawImage(part.topLeft() + area.topLeft(), source, part);
    };
    auto zoneColor = [&](int spot) {
        const int percent = (spot + 1) * 100 / totalSpots;
        return ColorFromTColor(percent <= point1_ ? Bar1Color : percent <= point2_ ? Bar2Color : Bar3Color);
    };
    QPolygon line;
    for (const auto& s : a.Segments()) {
        // A negative start marks the end of the used segments.
        if (s.start < 0) break;
        const int left = area.left() + s.start;
        // The right edge is pulled in by space_ to leave a gap between bars, but never left of the
        // start.
        const int right = area.left() + std::max(s.end - space_, s.start);
        const int height = std::min(s.height, rows);
        // Lit spots are the height rounded up to whole steps: a height of 10 with step 4 lights 3
        // spots.
        const int lit = std::min((height + step - 1) / step, totalSpots);
        // A bar handler replaces all drawing of this segment, including its peak spots.
        if (OnDrawBar) {
            OnDrawBar(this, p, QRect(QPoint(left, area.top()), QPoint(right, area.bottom())), lit,
                      std::min(s.peakHeight, rows) / step);
            continue;
        }
        switch (kind) {
        case skDots:
            // Dots light only the topmost lit spot.
            if (lit > 0 && enabled_) copySpots(activeSpots_, left, right, lit - 1, lit - 1);
            break;
        case skLines:
            // Lines collect one vertex per segment centre and draw a single polyline after the
            // loop.
            line << QPoint((left + right) / 2, area.bottom() - height);
            break;
        case skVLines:
            if (height > 0 && enabled_) {
                // The whole vertical line takes the colour of the zone its top spot is in.
                p.setPen(zoneColor(lit - 1));
                for (int x = left; x <= right; ++x)
                    p.drawLine(x, area.bottom(), x, area.bottom() - height + 1);
            }
            break;
        default: { // skBars, skPeaks: spot columns
            // A disabled display lights no spots, so with DrawInactive the whole column shows
            // inactive.
            const int active = enabled_ ? lit : 0;
            copySpots(activeSpots_, left, right, 0, active - 1);
            if (DrawInactive) copySpots(inactiveSpots_, left, right, active, totalSpots - 1);
            break;
        }
        }
        const int numPeaks = a.NumPeaks();
        if (numPeaks > 0 && s.peakHeight > 0 && enabled_) {
            // The peak's spot index comes from peakHeight, and NumPeaks spots are lit from there
            // downwards.
            const int top = std::min((std::min(s.peakHeight, rows) + step - 1) / step, totalSpots) - 1;
            copySpots(activeSpots_, left, right, std::max(top - numPeaks + 1, 0), top);
        }
    }
    if (kind == skLines && enabled_ && line.size() > 1) {
        p.setPen(ColorFromTColor(Bar1Color));
        p.drawPolyline(line);
    }
}

void TMMSpectrum::drawScroll(QPainter& p, const QRect& area, const SpectrumAnalysis& a) {
    if (scrollImage_.size() != area.size()) {
        scrollImage_ = QImage(area.size(), QImage::Format_RGB32);
        scrollImage_.fill(Qt::black);
        // A new or resized picture starts one analysis behind the count, so the first paint draws
        // one line.
        scrolledTo_ =
            a.AnalysisCount() > 0 ? a.AnalysisCount() - 1 : 0; // a new picture shows the latest line
    }
    // The number of analyses since the last paint, capped at the area height.
    const uint64_t steps =
        std::min<uint64_t>(a.AnalysisCount() - scrolledTo_, static_cast<uint64_t>(area.height()));
    scrolledTo_ = a.AnalysisCount();
    if (steps > 0) {
        // The picture moves up two rows per analysis; the newest line sits two thirds down.
        const int shift = static_cast<int>(2 * steps);
        QImage moved(scrollImage_.size(), scrollImage_.format());
        moved.fill(Qt::black);
        QPainter mp(&moved);
        mp.drawImage(0, -shift, scrollImage_);
        const int offset = area.height() * 2 / 3;
        QPolygon line;
        for (const auto& s : a.Segments()) {
            if (s.start < 0) break;
            // x is relative to the picture, which is placed at the area's corner. y stays between
            // one third and two thirds of the height: with 90 rows, y runs from 60 up to 30.
            line << QPoint((s.start + s.end) / 2, offset - std::min(s.height, area.height()) / 3);
        }
        mp.setPen(ColorFromTColor(Bar1Color));
        if (line.size() > 1) mp.drawPolyline(line);
        mp.end();
        scrollImage_ = moved;
    }
    p.drawImage(area.topLeft(), scrollImage_);
}
