/*
 * Builds the main window and runs its life cycle. The constructor creates the client area, the
 * graph, the three panels and four timers, wires the menus and handlers, and ends with FormCreate,
 * which places the window, applies the skin and reads the player's position. The first show that
 * the application itself causes runs the ShowSteps start-up once and records how far it got.
 * Closing stops the timers and devices, unloads the plug-in and writes a snapshot of the graph,
 * panels and fields. Each resize lays out the displays again and centres the band and settings
 * panels.
 */
#include "app/windows/main/TForm1.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QMenuBar>
#include <QShowEvent>

#include "app/controls/BitmapButton.h"
#include "app/controls/BitmapSlider.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PanelFill.h"
#include "app/controls/SkinLoader.h"
#include "app/model/EnhancerKey.h"
#include "app/model/ProgramFolder.h"
#include "app/model/StoredPath.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/main/ShowSteps.h"
#include "settings/Registry.h"
#include "settings/SettingsError.h"
#include "stream/MMServices.h"

// The panels take Client as their parent, and Bands takes the graph's two equalizers. These
// initialisers therefore depend on Client and Graph being declared before the panels in the class.
// programFolder_ falls back to ProgramFolderPath() when the option is empty.
TForm1::TForm1(Options options)
    : Client(new QWidget), Graph(options.waveService), Displays(Client),
      Bands(Client, Graph.EQStereo, Graph.AccurateEQ), Panel(Client),
      programFolder_(options.programFolder.empty() ? ProgramFolderPath() : options.programFolder) {
    setObjectName("TForm1");
    setCentralWidget(Client);
    Client->setObjectName("Client");
    Client->setAutoFillBackground(true);
    // The destructor reverses this by attaching an empty set once the devices are closed.
    Graph.AttachDisplays(Displays.ConnectorDisplays());

    // Each timer is a child of the window, so the window owns it. Only Timer_user starts here:
    // after 2000 ms Timer_userTimer stops it and opens TForm2.
    auto timer = [this](const char* name, int interval, bool enabled) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        if (enabled) t->start();
        return t;
    };
    TimScan = timer("TimScan", 1000, false);
    TimerDetect = timer("TimerDetect", 150, false);
    Timer_Gauge = timer("Timer_Gauge", 1000, false);
    Timer_user = timer("Timer_user", 2000, true);

    createBandWindows();
    buildMenu();
    connectHandlers();
    connectBandHandlers();
    // FormCreate runs last, after every control and handler exists.
    FormCreate();
}

TForm1::~TForm1() {
    // The devices stop before the displays they feed go away.
    Graph.CloseDevices();
    Graph.AttachDisplays({});
}

void TForm1::FormCreate() {
    const WindowPlacement placement = ReadMainPlacement();
    move(placement.left, placement.top);
    resize(placement.width, placement.height);
    // If any of these three steps throws, the rest of the block is skipped and the error goes to
    // the dialog. The placement above and the player position below are still applied. Because the
    // current directory becomes the program folder, later relative paths resolve there. An
    // absolute stored skin path replaces the folder, as std::filesystem's / operator does.
    guarded([&] {
        WriteEnhancerStartValues();
        QDir::setCurrent(QString::fromStdString(programFolder_.string()));
        SkinLoader::Apply(
            QString::fromStdString((programFolder_ / NormaliseStoredPath(ReadSkin())).string()));
    });
    // Both values default to 0 and are only carried through to closeTimeState for writing on
    // close.
    playerTop_ = ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "wtop", 0);
    playerLeft_ = ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "wleft", 0);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is restored.
    // shown_ is set before FormShow, so a start-up that ends early is never retried.
    if (shown_ || event->spontaneous()) return;
    shown_ = true;
    updateWindowEntries();
    FormShow();
}

void TForm1::FormShow() {
    ShowSteps steps(*this);
    // Run advances showStepsDone_ through the reference. A step that throws therefore leaves the
    // count at the steps already done, and guarded reports the error.
    guarded([&] { steps.Run(showStepsDone_); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    // A start-up that ended early leaves the splash open; the program ends with this window.
    if (Splash) Splash->close();
    event->accept();
}

void TForm1::FormClose() {
    TimScan->stop();
    TimerDetect->stop();
    Timer_Gauge->stop();
    Graph.CloseDevices();
    Graph.DSPPlugin.UnloadPlugIn();
    // A failed write is reported and ends the writing; the window closes all the same.
    guarded([&] { WriteCloseTimeSettings(programFolder_, closeTimeState()); });
}

CloseTimeState TForm1::closeTimeState() const {
    CloseTimeState s;
    s.devices.DeviceIdOut = Graph.MMWaveOut1.DeviceID();
    s.devices.CBModeOut = Graph.MMWaveOut1.CallBackMode();
    s.devices.DeviceIdIn = Graph.MMWaveIn1.DeviceID();
    s.devices.CBModeIn = Graph.MMWaveIn1.CallBackMode();
    s.devices.Samplerate = Graph.MMWaveIn1.SampleRate();
    s.devices.crosst = crosst_;
    s.checks = {Panel.cbAutoEQ->isChecked(), Panel.chb_comp->isChecked(), Panel.chb_accurate->isChecked()};
    s.openDialogFolder = openDialogFolder_;
    s.mixOpenDialogFolder = mixOpenDialogFolder_;
    s.saveDialogFolder = saveDialogFolder_;
    s.analyser = Analyser;
    s.playerTop = playerTop_;
    s.playerLeft = playerLeft_;
    // The order here is top (y) before left (x), then width and height.
    s.main = {y(), x(), width(), height()};
    return s;
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TForm1::FormResize() {
    // The spectrum takes what the panels below leave; the panels stay centred.
    const int w = Client->width();
    // Example: with a client height of 600 and a below of 400, the spectrum gets 200 px; with a
    // height of 500 it still gets the 160 px minimum.
    const int below = DisplayPanel::PhaseHeight + BandPanel::Height + SettingsPanel::Height + 8;
    Displays.Arrange(w, std::max(Client->height() - below, 160));
    // The band panel sits 3 px under the phase display, and the settings panel 4 px under the band
    // panel. Centring example: w 800 with a panel width of 600 gives x = 100.
    const int eqTop = Displays.pan_phase->geometry().bottom() + 3;
    Bands.pan_eq->move(w / 2 - BandPanel::Width / 2, eqTop);
    Panel.pan_settings->move(w / 2 - SettingsPanel::Width / 2, eqTop + BandPanel::Height + 4);
    // This runs after Arrange because the number of scale ticks depends on the spectrum's new
    // width.
    showSpectrumScale();
}

QAction* TForm1::Action(const char* objectName) const {
    // findChild searches all descendants by default; it returns null when no action has that name.
    return findChild<QAction*>(objectName);
}
