/*
 * Draws a peak level meter as a row or column of spots and passes connector readings, level values
 * and timer ticks to a LevelMeterAnalysis guarded by lock_. Every path that changes the analysis
 * calls afterChange under the lock, which takes the analysis flags and turns them into repaint
 * requests and overflow notifications. Painting copies the bar state under the lock, then draws
 * without it. Spot pictures are cached in two images and redrawn only when their look changes.
 */
#include "dsp/displays/MMLevel.h"

#include <QPainter>

#include <algorithm>

#include "stream/MMErrors.h"

// The ticker is registered with tickerSuspended_ false, so it runs until updateTicker suspends it;
// recomputeSpots first sizes the bar for the initial 200 x 17 size.
TMMLevel::TMMLevel(QWidget* parent) : QWidget(parent) {
    resize(200, 17);
    setFont(QFont("Small Fonts", 7));
    setAttribute(Qt::WA_OpaquePaintEvent);
    recomputeSpots();
    ticker_ = SharedTimerService::Instance().Register(
        SharedTimerService::TickMs, [this](SharedTimerService::Client*, intptr_t) { tick(); }, 0);
}

// The widget detaches from its connectors before the ticker goes, so neither source can call into
// a half-destroyed widget.
TMMLevel::~TMMLevel() {
    DetachFromConnectors();
    SharedTimerService::Instance().Unregister(ticker_); // no tick runs after this
}

// --- properties ---

#define LEVEL_GET(type, name)                                                                                \
    type TMMLevel::name() const {                                                                            \
        std::lock_guard guard(lock_);                                                                        \
        return analysis_.name();                                                                             \
    }
// Each setter calls afterChange while still holding the lock, so any flag the analysis setter
// raised is handled at once.
#define LEVEL_SET(type, name)                                                                                \
    void TMMLevel::Set##name(type value) {                                                                   \
        std::lock_guard guard(lock_);                                                                        \
        analysis_.Set##name(value);                                                                          \
        afterChange();                                                                                       \
    }
LEVEL_GET(TMMBits, BitLength)
LEVEL_SET(TMMBits, BitLength)
LEVEL_GET(TMMMode, Mode)
LEVEL_SET(TMMMode, Mode)
LEVEL_GET(TMMChannel, Channel)
LEVEL_SET(TMMChannel, Channel)
LEVEL_GET(int, Samples)
LEVEL_SET(int, Samples)
LEVEL_GET(int, Sensitivy)
LEVEL_SET(int, Sensitivy)
LEVEL_GET(bool, LogAmp)
LEVEL_SET(bool, LogAmp)
LEVEL_GET(int, Gain)
LEVEL_SET(int, Gain)
LEVEL_GET(TMMDecayMode, DecayMode)
LEVEL_SET(TMMDecayMode, DecayMode)
LEVEL_GET(int, Decay)
LEVEL_SET(int, Decay)
LEVEL_GET(int, NumPeaks)
LEVEL_GET(int, PeakDelay)
LEVEL_SET(int, PeakDelay)
LEVEL_GET(int, PeakSpeed)
LEVEL_SET(int, PeakSpeed)
LEVEL_GET(int, Value)
LEVEL_SET(int, Value)
LEVEL_GET(int32_t, CurrentPeak)
LEVEL_GET(int, Spots)
#undef LEVEL_GET
#undef LEVEL_SET

bool TMMLevel::Enabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

// Turning the meter off clears the analysis so it restarts empty. recomputeSpots and updateTicker
// each take lock_ themselves and std::mutex is not recursive, so both run after the guarded block.
void TMMLevel::SetEnabled(bool value) {
    {
        std::lock_guard guard(lock_);
        if (value == enabled_) return;
        enabled_ = value;
        if (!value) analysis_.Clear();
    }
    if (value) recomputeSpots();
    updateTicker();
    update();
}

// Written out rather than made from LEVEL_SET so updateTicker can run after the lock is released.
void TMMLevel::SetNumPeaks(int value) {
    {
        std::lock_guard guard(lock_);
        analysis_.SetNumPeaks(value);
        afterChange();
    }
    updateTicker();
}

TMMLevelDirection TMMLevel::Direction() const {
    std::lock_guard guard(lock_);
    return analysis_.Direction;
}

// Only a plain update: the spot image key includes the reversed flag, so the next paint rebuilds
// the images if needed.
void TMMLevel::SetDirection(TMMLevelDirection value) {
    std::lock_guard guard(lock_);
    analysis_.Direction = value;
    update();
}

int TMMLevel::DCOffsetL() const {
    std::lock_guard guard(lock_);
    return analysis_.DCOffsetL;
}

void TMMLevel::SetDCOffsetL(int value) {
    std::lock_guard guard(lock_);
    analysis_.DCOffsetL = value;
}

int TMMLevel::DCOffsetR() const {
    std::lock_guard guard(lock_);
    return analysis_.DCOffsetR;
}

void TMMLevel::SetDCOffsetR(int value) {
    std::lock_guard guard(lock_);
    analysis_.DCOffsetR = value;
}

void TMMLevel::SetKind(TMMLevelKind value) {
    if (value == kind_) return;
    kind_ = value;
    // The bar keeps its long side along its new direction.
    if ((value == lkVertical && width() > height()) || (value == lkHorizontal && height() > width()))
        resize(height(), width());
    recomputeSpots();
}

void TMMLevel::SetSpotWidth(int value) {
    spotWidth_ = std::max(value, 1);
    recomputeSpots();
}

void TMMLevel::SetSpotSpace(int value) {
    spotSpace_ = std::clamp(value, 0, 10);
    recomputeSpots();
}

void TMMLevel::SetPoint1(int value) {
    point1_ = std::clamp(value, 1, 100);
    update();
}

void TMMLevel::SetPoint2(int value) {
    point2_ = std::clamp(value, 1, 100);
    update();
}

// The spot width is held between 1 and a third of the bar length. The count fits spots plus gaps
// into the length: for 200 px, width 1 and space 1, (200 + 1) / (1 + 1) = 100 spots.
void TMMLevel::recomputeSpots() {
    const int length = std::max(kind_ == lkHorizontal ? width() : height(), 1);
    spotWidth_ = std::clamp(spotWidth_, 1, std::max(length / 3, 1));
    {
        std::lock_guard guard(lock_);
        analysis_.SetSpots(std::max(1, (length + spotSpace_) / (spotWidth_ + spotSpace_)));
    }
    update();
}

// The ticker runs only while the meter is enabled and shows a peak marker. tickerSuspended_ stops
// Resume or Suspend from being called twice in a row.
void TMMLevel::updateTicker() {
    bool run;
    {
        std::lock_guard guard(lock_);
        run = enabled_ && analysis_.NumPeaks() > 0;
    }
    if (run && tickerSuspended_) {
        SharedTimerService::Instance().Resume(ticker_);
        tickerSuspended_ = false;
    } else if (!run && !tickerSuspended_) {
        SharedTimerService::Instance().Suspend(ticker_);
        tickerSuspended_ = true;
    }
}

// --- readings ---

void TMMLevel::afterChange() {
    // std::exchange reads each flag and clears it in one step, so a flag is handled once even if
    // afterChange runs again before the main thread reacts.
    const bool pcm = std::exchange(analysis_.pcmOverflow, false);
    const bool gain = std::exchange(analysis_.gainOverflow, false);
    const bool paint = std::exchange(analysis_.repaint, false);
    if (pcm)
        pcmOverflow_.Fire([this] {
            if (OnPcmOverflow) OnPcmOverflow(this);
        });
    if (gain)
        gainOverflow_.Fire([this] {
            if (OnGainOverflow) OnGainOverflow(this);
        });
    // Readings on a disabled or hidden meter request no repaint. shown_ is atomic because
    // showEvent and hideEvent write it without lock_.
    if (paint && enabled_ && shown_.load()) repaint_.Request();
}

void TMMLevel::SetDisplayFormat(const WAVEFORMATEX* format) {
    if (!format) return;
    // The format is checked before the lock is taken, so a throw leaves the analysis unchanged.
    // Here 8 bits per sample selects b8Bit and any other supported width selects b16Bit.
    if (!PcmFormatSupported(format) || format->nChannels > 2) throw EMMLevelError(MMText::InvalidWaveFormat);
    std::lock_guard guard(lock_);
    analysis_.SetBitLength(format->wBitsPerSample / 8 - 1 == 0 ? b8Bit : b16Bit);
    analysis_.SetMode(format->nChannels == 2 ? mStereo : mMono);
}

int32_t TMMLevel::RefreshBytes() const {
    std::lock_guard guard(lock_);
    return analysis_.RefreshBytes();
}

void TMMLevel::RefreshDisplay(const uint8_t* data, int32_t bytes) {
    std::lock_guard guard(lock_);
    // Readings are dropped while the meter is disabled or hidden, so nothing is analysed that
    // would not be shown.
    if (!enabled_ || !shown_.load()) return;
    analysis_.Reading(data, bytes);
    afterChange();
}

void TMMLevel::SetLevelValue(int32_t value) {
    std::lock_guard guard(lock_);
    analysis_.SetLevelValue(value);
    afterChange();
}

void TMMLevel::ResetDisplay() {
    {
        std::lock_guard guard(lock_);
        analysis_.Clear();
        // The flag is cleared because the repaint is requested unconditionally after the lock is
        // released.
        analysis_.repaint = false;
    }
    repaint_.Request();
}

std::array<int32_t, LevelMeterAnalysis::HistorySize> TMMLevel::PeakHistory() const {
    std::lock_guard guard(lock_);
    return analysis_.PeakHistory();
}

LevelMeterAnalysis TMMLevel::State() const {
    std::lock_guard guard(lock_);
    return analysis_;
}

// Runs on the timer thread, so it takes the same lock as readings and property changes.
void TMMLevel::tick() {
    std::lock_guard guard(lock_);
    analysis_.Tick();
    afterChange();
}

// --- painting ---

void TMMLevel::showEvent(QShowEvent* event) {
    shown_.store(true);
    QWidget::showEvent(event);
}

void TMMLevel::hideEvent(QHideEvent* event) {
    shown_.store(false);
    QWidget::hideEvent(event);
}

void TMMLevel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    recomputeSpots();
}

// Index 0 is the left spot, or the bottom spot when vertical; reversed puts it at the opposite
// end. With width 1 and space 1, index 3 sits at x = 6, or reversed at 200 - 1 - 6 = 193.
QRect TMMLevel::spotRect(int index, bool reversed) const {
    const int step = spotWidth_ + spotSpace_;
    if (kind_ == lkHorizontal) {
        const int x = reversed ? width() - spotWidth_ - index * step : index * step;
        return QRect(x, 0, spotWidth_, height());
    }
    const int y = reversed ? index * step : height() - spotWidth_ - index * step;
    return QRect(0, y, width(), spotWidth_);
}

void TMMLevel::prepareSpotImages(int spots, bool reversed) {
    // Built on every paint: kept on the stack.
    const std::array<uint32_t, 16> key = {static_cast<uint32_t>(width()),
                                          static_cast<uint32_t>(height()),
                                          static_cast<uint32_t>(spots),
                                          static_cast<uint32_t>(reversed),
                                          static_cast<uint32_t>(kind_),
                                          static_cast<uint32_t>(spotWidth_),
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
    // The images are redrawn only when some input to the look differs from the key of the last
    // drawing, or before the first drawing.
    if (key == spotImagesKey_ && !activeSpots_.isNull()) return;
    spotImagesKey_ = key;
    // Zone limits are percentages of the spot count. With 100 spots, Point1 50 and Point2 85,
    // spots 0..49 take the first colour, 50..84 the second and 85..99 the third.
    const int zone1 = point1_ * spots / 100;
    const int zone2 = point2_ * spots / 100;
    for (bool active : {true, false}) {
        QImage image(size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter ip(&image);
        for (int i = 0; i < spots; ++i) {
            const uint32_t c = i < zone1   ? (active ? Bar1Color : Inactive1Color)
                               : i < zone2 ? (active ? Bar2Color : Inactive2Color)
                                           : (active ? Bar3Color : Inactive3Color);
            const bool dotted = active ? ActiveDoted : InactiveDoted;
            ip.fillRect(spotRect(i, reversed),
                        QBrush(ColorFromTColor(c), dotted ? Qt::Dense4Pattern : Qt::SolidPattern));
        }
        ip.end();
        (active ? activeSpots_ : inactiveSpots_) = image;
    }
}

void TMMLevel::paintEvent(QPaintEvent*) {
    if (OnPaint) OnPaint(this);
    // The state is copied under the lock so painting, which is slow, never blocks readings or
    // ticks.
    int spots, bar, peak, numPeaks;
    TMMLevelDirection direction;
    bool enabled;
    {
        std::lock_guard guard(lock_);
        spots = analysis_.Spots();
        bar = analysis_.BarPosition();
        peak = analysis_.PeakPosition();
        numPeaks = analysis_.NumPeaks();
        direction = analysis_.Direction;
        enabled = enabled_;
    }
    QPainter painter(this);
    // A custom drawer replaces all spot drawing and receives the bar and peak positions on a black
    // background.
    if (OnDrawBar) {
        painter.fillRect(rect(), Qt::black);
        OnDrawBar(this, painter, rect(), bar, peak);
        return;
    }
    // The inactive picture, then the active spots copied over it.
    const bool reversed = direction == dirReversed;
    prepareSpotImages(spots, reversed);
    painter.drawImage(0, 0, inactiveSpots_);
    if (!enabled) return;
    // Both ends are clamped to 0 .. spots, so a bar or marker past either end draws only what
    // fits.
    auto copyActive = [&](int from, int to) { // spots from .. to - 1
        from = std::max(from, 0);
        to = std::min(to, spots);
        if (to <= from) return;
        const QRect part = spotRect(from, reversed).united(spotRect(to - 1, reversed));
        painter.drawImage(part.topLeft(), activeSpots_, part);
    };
    // A symmetric bar grows both ways from the middle: 100 spots with bar 10 lights spots 40..59.
    if (direction == dirSymetric)
        copyActive(spots / 2 - bar, spots / 2 + bar);
    else
        copyActive(0, bar);
    // The marker lights numPeaks spots ending just below the peak position: peak 30 with one peak
    // lights spot 29.
    if (numPeaks > 0 && peak > 0) copyActive(peak - numPeaks, peak);
}
