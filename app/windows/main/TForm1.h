#pragma once
// The main window: a thin shell around its collaborators. It owns the real-time graph
// (MainGraph), the displays (DisplayPanel), the band sliders (BandPanel) and the settings panel
// (SettingsPanel); its handlers wire them together and to the other windows.
//
// Start-up: the constructor is FormCreate; the first show runs FormShow's seventeen steps, each
// of which may end the start-up with the application's error dialog, the steps before it staying
// done. Closing runs FormCloseQuery (always yes) and FormClose, which writes the settings; a
// failed write is reported and the window still closes.
//
// Threads: main thread only. Device notifications reach the handlers on the main thread.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/graph/MainGraph.h"
#include "app/model/AutoCorrection.h"
#include "app/model/DisplayReadings.h"
#include "app/model/MainSettings.h"
#include "app/model/ProjectFile.h"
#include "app/windows/main/BandPanel.h"
#include "app/windows/main/DisplayPanel.h"
#include "app/windows/main/SecondaryWindows.h"
#include "app/windows/main/SettingsPanel.h"
#include "stream/MMServices.h"

class QAction;
class QMenu;
class TAnaSetup;
class TFrmLoad;
class TfEq;
class WaveService;

class TForm1 : public QMainWindow {
public:
    struct Options {
        // The devices' wave service; null is the process's (ALSA).
        std::shared_ptr<WaveService> waveService;
        // The program folder; empty is ProgramFolderPath().
        std::filesystem::path programFolder;
    };

    explicit TForm1(Options options = {});
    ~TForm1() override;

    // The windows the menus open; set by the program entry before the window is shown.
    SecondaryWindows Windows;
    // The start-up splash, closed at the end of FormShow.
    QWidget* Splash = nullptr;

    // The client area under the menu: the parent of every panel.
    QWidget* Client;
    MainGraph Graph;
    DisplayPanel Displays;
    BandPanel Bands;
    SettingsPanel Panel;
    QTimer* TimScan;
    QTimer* TimerDetect;
    QTimer* Timer_Gauge;
    QTimer* Timer_user;

    // The last step of FormShow that was done (0 before it ran, 17 when start-up went through).
    int ShowStepsDone() const { return showStepsDone_; }
    const std::filesystem::path& ProgramFolder() const { return programFolder_; }
    QAction* Action(const char* objectName) const;

    // --- lifecycle ---
    void FormCreate();
    void FormShow();
    bool FormCloseQuery() { return true; }
    void FormClose();

    // --- modes and transport ---
    void OnlyInput1Click();
    void FullDuplex1Click();
    void btn_playClick();
    void btn_stopClick();
    void Input1Click();
    void OutputDevice1Click();
    void BatchRestoration2Click();
    void MMWaveIn1Start();
    void MMWaveIn1Stop();
    void MMWaveOut1Start();
    void MMWaveOut1Stop();

    // --- the program folder's pages and programs ---
    void Setup1Click();
    void Setup2Click();
    void Help1Click();
    void WebPage1Click();

    // --- plug-ins ---
    void btn_DSPClick();
    void Button3Click();

    // --- project files ---
    void Einstellungen1Click(); // "&Load Project File"
    void N1Click();             // "&Save Project File"
    void Saveasdefault1Click();

    // --- bands, presets and switches (their full behaviour belongs to the equalizer's handlers) ---
    void CalcLogFreq(int startFrequency, int endFrequency, int quality);
    void btn_eqFlatClick();
    void chb_compClick();
    // "Accurate EQ": picks the equalizer of the full-duplex chain; a running full duplex is
    // re-wired (both devices closed, wired, the input started) as the mode changes are.
    void chb_accurateClick();
    void MMLEDLABEL1Click();
    void LEDLABClick();
    void Button1Click();
    void LoadPreset(const std::string& name);
    // The preset manager's choice of a preset: loads it when the list has it (ignoring errors) and
    // shows its name in capitals.
    void SelectPreset(const std::string& name);
    void ApplyFactoryLayout(FactoryLayout layout);
    void ClearSpectrum();
    void CalcScanBands(int startFrequency, int endFrequency, int quality);

    // --- equalizer, presets and displays (EqualizerHandlers.cpp) ---
    // Adds the name to the preset list (also when it is there), writes the list, then the sliders.
    void SavePreset(const std::string& name);
    // Removes the list entry at index and writes the list; the preset's data stay.
    void DeletePreset(int index);
    const std::vector<std::string>& PresetNames() const { return presetNames_; }
    // Moves every slider at once: the equalizer takes all the changed gains as one update.
    void ApplyPositions(const FaderPositions& positions);
    const BandLayout& CurrentLayout() const { return layout_; }
    // The correction's state, which the two timers drive.
    AutoCorrection& Correction() { return autoCorrection_; }
    void TimerDetectTimer();
    void TimScanTimer();
    void SetDisplayKind(TMMSpectrumKind kind, const char* text);
    void MMConnector2Trigger();
    void MMConnector1Trigger();
    void pan_overOLClick();
    // The peak-hold step of MMConnector1Trigger alone.
    void updatePeakHold();
    // How often the connectors' readings reach the displays: one buffer's time.
    static constexpr int DisplayIntervalMs = 46;
    // The player's volume the equalizer switch sets (16384 with the equalizer, 12000 without);
    // the player window follows it through OnPlayerVolume.
    int PlayerVolume = 16384;
    std::function<void(int)> OnPlayerVolume;
    TFrmLoad* PresetWindow() const { return presetWindow_; }
    TAnaSetup* AnalyserWindow() const { return analyserWindow_; }
    TfEq* NoticeWindow() const { return noticeWindow_; }

    void Timer_userTimer();

    // The analyser's settings as read from and written to "Default.prj".
    AnalyserSettings Analyser;
    BandSetup Setup;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ShowSteps;
    void FormResize();
    void buildMenu();
    // Runs a handler; what it throws goes to the application's error dialog.
    template <typename F> void guarded(F&& handler) { GuardedCall(std::forward<F>(handler)); }
    void connectHandlers();
    // Starts the input in the current graph; when that fails, in the input-only graph (false).
    bool startInputWithFallback();
    void showWindow(QWidget* window, bool modal = false);
    void updateWindowEntries();
    void readPresetList();
    CloseTimeState closeTimeState() const;
    BandSetup currentSetup() const;
    bool enterProjectFolder();
    void createBandWindows();
    // The spectrum's scale labels for the ticks it has room for at its present width.
    void showSpectrumScale();
    void connectBandHandlers();
    void showPresetList();
    bool bandRangeAcceptable();

    std::filesystem::path programFolder_;
    std::vector<std::pair<QAction*, QWidget * SecondaryWindows::*>> windowEntries_;
    bool shown_ = false;
    int showStepsDone_ = 0;
    AutoCorrection autoCorrection_;
    // What other windows hold in their controls until they exist.
    int crosst_ = 0;
    std::string openDialogFolder_, mixOpenDialogFolder_, saveDialogFolder_;
    int playerTop_ = 0, playerLeft_ = 0;
    std::vector<std::string> presetNames_;
    // Display state of the correlation meter and the band bars.
    int bandCount_ = 0;
    ScanBands scanBands_;
    BandLayout layout_;
    CorrelationMean correlation_;
    int32_t peakHoldL_ = 0, peakHoldR_ = 0;
    QElapsedTimer inputShown_, outputShown_;
    TFrmLoad* presetWindow_ = nullptr;
    TAnaSetup* analyserWindow_ = nullptr;
    TfEq* noticeWindow_ = nullptr;
};
