#pragma once
// The analyser setup window: how the main window's spectrum and level meters look. Every control
// applies its value at once to the displays and to the analyser settings the project files
// store; loading a project sets the controls, which applies them the same way.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/model/ProjectFile.h"

class ColorButton;
class ControlSwitch;
class DisplayPanel;
class LedLabel;
class LedSpinBox;

class TAnaSetup : public QWidget {
public:
    // `anchor` is the main window's equalizer panel: the window opens over it.
    TAnaSetup(DisplayPanel& displays, AnalyserSettings& settings, QWidget* anchor, QWidget* parent = nullptr);

    LedSpinBox* MMLEDSpinDecay;
    QCheckBox* DrowFreqScale;
    QCheckBox* WrawAmpScal;
    ControlSwitch* MMSwitch1;
    LedSpinBox* MMLEDSpin2;
    LedSpinBox* ckbSpot;
    LedSpinBox* ckbPeak;
    QCheckBox* ckbInfo;
    LedSpinBox* spn_ol;
    LedSpinBox* sp_10ms;
    ColorButton* cb_Top;
    ColorButton* cb_middle;
    ColorButton* cb_low;
    LedLabel* LedLab1;
    QPushButton* Button1;
    QTimer* Timer1;

    // Sets every control from stored settings and applies each value, changed or not.
    void SetValues(const AnalyserSettings& values);

    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void MMLEDSpinDecayChange();
    void DrowFreqScaleClick();
    void WrawAmpScalClick();
    void MMSwitch1Change();
    void MMLEDSpin2Change();
    void ckbSpotChange();
    void ckbPeakChange();
    void ckbInfoClick();
    void spn_olChange();
    void sp_10msChange();
    void cb_TopChange();
    void cb_middleChange();
    void cb_lowChange();
    void Button1Click();

    // The six LED spin boxes, whose colour the timer changes.
    std::array<LedSpinBox*, 6> LedSpinBoxes() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    DisplayPanel& d_;
    AnalyserSettings& settings_;
    QWidget* anchor_;
};

// Colours as the displays and project files keep them (0x00BBGGRR) and as Qt does.
uint32_t ToStoredColor(const QColor& color);
QColor FromStoredColor(uint32_t value);
