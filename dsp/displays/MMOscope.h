#pragma once
// The waveform display: one screen width of points from the data a connector hands over, drawn
// as dots or lines, or in scroll mode the minimum and maximum of each block as a scrolling bar.
// For the line kind it keeps the level of every drawn point in a value array the application
// reads (the main window computes the stereo correlation from two of them).
//
// Threads. Properties, painting, mouse handling and destruction belong to the main thread.
// Readings come from the thread that refreshes the connector. `lock_` guards the analysis state;
// the application reads the value array through ValueArray(), which takes it.

#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>

#include "dsp/displays/DisplaySupport.h"
#include "dsp/displays/OscopeAnalysis.h"
#include "stream/ConnectorDisplay.h"

class QPainter;

class TMMOscope : public QWidget, public ConnectorDisplay {
public:
    using Notify = std::function<void(TMMOscope* sender)>;
    using DrawLine = std::function<void(TMMOscope* sender, QPainter& canvas, const QRect& rect,
                                        const std::vector<int32_t>& data)>;
    using Select = std::function<void(TMMOscope* sender, int min, int max)>;

    explicit TMMOscope(QWidget* parent = nullptr);
    ~TMMOscope() override;

    // --- published properties ---
    bool Enabled() const;
    void SetEnabled(bool value);
    TMMOscopeKind Kind() const;
    void SetKind(TMMOscopeKind value);
    TMMBits BitLength() const;
    void SetBitLength(TMMBits value);
    TMMMode Mode() const;
    void SetMode(TMMMode value);
    TMMChannel Channel() const;
    void SetChannel(TMMChannel value);
    int32_t SampleRate() const;
    void SetSampleRate(int32_t value);
    int Zoom() const;
    void SetZoom(int value);
    int Steps() const;
    void SetSteps(int value);
    int Gain() const;
    void SetGain(int value);
    TMMOscopeEffect Effect() const;
    void SetEffect(TMMOscopeEffect value);
    bool LowPass() const;
    void SetLowPass(bool value);
    bool Scroll() const;
    void SetScroll(bool value);
    bool Accelerate() const;
    void SetAccelerate(bool value);
    int32_t FFTLength() const;
    void SetFFTLength(int32_t value);
    int BarWidth() const;
    void SetBarWidth(int value);
    bool DrawMidLine = false, DrawGrid = false;
    bool DrawAmpScale() const { return drawAmpScale_; }
    void SetDrawAmpScale(bool value);
    bool DrawTimeScale() const { return drawTimeScale_; }
    void SetDrawTimeScale(bool value);
    bool ShowInfo = true, UseSelection = false, Locked = false;
    uint32_t ForegroundColor = 16776960, InactiveColor = 8421376, EffectColor = 255, DisabledColor = 8421504,
             ScaleTextColor = 0, ScaleLineColor = 0, GridColor = 8421504, BarColor = 8421504,
             BarTickColor = 16777215, SelectionColor = 255, SelectionDotColor = 255, LocatorColor = 65535;

    Notify OnPcmOverflow, OnGainOverflow, OnPostPaint, OnUpdate, OnArrayNew, OnArrayFull;
    DrawLine OnDrawLine;
    Select OnSelecting, OnSelectEnd;

    // --- the connector's display interface ---
    void SetDisplayFormat(const WAVEFORMATEX* format) override;
    int32_t RefreshBytes() const override;
    int32_t RefreshAdvance() const override;
    void RefreshDisplay(const uint8_t* data, int32_t bytes) override;
    void ResetDisplay() override;

    // The level of each drawn point (index = point), and whether it holds data.
    std::vector<double> ValueArray() const;
    bool ValueArrayFilled() const;
    int Points() const;
    QRect DrawingRect() const;
    // Selection in points (-1 when unset) and the locator.
    int SelectionStart() const { return selStart_; }
    int SelectionEnd() const { return selEnd_; }
    int Locator = -1;
    void Inspect(const std::function<void(const OscopeAnalysis&)>& inspect) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void resizeAnalysis();
    void takeFlags(); // lock_ held
    void restartOthers();
    void drawScales(QPainter& p, const QRect& area);

    mutable std::recursive_mutex lock_; // recursive: drawing handlers may read properties
    OscopeAnalysis analysis_;
    bool enabled_ = true;
    bool drawAmpScale_ = false, drawTimeScale_ = false;
    std::atomic<bool> shown_{false};
    std::atomic<bool> readout_{false};
    QPoint readoutAt_;
    bool selecting_ = false;
    int selStart_ = -1, selEnd_ = -1, selAnchor_ = -1;

    RepaintRequest repaint_{this};
    MainThreadNotification pcmOverflow_, gainOverflow_, arrayNew_, arrayFull_;
};
