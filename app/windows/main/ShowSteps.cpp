/*
 * Brings the main window f from creation to its first running state as a fixed sequence of
 * numbered steps that Run executes one by one. The steps install the band filters, restore the
 * stored devices, prepare the correlation, bands and spectrum, read the default project and the
 * check boxes, and load the enhancer plug-in and the presets. They end in input-only mode with the
 * detection timers running. Later steps depend on earlier ones: the checks are read before their
 * handlers are applied, and the plug-in is loaded before its module is opened.
 */
#include "app/windows/main/ShowSteps.h"
#include "app/windows/analyser/TAnaSetup.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "app/controls/BitmapButton.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/model/ProgramFolder.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/main/TForm1.h"

// Runs the start-up steps in order and sets done to each step's number once that step returns, so
// done ends at Count (17) on a full run. If a step throws, done stays at the last step that
// finished. If the enhancer library cannot be loaded at step 11, done stays at 10 and steps 11 to
// 17 never run.
void ShowSteps::Run(int& done) {
    const std::function<void()> steps[] = {
        [&] { appendBandFilters(); },
        [&] { applyDevices(); },
        [&] { setUpCorrelation(); },
        [&] { scanBands(); },
        [&] { setUpSpectrum(); },
        [&] { flatten(); },
        [&] { readDefaultProject(); },
        [&] { applyChecksAndBands(); },
        [&] { readDialogFolders(); },
        [&] { frequencyScale(); },
        [] {}, // 11: the enhancer, below
        [&] { closeSplash(); },
        [&] { loadPresetList(); },
        [&] { startEnhancer(); },
        [&] { loadDefaultPreset(); },
        [&] {
            closeSplash();
            f.setWindowTitle("Sonavel");
        },
        [&] { enterInputOnly(); },
    };
    // Keeps the array the same length as Count, so the index step - 1 always matches the step
    // number.
    static_assert(std::size(steps) == Count);
    for (int step = 1; step <= Count; ++step) {
        // The enhancer check comes before the empty entry 11, so a failed load stops the sequence
        // before the splash closes and before anything uses the plug-in.
        if (step == 11 && !loadEnhancer()) return;
        steps[step - 1]();
        done = step;
    }
}

void ShowSteps::appendBandFilters() {
    SetUpMainFilterList(f.Graph.EQStereo.Filters());
}

// Collects the devices' current settings and hands them to ReadDeviceSettings, then applies the
// result to the output and the input.
void ShowSteps::applyDevices() {
    MainGraph& g = f.Graph;
    DeviceSettings current;
    current.DeviceIdOut = g.MMWaveOut1.DeviceID();
    current.CBModeOut = g.MMWaveOut1.CallBackMode();
    current.DeviceIdIn = g.MMWaveIn1.DeviceID();
    current.CBModeIn = g.MMWaveIn1.CallBackMode();
    current.Samplerate = g.MMWaveIn1.SampleRate();
    const DeviceSettings stored = ReadDeviceSettings(current);
    // A stored mode outside the three known ones is no mode at all: keep the current one.
    auto mode = [](int stored, TMMCBMode current) {
        // A stored value from cmWindow to cmThread becomes that mode. Any other value, for example
        // a corrupt entry, leaves the device's current mode in place.
        return stored >= cmWindow && stored <= cmThread ? static_cast<TMMCBMode>(stored) : current;
    };
    g.MMWaveOut1.SetDeviceID(stored.DeviceIdOut);
    g.MMWaveOut1.SetCallBackMode(mode(stored.CBModeOut, g.MMWaveOut1.CallBackMode()));
    f.crosst_ = stored.crosst;
    g.MMWaveIn1.SetDeviceID(stored.DeviceIdIn);
    g.MMWaveIn1.SetCallBackMode(mode(stored.CBModeIn, g.MMWaveIn1.CallBackMode()));
    // The sample rate is set only on the input device.
    g.MMWaveIn1.SetSampleRate(stored.Samplerate);
}

void ShowSteps::setUpCorrelation() {
    f.correlation_.Reset();
    // MMConnector2Trigger remaps the spectrum's bars only while bandCount_ equals BandCount.
    f.bandCount_ = 31;
}

void ShowSteps::scanBands() {
    f.CalcScanBands(20, 20000, 50);
}

// CustomScale must be set before showSpectrumScale, which returns at once without it.
// ExternalPeakInfo makes MMConnector2Trigger supply PeakFrequency from the loudest bar.
void ShowSteps::setUpSpectrum() {
    TMMSpectrum* spec = f.Displays.spec;
    spec->CustomScale = true;
    f.showSpectrumScale();
    spec->DisplayPeak = true;
    spec->ExternalPeakInfo = true;
    spec->update();
}

void ShowSteps::flatten() {
    f.btn_eqFlatClick();
}

void ShowSteps::readDefaultProject() {
    ReadProjectAtShow(DefaultProjectFile(f.ProgramFolder()), f.Analyser, f.Setup);
    if (TAnaSetup* setup = f.AnalyserWindow()) setup->SetValues(f.Analyser);
    SettingsPanel& p = f.Panel;
    // The check boxes' current states go in with the request, so the panel's constructor defaults
    // are what ReadCheckSettings receives.
    const CheckSettings checks =
        ReadCheckSettings({p.cbAutoEQ->isChecked(), p.chb_comp->isChecked(), p.chb_accurate->isChecked()});
    p.cbAutoEQ->setChecked(checks.AutoEq);
    p.chb_comp->setChecked(checks.Comp);
    p.chb_accurate->setChecked(checks.Accurate);
    p.spQf->setValue(f.Setup.Q);
    p.EditfAn->setValue(f.Setup.fAn);
    p.editfend->setValue(f.Setup.fEnd);
}

// Runs after readDefaultProject, so the compressor and accurate handlers act on the loaded check
// states. The bands are recalculated from the loaded start, end and Q, then flattened.
void ShowSteps::applyChecksAndBands() {
    f.chb_compClick();
    f.chb_accurateClick();
    const SettingsPanel& p = f.Panel;
    f.CalcLogFreq(p.EditfAn->intValue(), p.editfend->intValue(), p.spQf->value());
    f.btn_eqFlatClick();
}

void ShowSteps::readDialogFolders() {
    const DialogFolders folders = ReadDialogFolders(f.ProgramFolder());
    f.openDialogFolder_ = folders.open;
    // The mix list's open folder starts as the general open folder.
    f.mixOpenDialogFolder_ = folders.open;
    f.saveDialogFolder_ = folders.save;
}

void ShowSteps::frequencyScale() {
    f.Displays.spec->SetFrequencyScale(1);
}

bool ShowSteps::loadEnhancer() {
    const std::filesystem::path library = FindPluginLibrary(EnhancerFile);
    // An empty path and a failed load both end in the same message and a false result.
    if (!library.empty() && f.Graph.DSPPlugin.LoadPlugIn(library.string())) return true;
    ServiceRegistry::Messages().Show(
        QString("Im very sorry, but this file %1 is not in this directory.").arg(EnhancerFile), QString(),
        MessageIcon::Error, DialogButton::Ok);
    return false;
}

void ShowSteps::closeSplash() {
    if (f.Splash) f.Splash->close();
}

void ShowSteps::loadPresetList() {
    f.readPresetList();
    const int index = ReadPresetIndex();
    // The preset manager's selection: an index outside the list selects nothing.
    if (index >= 0 && index < static_cast<int>(f.presetNames_.size())) f.SelectPreset(f.presetNames_[index]);
    f.LoadPreset(f.Panel.LEDLAB->text().toStdString());
}

// The library was loaded at step 11. Module 0 is opened and initialised before the plug-in is
// enabled.
void ShowSteps::startEnhancer() {
    TMMDSPPlugin& plugin = f.Graph.DSPPlugin;
    plugin.OpenModule();
    plugin.SelectModule(0);
    plugin.InitModule();
    plugin.Enabled = true;
}

void ShowSteps::loadDefaultPreset() {
    f.LoadPreset("Default");
}

// The timers start last, so detection and scanning begin only after everything else is set. Both
// timer handlers return at once unless cbAutoEQ is checked.
void ShowSteps::enterInputOnly() {
    f.OnlyInput1Click();
    f.Panel.btn_play->setShownPressed(true);
    f.TimerDetect->start();
    f.TimScan->start();
}
