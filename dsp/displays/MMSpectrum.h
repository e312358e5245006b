#pragma once
// The spectrum analyser control: analyses blocks handed to it by a connector (or the impulse
// response an equalizer sends it) and draws columns, peaks, scales and a grid.
//
// Threads. Properties, painting, mouse read-outs, OnNeedData and destruction belong to the main
// thread. Analyses run on the thread that refreshes the connector; the peak ticks come from the
// shared timer thread. `lock_` guards the analysis state for all three and is never held while
// OnNeedData runs (its handler analyses again).

#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "dsp/displays/DisplaySupport.h"
#include "dsp/displays/SpectrumAnalysis.h"
#include "dsp/equalizer/ResponseDisplay.h"
#include "stream/ConnectorDisplay.h"
#include "stream/SharedTimerService.h"

class QPainter;
class TMMEqualizer;

class TMMSpectrum : public QWidget, public ConnectorDisplay, public EqualizerResponseDisplay {
public:
    using Notify = std::function<void(TMMSpectrum* sender)>;
    using DrawBar =
        std::function<void(TMMSpectrum* sender, QPainter& canvas, const QRect& rect, int nSpots, int peak)>;
    using ClearBackground = std::function<void(TMMSpectrum* sender, QPainter& canvas, const QRect& rect)>;
    using GetXScale =
        std::function<void(TMMSpectrum* sender, std::vector<int32_t>& pX1, std::vector<int32_t>& pX2)>;

    explicit TMMSpectrum(QWidget* parent = nullptr);
    ~TMMSpectrum() override;

    // --- published properties ---
    bool Enabled() const;
    void SetEnabled(bool value);
    TMMSpectrumKind Kind() const;
    void SetKind(TMMSpectrumKind value);
    int32_t FFTLength() const;
    void SetFFTLength(int32_t value);
    TMMFFTWindow Window() const;
    void SetWindow(TMMFFTWindow value);
    int32_t SampleRate() const;
    void SetSampleRate(int32_t value);
    TMMBits BitLength() const;
    void SetBitLength(TMMBits value);
    TMMMode Mode() const;
    void SetMode(TMMMode value);
    TMMChannel Channel() const;
    void SetChannel(TMMChannel value);
    bool LogFreq() const;
    void SetLogFreq(bool value);
    bool LogAmp() const;
    void SetLogAmp(bool value);
    TMMSpectrumGain Gain() const;
    void SetGain(TMMSpectrumGain value);
    int32_t RefFreq() const;
    void SetRefFreq(int32_t value);
    int32_t VerticalScale() const;
    void SetVerticalScale(int32_t value);
    int32_t FrequencyScale() const;
    void SetFrequencyScale(int32_t value);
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
    int Space() const { return space_; }
    void SetSpace(int value); // 0 .. 5, else ignored
    int SpotSpace() const { return spotSpace_; }
    void SetSpotSpace(int value); // 0 .. 10, else ignored
    int SpotHeight() const { return spotHeight_; }
    void SetSpotHeight(int value); // 1 .. a third of the height, else ignored
    int Point1() const { return point1_; }
    void SetPoint1(int value); // 1 .. 100, else ignored
    int Point2() const { return point2_; }
    void SetPoint2(int value);
    bool DisplayPeak = false;
    bool ShowInfo = true;
    bool DrawInactive = true, InactiveDoted = false, ActiveDoted = false;
    bool DrawFreqScale() const { return drawFreqScale_; }
    void SetDrawFreqScale(bool value);
    bool DrawAmpScale() const { return drawAmpScale_; }
    void SetDrawAmpScale(bool value);
    bool DrawGrid = false;
    uint32_t Bar1Color = 16776960, Bar2Color = 16776960, Bar3Color = 255;
    uint32_t Inactive1Color = 8421376, Inactive2Color = 8421376, Inactive3Color = 128;
    uint32_t ScaleTextColor = 0, ScaleLineColor = 0, GridColor = 8421504;

    std::function<void()> OnNeedData;
    Notify OnPcmOverflow, OnGainOverflow;
    DrawBar OnDrawBar;
    ClearBackground OnClearBackground;
    void SetOnGetXScale(GetXScale handler);

    // --- run-time members of the application ---
    std::vector<int32_t> BarValues() const;
    // Writes the values (from the main thread) and redraws with them.
    void SetBarValues(const std::vector<int32_t>& values);
    bool CustomScale = false;
    std::array<int32_t, SpectrumAnalysis::ScaleLabelCount> ScaleLabels{};
    bool ExternalPeakInfo = false;
    int32_t PeakFrequency = 0;

    // --- the connector's display interface ---
    void SetDisplayFormat(const WAVEFORMATEX* format) override;
    int32_t RefreshBytes() const override;
    void RefreshDisplay(const uint8_t* data, int32_t bytes) override;
    void ResetDisplay() override;
    void ResetData();

    // --- the equalizer's response display ---
    // Shows `equalizer`'s response (null unlinks); the link is undone when either side goes.
    void LinkEqualizer(TMMEqualizer* equalizer);
    void SetResponseFormat(const WAVEFORMATEX* format) override { SetDisplayFormat(format); }
    void SetResponseWindow(TMMFFTWindow window) override { SetWindow(window); }
    void SetOnNeedData(std::function<void()> handler) override;
    void RefreshResponse() override { ResetDisplay(); }
    int32_t AnalysisBlockBytes() const override { return RefreshBytes(); }
    void AnalyseResponse(const uint8_t* data, int32_t bytes) override { RefreshDisplay(data, bytes); }

    // The area the columns are drawn in (inside the scales).
    QRect DrawingRect() const;
    bool InReadout() const { return readout_.load(); }
    // Calls `inspect` with the analysis state under the lock (for the application and checks).
    void Inspect(const std::function<void(const SpectrumAnalysis&)>& inspect) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void needData();
    void changed(bool resetsData);
    void takeFlags();
    void tick();
    void resizeAnalysis();
    void drawScales(QPainter& p, const QRect& area, const SpectrumAnalysis& a);
    void drawColumns(QPainter& p, const QRect& area, const SpectrumAnalysis& a);
    void drawScroll(QPainter& p, const QRect& area, const SpectrumAnalysis& a);
    // Every spot of every column in its active and its inactive colour, drawn once per look so a
    // repaint only copies the lit parts.
    void prepareSpotImages(const QSize& size);

    mutable std::recursive_mutex lock_; // recursive: drawing handlers may read properties
    SpectrumAnalysis analysis_;
    bool enabled_ = true;
    int space_ = 1, spotSpace_ = 1, spotHeight_ = 1, point1_ = 50, point2_ = 85;
    bool drawFreqScale_ = false, drawAmpScale_ = false;
    std::atomic<bool> shown_{false};
    std::atomic<bool> readout_{false};
    QPoint readoutAt_;
    bool inNeedData_ = false;
    TMMEqualizer* equalizer_ = nullptr;
    QImage scrollImage_;
    QImage activeSpots_, inactiveSpots_;
    std::vector<uint32_t> spotImagesKey_;
    uint64_t scrolledTo_ = 0;

    RepaintRequest repaint_{this};
    MainThreadNotification pcmOverflow_, gainOverflow_;
    SharedTimerService::Client* ticker_ = nullptr;
};
