#pragma once
// The peak level meter: a bar of LED-like spots fed by a connector (or by SetLevelValue), with a
// falling peak-hold marker moved by the shared 25 ms ticker.
//
// Threads. Properties, painting and destruction belong to the main thread. Readings come from
// the thread that refreshes the connector; the ticker calls from the timer thread. `lock_` guards
// the analysis state for all three; repaints and notifications reach the main thread through
// posts when they start elsewhere.

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "dsp/displays/DisplaySupport.h"
#include "dsp/displays/LevelMeterAnalysis.h"
#include "stream/ConnectorDisplay.h"
#include "stream/SharedTimerService.h"

class QPainter;

class TMMLevel : public QWidget, public ConnectorDisplay {
public:
    using Notify = std::function<void(TMMLevel* sender)>;
    using DrawBar =
        std::function<void(TMMLevel* sender, QPainter& canvas, const QRect& rect, int nSpots, int peak)>;

    explicit TMMLevel(QWidget* parent = nullptr);
    ~TMMLevel() override;

    // --- published properties ---
    bool Enabled() const;
    void SetEnabled(bool value);
    TMMLevelKind Kind() const { return kind_; }
    void SetKind(TMMLevelKind value);
    TMMLevelDirection Direction() const;
    void SetDirection(TMMLevelDirection value);
    TMMBits BitLength() const;
    void SetBitLength(TMMBits value);
    TMMMode Mode() const;
    void SetMode(TMMMode value);
    TMMChannel Channel() const;
    void SetChannel(TMMChannel value);
    int Samples() const;
    void SetSamples(int value);
    int Sensitivy() const;
    void SetSensitivy(int value);
    bool LogAmp() const;
    void SetLogAmp(bool value);
    int Gain() const;
    void SetGain(int value);
    TMMDecayMode DecayMode() const;
    void SetDecayMode(TMMDecayMode value);
    int Decay() const;
    void SetDecay(int value);
    int NumPeaks() const;
    void SetNumPeaks(int value);
    int PeakDelay() const;
    void SetPeakDelay(int value);
    int PeakSpeed() const;
    void SetPeakSpeed(int value);
    int DCOffsetL() const;
    void SetDCOffsetL(int value);
    int DCOffsetR() const;
    void SetDCOffsetR(int value);
    int Value() const;
    void SetValue(int value);
    int SpotWidth() const { return spotWidth_; }
    void SetSpotWidth(int value);
    int SpotSpace() const { return spotSpace_; }
    void SetSpotSpace(int value);
    int Point1() const { return point1_; }
    void SetPoint1(int value);
    int Point2() const { return point2_; }
    void SetPoint2(int value);
    uint32_t Bar1Color = 16776960, Bar2Color = 16776960, Bar3Color = 255;
    uint32_t Inactive1Color = 8421376, Inactive2Color = 8421376, Inactive3Color = 128;
    bool ActiveDoted = false, InactiveDoted = false;

    Notify OnPcmOverflow, OnGainOverflow, OnPaint, OnIntegral;
    DrawBar OnDrawBar;

    // --- the display interface ---
    void SetDisplayFormat(const WAVEFORMATEX* format) override;
    int32_t RefreshBytes() const override;
    void RefreshDisplay(const uint8_t* data, int32_t bytes) override;
    void ResetDisplay() override;

    void SetLevelValue(int32_t value);
    int32_t CurrentPeak() const;
    std::array<int32_t, LevelMeterAnalysis::HistorySize> PeakHistory() const;
    // A copy of the whole analysis state, for the application and for checks.
    LevelMeterAnalysis State() const;
    int Spots() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void afterChange(); // takes the analysis flags: repaint and notifications; lock_ held
    void recomputeSpots();
    void updateTicker();
    void tick();
    QRect spotRect(int index, bool reversed) const;
    // Every spot in its active and its inactive colour, drawn once per look.
    void prepareSpotImages(int spots, bool reversed);

    mutable std::mutex lock_;
    LevelMeterAnalysis analysis_;
    bool enabled_ = true;
    TMMLevelKind kind_ = lkHorizontal;
    int spotWidth_ = 1;
    int spotSpace_ = 1;
    int point1_ = 50;
    int point2_ = 85;
    std::atomic<bool> shown_{false};

    QImage activeSpots_, inactiveSpots_;
    std::array<uint32_t, 16> spotImagesKey_{}; // what the spot images were drawn for

    RepaintRequest repaint_{this};
    MainThreadNotification pcmOverflow_, gainOverflow_;
    SharedTimerService::Client* ticker_ = nullptr;
    bool tickerSuspended_ = false;
};
