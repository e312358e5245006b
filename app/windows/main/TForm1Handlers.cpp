// The main window's handlers: modes and transport, the program folder's pages and programs, the
// plug-in keys, project files, and the band and preset actions the start-up relies on.

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "app/controls/BitmapButton.h"
#include "app/controls/BitmapSlider.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/model/ProgramFolder.h"
#include "app/services/FileDialogService.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/analyser/TAnaSetup.h"
#include "app/windows/main/TForm1.h"
#include "app/windows/small/TfEq.h"
#include "settings/AtomicFile.h"

namespace {
constexpr const char* MakerWebAddress = "https://kelmora.example/sonavel";
// The filter uses the "description|pattern" pipe form, which FilterFromPipes converts for the
// dialog.
constexpr const char* ProjectFilter = "Equalizer Project File (*.prj)|*.prj";

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}
} // namespace

// --- modes and transport ---

void TForm1::OnlyInput1Click() {
    // There is no fallback here: if the input fails to start, the exception goes to the caller.
    Graph.WireInputOnly();
    Graph.MMWaveIn1.StartDevice();
}

// If the first start throws, the graph is rewired to input-only and started again; a second
// failure propagates. The result is false whenever the fallback was used, so callers can tell a
// full-duplex start from an input-only one.
bool TForm1::startInputWithFallback() {
    try {
        Graph.MMWaveIn1.StartDevice();
        return true;
    } catch (...) {
        // Whatever could not start, the input is analysed again; a failure there is reported.
        Graph.WireInputOnly();
        Graph.MMWaveIn1.StartDevice();
        return false;
    }
}

void TForm1::FullDuplex1Click() {
    Graph.WireFullDuplex();
    if (!startInputWithFallback()) return;
    // The detection (150 ms) and scan (1000 ms) timers start only when the full-duplex chain
    // started without the fallback.
    TimerDetect->start();
    TimScan->start();
}

void TForm1::btn_playClick() {
    FullDuplex1Click();
    // The buttons change only after FullDuplex1Click returns, including when it fell back to input
    // only. If it throws, they stay as they were.
    Panel.btn_play->setShownPressed(true);
    Panel.btn_stop->setShownPressed(false);
}

void TForm1::btn_stopClick() {
    Panel.btn_play->setShownPressed(false);
    Panel.btn_stop->setShownPressed(true);
    TimScan->stop();
    // Unlike Input1Click, this closes the output and input separately and then clears the spectrum
    // bars.
    Graph.MMWaveOut1.CloseDevice();
    Graph.MMWaveIn1.CloseDevice();
    ClearSpectrum();
}

void TForm1::Input1Click() {
    Graph.CloseDevices();
    // The driver window is modal, so the input restarts only after it is closed. The start's
    // result is ignored, so the detection and scan timers are not started again here.
    showWindow(Windows.TfDrvIn, true);
    startInputWithFallback();
}

void TForm1::OutputDevice1Click() {
    Graph.CloseDevices();
    showWindow(Windows.TfDrvOut, true);
    startInputWithFallback();
}

void TForm1::BatchRestoration2Click() {
    // The devices are closed and play is released before the non-modal batch window opens.
    Graph.CloseDevices();
    Panel.btn_play->setShownPressed(false);
    ClearSpectrum();
    showWindow(Windows.TMainForm);
}

void TForm1::MMWaveIn1Start() {
    Displays.SetEnvelopesEnabled(true);
}
void TForm1::MMWaveOut1Start() {
    Displays.SetEnvelopesEnabled(true);
}

void TForm1::MMWaveIn1Stop() {
    Displays.SetEnvelopesEnabled(false);
    std::vector<int32_t> bars = Displays.spec->BarValues();
    // This clears bars 0 through bandCount_ inclusive, limited by the bar count. For example, a
    // bandCount_ of 10 with 31 bars clears the first 11.
    for (int i = 0; i <= bandCount_ && i < static_cast<int>(bars.size()); ++i)
        bars[i] = 0;
    Displays.spec->SetBarValues(bars);
}

void TForm1::MMWaveOut1Stop() {
    // The player window's play, loop and record keys are released by the player itself.
    MMWaveIn1Stop();
}

// --- pages and programs ---

void TForm1::Setup1Click() {
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("trellmix");
    // The program is looked up next to the executable and started with that folder as its working
    // directory.
    ServiceRegistry::Shell().StartProgram(program, {}, QCoreApplication::applicationDirPath());
}

void TForm1::Setup2Click() {
    // The page lives inside the program folder and is opened by the shell's document handler.
    ServiceRegistry::Shell().OpenDocument(qpath(programFolder_ / "Stereomix" / "index.html"));
}

void TForm1::Help1Click() {
    ServiceRegistry::Shell().OpenDocument(qpath(programFolder_ / "Help" / "Sonavel.html"));
}

void TForm1::WebPage1Click() {
    ServiceRegistry::Shell().OpenUrl(QUrl(MakerWebAddress));
}

// --- plug-ins ---

void TForm1::btn_DSPClick() {
    TMMDSPPlugin& plugin = Graph.DSPPlugin;
    // The plug-in is disabled and unloaded first, so each click reloads it from scratch. It is
    // enabled again only after it opens, selects module 0 and initialises.
    plugin.Enabled = false;
    plugin.QuitModule();
    plugin.UnloadPlugIn();
    const std::filesystem::path library = FindPluginLibrary("dsp_mfx2.so");
    // An empty path means the library was not found. In both failure cases the plug-in stays
    // unloaded and disabled.
    if (library.empty() || !plugin.LoadPlugIn(library.string())) {
        ServiceRegistry::Messages().Show("Im very sorry, but the file dsp_mfx2.so is not in this directory.",
                                         QString(), MessageIcon::Error, DialogButton::Ok);
        return;
    }
    try {
        plugin.OpenModule();
        plugin.SelectModule(0);
        plugin.InitModule();
    } catch (...) {
        ServiceRegistry::Messages().Show("Sorry, can't load this PlugIn", QString(), MessageIcon::Error,
                                         DialogButton::Ok);
        return;
    }
    plugin.Enabled = true;
}

void TForm1::Button3Click() {
    // MMLEDLABEL1Click at the end toggles the equalizer. If it was on, it ends off with the
    // compressor box unchecked. If it was off, it ends on, the box is checked again and the
    // plug-in is re-enabled.
    Graph.DSPPlugin.Enabled = false;
    Panel.chb_comp->setChecked(false);
    chb_compClick();
    // "plugin2.ini" holds the plug-ins' factory settings: it replaces "plugin.ini" and stays, so
    // a reset can be repeated and a missing backup never costs the user's settings.
    if (const auto backup = AtomicFile::Read(programFolder_ / "plugin2.ini"))
        AtomicFile::Replace(programFolder_ / "plugin.ini", *backup);
    MMLEDLABEL1Click();
}

// --- project files ---

bool TForm1::enterProjectFolder() {
    // N1Click and Saveasdefault1Click continue whatever this returns; the message is the only
    // effect of a failure.
    if (MakeProjectFolder(programFolder_)) return true;
    ServiceRegistry::Messages().Show("Can't create directory", QString(), MessageIcon::Information,
                                     DialogButton::Ok);
    return false;
}

void TForm1::Einstellungen1Click() {
    FileDialogRequest request;
    request.initialDir = qpath(ProjectFolder(programFolder_));
    request.filter = FileDialogService::FilterFromPipes(ProjectFilter);
    request.defaultExtension = "prj";
    const QString file = ServiceRegistry::FileDialogs().Open(request);
    if (file.isEmpty()) return;
    // LoadProject fills Analyser and Setup. Those values then go to the analyser window, if it
    // exists, and to the four panel controls. If LoadProject throws, none of these are updated.
    LoadProject(file.toStdString(), Analyser, Setup);
    if (analyserWindow_) analyserWindow_->SetValues(Analyser);
    Panel.cbAutoEQ->setChecked(Setup.Auto);
    Panel.spQf->setValue(Setup.Q);
    Panel.EditfAn->setValue(Setup.fAn);
    Panel.editfend->setValue(Setup.fEnd);
}

void TForm1::N1Click() {
    enterProjectFolder();
    FileDialogRequest request;
    request.initialDir = qpath(ProjectFolder(programFolder_));
    request.filter = FileDialogService::FilterFromPipes(ProjectFilter);
    request.defaultExtension = "prj";
    const QString file = ServiceRegistry::FileDialogs().Save(request);
    if (file.isEmpty()) return;
    // The saved setup is read from the controls through currentSetup; the Setup member is not
    // updated.
    SaveProject(file.toStdString(), Analyser, currentSetup(), ProjectSave::ProjectFile);
}

void TForm1::Saveasdefault1Click() {
    enterProjectFolder();
    // The default file is written without asking. If SaveProject throws, the confirmation is not
    // shown.
    SaveProject(DefaultProjectFile(programFolder_), Analyser, currentSetup(), ProjectSave::AsDefault);
    ServiceRegistry::Messages().Show("All settings are saved as default!", QString(),
                                     MessageIcon::Information, DialogButton::Ok);
}

BandSetup TForm1::currentSetup() const {
    // These are aggregate fields in order: Auto, Q, start frequency, end frequency.
    return {Panel.cbAutoEQ->isChecked(), Panel.spQf->value(), Panel.EditfAn->intValue(),
            Panel.editfend->intValue()};
}

// --- bands, presets, switches ---

void TForm1::CalcLogFreq(int startFrequency, int endFrequency, int quality) {
    // The layout is stored because CurrentLayout, and with it GraphicEQ import and export, reads
    // layout_.
    layout_ = ::CalcLogFreq(startFrequency, endFrequency, quality);
    Bands.ShowLayout(layout_);
    Panel.Label3->setText(QString::fromStdString(layout_.OctaveLabel));
}

void TForm1::ApplyFactoryLayout(FactoryLayout layout) {
    const LayoutParameters p = FactoryLayoutParameters(layout);
    CalcLogFreq(p.StartFrequency, p.EndFrequency, p.Quality);
}

void TForm1::btn_eqFlatClick() {
    // A start not below the end leaves the bands as they are; the rest of flattening goes on.
    if (bandRangeAcceptable())
        CalcLogFreq(Panel.EditfAn->intValue(), Panel.editfend->intValue(), Panel.spQf->value());
    // Peak detection is off while its peaks, the correction and the sliders are reset. It is then
    // switched on whatever its earlier state was.
    Graph.PeakDetect.SetEnabled(false);
    Graph.PeakDetect.ResetPeaks();
    autoCorrection_.Reset();
    Bands.SetAllToZero();
    Graph.PeakDetect.SetEnabled(true);
}

void TForm1::chb_compClick() {
    // The plug-in follows the compressor box: unchecked disables it, checked enables it.
    Graph.DSPPlugin.Enabled = Panel.chb_comp->isChecked();
}

void TForm1::chb_accurateClick() {
    const bool accurate = Panel.chb_accurate->isChecked();
    // The display follows the box before the early return, even when the graph already has that
    // mode.
    Displays.ShowEqualizerMode(accurate);
    if (accurate == Graph.Accurate()) return;
    Graph.SetAccurate(accurate);
    if (!Graph.FullDuplexWired()) return; // the next full-duplex wiring picks it up
    // With the input running, FullDuplex1Click rewires and restarts the chain, with its fallback.
    // Otherwise only the wiring changes.
    if (Graph.MMWaveIn1.DeviceStarted())
        FullDuplex1Click();
    else
        Graph.WireFullDuplex();
}

void TForm1::MMLEDLABEL1Click() {
    TMMEqualizer& eq = Graph.EQStereo;
    // The new state comes from EQStereo alone, and AccurateEQ is forced to match. After each click
    // both equalizers agree, even if they differed before.
    const bool on = !eq.GetEnabled();
    eq.SetEnabled(on);
    // The switch holds for whichever equalizer the chain links.
    Graph.AccurateEQ.SetEnabled(on);
    Panel.MMLEDLABEL1->setText(on ? "EQ ON" : "EQ OFF");
    // The compressor box follows the equalizer, and chb_compClick applies it to the plug-in.
    Panel.chb_comp->setChecked(on);
    chb_compClick();
    if (!on) Graph.DSPPlugin.Enabled = false;
    PlayerVolume = on ? 16384 : 12000;
    if (OnPlayerVolume) OnPlayerVolume(PlayerVolume);
    const QString notice = on ? "Graphic Equalizer ON" : "Graphic Equalizer OFF";
    if (noticeWindow_) noticeWindow_->ShowNotice(notice);
}

void TForm1::LEDLABClick() {
    // Opening the preset window switches automatic correction off first.
    Panel.cbAutoEQ->setChecked(false);
    showWindow(Windows.TFrmLoad);
}

void TForm1::Button1Click() {
    // The first click shows the zoom controls; the next click hides them and recalculates the
    // bands.
    if (Panel.ZoomVisible()) {
        // The controls stay open until their values make a band range.
        if (!bandRangeAcceptable()) return;
        Panel.SetZoomVisible(false);
        CalcLogFreq(Panel.EditfAn->intValue(), Panel.editfend->intValue(), Panel.spQf->value());
    } else {
        Panel.SetZoomVisible(true);
    }
}

void TForm1::readPresetList() {
    const PresetStore store(programFolder_);
    // The list is required: without it there is nothing to choose from.
    if (!std::filesystem::exists(store.ListFile()))
        throw EPresetError("Cannot open file \"" + store.ListFile().string() + "\". " +
                           std::strerror(ENOENT));
    presetNames_ = store.ReadList();
    showPresetList();
}

void TForm1::LoadPreset(const std::string& name) {
    // Errors from Load reach the caller. SelectPreset swallows them, while a guarded handler
    // reports them.
    Bands.SetPositions(PresetStore(programFolder_).Load(name));
}

void TForm1::SelectPreset(const std::string& name) {
    // An empty name changes nothing. A name that is not in the list is shown but not loaded:
    // typing "rock" shows "ROCK" and leaves the sliders as they are.
    if (name.empty()) return;
    if (std::find(presetNames_.begin(), presetNames_.end(), name) != presetNames_.end()) {
        try {
            LoadPreset(name);
        } catch (...) {
        }
    }
    Panel.LEDLAB->setText(QString::fromStdString(name).toUpper());
}

void TForm1::ClearSpectrum() {
    TMMSpectrum* spec = Displays.spec;
    // The peak count drops to 0 while bars 0 through 30 are cleared, then returns to 1.
    spec->SetNumPeaks(0);
    std::vector<int32_t> bars = spec->BarValues();
    for (int i = 0; i <= 30 && i < static_cast<int>(bars.size()); ++i)
        bars[i] = 0;
    spec->SetBarValues(bars);
    spec->SetNumPeaks(1);
}

void TForm1::CalcScanBands(int startFrequency, int endFrequency, int quality) {
    // The scan bands are only stored here; nothing is displayed.
    scanBands_ = ::CalcScanBands(startFrequency, endFrequency, quality);
}

void TForm1::Timer_userTimer() {
    // The timer stops first, so TForm2 opens once.
    Timer_user->stop();
    showWindow(Windows.TForm2);
}
