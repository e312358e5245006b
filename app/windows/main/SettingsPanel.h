#pragma once
// The settings panel `pan_settings` below the band sliders: the preset display `LEDLAB`, the
// equalizer on/off display `MMLEDLABEL1`, the automatic-correction, compressor and accurate
// equalizer check boxes,
// flattening and the zoom controls for the band range, and the transport keys. The panel only
// holds the controls; the window connects them to its handlers.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

class BitmapButton;
class LedLabel;
class LedSpinBox;
class NumberEdit;
class PanelFill;
class QWidget;

class SettingsPanel {
public:
    explicit SettingsPanel(QWidget* window);

    PanelFill* pan_settings;
    LedLabel* LEDLAB;
    LedLabel* MMLEDLABEL1;
    QCheckBox* cbAutoEQ;
    QCheckBox* chb_comp;
    QCheckBox* chb_accurate; // "Accurate EQ": the accurate equalizer in the real-time chain
    BitmapButton* btn_eqFlat;
    BitmapButton* Button1; // "Zoom Equalizer"
    NumberEdit* EditfAn;
    NumberEdit* editfend;
    LedSpinBox* spQf;
    QLabel* Label3;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QGroupBox* rgLog;
    QRadioButton* rgLogLogarithmic;
    QRadioButton* rgLogLinear;
    BitmapButton* btn_play;
    BitmapButton* btn_stop;
    BitmapButton* btn_eject;
    BitmapButton* btn_DSP;
    BitmapButton* Button3;

    // The zoom controls (start, end, quality, bands per octave and their captions).
    bool ZoomVisible() const;
    void SetZoomVisible(bool visible);
    // "Logarithmic" is index 0.
    int LayoutIndex() const { return rgLogLinear->isChecked() ? 1 : 0; }

    static constexpr int Width = 980;
    static constexpr int Height = 110;
};
