#pragma once
// The displays of the main window: the big spectrum display `spec` on top, the input and output
// level meters with their envelope meters and scales at its sides, the peak-hold panel, the
// phase-correlation meter `Image4`, and the analysers the window reads but never shows (`q_spec`,
// `os_l`, `os_r`, placed outside the visible area). Created with their display settings; how the
// window turns connector readings into display values is the displays' own handler code.

#include <QLabel>
#include <QWidget>

#include "app/graph/MainGraph.h"
#include "dsp/displays/MMLevel.h"
#include "dsp/displays/MMLevelScale.h"
#include "dsp/displays/MMOscope.h"
#include "dsp/displays/MMSpectrum.h"

class PanelFill;
class CorrelationMeter;

class DisplayPanel {
public:
    // Creates every display as a child of `window`.
    explicit DisplayPanel(QWidget* window);

    TMMSpectrum* spec;
    TMMSpectrum* q_spec;
    PanelFill* pan_Level;    // input meters, left of the spectrum
    PanelFill* pan_LevelOut; // output meters, right of it
    TMMLevel* MMLevelInL;
    TMMLevel* MMLevelInR;
    TMMLevel* MMLevelOutL;
    TMMLevel* MMLevelOutR;
    TMMLevel* MMLevel3; // envelope, output right
    TMMLevel* MMLevel4; // envelope, output left
    TMMLevel* MMLevel5; // envelope, input left
    TMMLevel* MMLevel6; // envelope, input right
    TMMLevelScale* ScaleL;
    TMMLevelScale* MMLevelScale1;
    TMMOscope* os_l;
    TMMOscope* os_r;
    PanelFill* pan_overOL;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* lab_inLR;
    QLabel* lab_eqMode; // "ACCURATE EQ" in the spectrum's top right corner while that mode is on
    PanelFill* pan_phase;
    CorrelationMeter* Image4;

    // What the graph's connectors feed.
    MainDisplays ConnectorDisplays() const;
    // The envelope meters follow the devices: on while one runs.
    void SetEnvelopesEnabled(bool enabled);
    // The equalizer mode on the spectrum: a caption for the accurate equalizer, none for the default.
    void ShowEqualizerMode(bool accurate);
    // Lays the displays out: the spectrum and the meters `topHeight` high across the client width,
    // the correlation strip below them.
    void Arrange(int clientWidth, int topHeight);

    static constexpr int DesignTopHeight = 300; // spectrum and meters at the design size
    static constexpr int PhaseHeight = 50;      // the strip of the correlation meter
    static constexpr int MeterColumn = 78;      // each meter panel's width
};

// `Image4`: the stereo phase-correlation meter. It draws its face and a marker for a value from
// -1000 (opposite phase) to 1000 (in phase); 0 is uncorrelated.
class CorrelationMeter : public QWidget {
public:
    explicit CorrelationMeter(QWidget* parent = nullptr);
    int Value() const { return value_; }
    void SetValue(int value);
    QSize sizeHint() const override { return {606, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value_ = 0;
};
