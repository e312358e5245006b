#pragma once
// The equalizer's front: 31 vertical band sliders `s1`..`s31` from -12 to +12 dB, the band's
// centre frequency above each (`lab1`, `Lab2`..`Lab31`) and its position below (`Labe1`..`Labe31`),
// on the panel `pan_eq`. A slider's position is its band's gain; moving one sets the gain of its
// entry of the equalizer's filter list and its point's gain in the accurate equalizer, whichever
// of the two the graph links.

#include <QLabel>
#include <array>

#include "app/model/BandLayout.h"
#include "app/model/PresetStore.h"

class BitmapSlider;
class PanelFill;
class QWidget;
class TMMAccurateEqualizer;
class TMMEqualizer;

class BandPanel {
public:
    BandPanel(QWidget* window, TMMEqualizer& equalizer, TMMAccurateEqualizer& accurate);

    PanelFill* pan_eq;
    std::array<BitmapSlider*, BandCount> s{}; // s[0] is s1
    std::array<QLabel*, BandCount> Lab{};     // frequency labels; Lab[0] is lab1
    std::array<QLabel*, BandCount> Labe{};    // value labels

    // The frequency labels and the filter entries 0..30 for these bands, at 0 dB; the sliders stay.
    // The accurate equalizer's points move to the bands' centres with the sliders' gains.
    void ShowLayout(const BandLayout& layout);
    // Every slider and value label to 0.
    void SetAllToZero();
    void SetPositions(const FaderPositions& positions);
    FaderPositions Positions() const;

    static constexpr int Width = 980;
    static constexpr int Height = 268;

private:
    void sliderChanged(int band, int position);
    // The slider's tooltip: its band's range and gain.
    void showTip(int band);

    // The points at the layout's centres with the sliders' gains, in one redesign.
    void setAccuratePoints();

    TMMEqualizer& equalizer_;
    TMMAccurateEqualizer& accurate_;
    bool settingPositions_ = false; // SetPositions hands the accurate equalizer one change
    BandLayout layout_;
};
