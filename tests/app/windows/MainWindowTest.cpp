/*
 * Exercises the main window against scripted devices and services: each test gets an empty program
 * folder and registry, supplies only the start-up files it names, builds a TForm1 with a splash
 * widget and then checks start-up steps, device and timer state, settings persistence and the
 * messages it produced. start() passes the device service and home folder in through the form's
 * options; provide() decides which files exist, so each failure branch of start-up can be reached.
 * Message boxes, file dialogs and shell requests are recorded by ScopedScriptedServices and read
 * back afterwards. TONALIS_HOME and the registry store folder must be set before any form is
 * built.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenuBar>

#include "app/controls/BitmapButton.h"
#include "app/controls/BitmapSlider.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/PanelFill.h"
#include "app/model/ProgramFolder.h"
#include "app/services/ErrorDialog.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/main/TForm1.h"
#include "devices/testing/ScriptedWaveService.h"
#include "settings/Registry.h"
#include "settings/RegistryStore.h"
#include "support/TempFolder.h"

namespace {

// One input and one output device on a real-time clock. With outputOpens false, the output's
// accepts hook rejects every format, so the output cannot be opened while the input still works;
// the fallback test depends on this.
std::shared_ptr<ScriptedWaveService> devices(bool outputOpens = true) {
    auto service = std::make_shared<ScriptedWaveService>(ScriptedWaveService::ClockMode::RealTime);
    service->AddDevice(WaveDirection::In, {"Line in", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    ScriptedWaveService::Device out{"Speakers", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}};
    if (!outputOpens) out.accepts = [](const WAVEFORMATEX&) { return false; };
    service->AddDevice(WaveDirection::Out, out);
    return service;
}

// A fresh program folder and registry for each test; message boxes, dialogs and the shell
// scripted; the standard error dialog shows through the scripted message boxes.
class MainWindow : public ::testing::Test {
protected:
    // Runs before any form exists, because start() builds a form that reads the home folder and
    // registry set here. The current directory is saved because normal window creation changes it,
    // as the enhancer-key test shows by comparing it.
    void SetUp() override {
        setenv("TONALIS_HOME", home.Path().c_str(), 1);
        RegistryStore::SetDefaultFolder(config.Path());
        ErrorDialog::Install();
        savedDir = QDir::currentPath();
    }
    // Undoes each SetUp step, so the next test begins with no error dialog hook, no store folder,
    // no TONALIS_HOME and its original working directory.
    void TearDown() override {
        ErrorDialog::Uninstall();
        RegistryStore::SetDefaultFolder(std::nullopt);
        unsetenv("TONALIS_HOME");
        QDir::setCurrent(savedDir);
    }

    // Only the files a test names: "Equalizer.cob" and the enhancer are what start-up needs.
    void provide(bool presetList, bool enhancer) {
        // Two preset names with CRLF line ends; without this file start-up ends after 12 steps
        // with a file error.
        if (presetList) WriteText(home / "Equalizer.cob", "Default\r\nRock\r\n");
        // Without the enhancer start-up ends after 10 steps with its own message.
        if (enhancer) std::filesystem::copy_file(DSP_ENH_PATH, home / "dsp_enh.so");
    }

    // The splash is shown and handed to the form before show(), since the start-up steps run
    // inside show() and decide whether the splash is hidden. The default argument builds a fresh
    // device set for each call, so a second start() in one test gets its own devices.
    std::unique_ptr<TForm1> start(std::shared_ptr<ScriptedWaveService> service = devices()) {
        auto form = std::make_unique<TForm1>(TForm1::Options{std::move(service), home.Path()});
        splash.show();
        form->Splash = &splash;
        form->show();
        return form;
    }

    // A copy of the recorded texts, in the order they were shown.
    std::vector<QString> texts() const { return services.messages->Texts(); }

    TempFolder home, config;
    ScopedScriptedServices services;
    QWidget splash;
    QString savedDir;
};

// A clean start is expected to run all 17 steps, hide the splash, start the input only and switch
// on automatic EQ and compression with every band at zero.
TEST_F(MainWindow, FirstStartRunsInInputOnlyModeWithTheDefaults) {
    provide(true, true);
    auto form = start();
    // The streamed text is evaluated only when the check fails, that is when the list is not
    // empty, so front() is valid there.
    EXPECT_TRUE(texts().empty()) << texts().front().toStdString();
    EXPECT_EQ(form->ShowStepsDone(), 17);
    EXPECT_EQ(form->windowTitle(), "Sonavel");
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(form->size(), QSize(1023, 758));
    EXPECT_FALSE(splash.isVisible());

    MainGraph& g = form->Graph;
    // The fresh registry holds no DeviceID values, so both directions are expected on the mapper
    // id.
    EXPECT_EQ(g.MMWaveIn1.DeviceID(), MapperId);
    EXPECT_EQ(g.MMWaveOut1.DeviceID(), MapperId);
    EXPECT_EQ(g.MMWaveIn1.SampleRate(), 44100);
    EXPECT_TRUE(form->Panel.cbAutoEQ->isChecked());
    EXPECT_TRUE(form->Panel.chb_comp->isChecked());
    EXPECT_EQ(form->Bands.Lab[0]->text(), "20");
    EXPECT_EQ(form->Bands.Lab[30]->text(), "20000");
    EXPECT_EQ(form->Panel.Label3->text(), "1/3");
    for (int i = 0; i < BandCount; ++i) {
        EXPECT_EQ(form->Bands.s[i]->value(), 0);
        EXPECT_EQ(form->Bands.s[i]->accessibleName(), QString("Band %1").arg(i + 1));
    }
    EXPECT_EQ(g.EQStereo.Filters().Count(), MainFilterCount);
    EXPECT_TRUE(g.DSPPlugin.Enabled);
    EXPECT_TRUE(g.DSPPlugin.ModuleActive());
    // Input-only mode: the input runs, the output stays closed and the ring buffer queues nothing.
    EXPECT_TRUE(g.MMWaveIn1.DeviceStarted());
    EXPECT_FALSE(g.MMWaveOut1.DeviceOpen());
    EXPECT_EQ(g.MMRingBuffer1.QueueMode(), qmNone);
    EXPECT_TRUE(form->TimScan->isActive());
    EXPECT_TRUE(form->TimerDetect->isActive());
    EXPECT_TRUE(form->Panel.btn_play->isShownPressed());
    EXPECT_EQ(form->Panel.LEDLAB->text(), "DEFAULT");

    // A picture of the window for a person to look at, when asked for.
    if (const char* dir = std::getenv("TONALIS_GRAB_DIR")) {
        // The zoom view is shown in the picture only when TONALIS_GRAB_ZOOM is set.
        form->Panel.SetZoomVisible(std::getenv("TONALIS_GRAB_ZOOM") != nullptr);
        form->grab().save(QString(dir) + "/main-window.png");
    }
}

// Without a Project folder the default project cannot be written. Exactly one error box is
// expected, the window still closes and releases the input, and the registry shows which writes
// came before the failure.
TEST_F(MainWindow, AFailedDefaultProjectWriteAtCloseIsReportedAndTheWindowStillCloses) {
    provide(true, true); // no "Project" folder
    auto form = start();
    form->move(40, 30);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0],
              QString::fromStdString("Unable to write to " + (home / "Project/Default.prj").string()));
    EXPECT_EQ(services.messages->Messages()[0].icon, MessageIcon::Error);
    EXPECT_FALSE(form->Graph.MMWaveIn1.DeviceOpen());
    // The values before the project file are stored, the window positions after it are not.
    EXPECT_EQ(ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "Samplerate", 0), 44100);
    EXPECT_TRUE(ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "Comp", false));
    // "left" was never written, so the read falls back to the -5 passed as default.
    EXPECT_EQ(ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "left", -5), -5);
}

// Two forms share one home and registry: the first is destroyed at the end of the block, after
// writing the project file and registry at close, and the second must read those values back.
TEST_F(MainWindow, SettingsWrittenAtCloseAreReadAtTheNextStart) {
    provide(true, true);
    std::filesystem::create_directory(home / "Project");
    {
        auto form = start();
        form->Panel.chb_comp->setChecked(false);
        EXPECT_FALSE(form->Panel.chb_accurate->isChecked());
        form->Panel.chb_accurate->click();
        form->Analyser.SpinLS = -40;
        form->move(50, 60);
        form->close();
        EXPECT_TRUE(texts().empty());
    }
    // SpinLS lands in the default project file rather than only in the registry.
    EXPECT_NE(ReadText(home / "Project/Default.prj").find("SpinLS=-40"), std::string::npos);
    auto again = start();
    EXPECT_FALSE(again->Panel.chb_comp->isChecked());
    EXPECT_TRUE(again->Panel.chb_accurate->isChecked());
    EXPECT_TRUE(again->Graph.Accurate());
    // The accurate mode restored from the settings also shows its label.
    EXPECT_FALSE(again->Displays.lab_eqMode->isHidden());
    EXPECT_EQ(again->Analyser.SpinLS, -40);
    EXPECT_EQ(again->pos(), QPoint(50, 60));
}

// The name counts the failing step; ShowStepsDone reports the 10 that completed. The splash stays,
// no device or timer starts, the LED keeps a flat-setup text and the title is not set.
TEST_F(MainWindow, AMissingEnhancerShowsItsMessageAndStopsStartUpAfterStep11) {
    provide(true, false);
    auto form = start();
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "Im very sorry, but this file dsp_enh.so is not in this directory.");
    EXPECT_EQ(services.messages->Messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(services.messages->Messages()[0].buttons, DialogButtons(DialogButton::Ok));
    EXPECT_EQ(form->ShowStepsDone(), 10);
    EXPECT_TRUE(splash.isVisible());
    EXPECT_FALSE(form->Graph.MMWaveIn1.DeviceOpen());
    EXPECT_FALSE(form->TimScan->isActive());
    EXPECT_FALSE(form->TimerDetect->isActive());
    EXPECT_EQ(form->Panel.LEDLAB->text(), "EQ SETUP FLAT");
    EXPECT_NE(form->windowTitle(), "Sonavel");
    // The window stays usable, and closing it ends the program: the splash goes with it.
    form->close();
    EXPECT_FALSE(splash.isVisible());
}

// Start-up reaches 12 steps: the band labels are already filled (band 17 reads "1002"), but the
// plug-in, input and timers never start.
TEST_F(MainWindow, StartWithoutThePresetListShowsTheFileErrorAndStartsNothing) {
    provide(false, true);
    auto form = start();
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], QString::fromStdString("Cannot open file \"" + (home / "Equalizer.cob").string() +
                                                 "\". No such file or directory"));
    EXPECT_EQ(form->ShowStepsDone(), 12);
    EXPECT_EQ(form->Bands.Lab[17]->text(), "1002");
    EXPECT_EQ(form->Bands.s[5]->value(), 0);
    EXPECT_FALSE(form->Graph.DSPPlugin.ModuleActive());
    EXPECT_FALSE(form->Graph.MMWaveIn1.DeviceOpen());
    EXPECT_FALSE(form->TimScan->isActive());
    EXPECT_FALSE(form->TimerDetect->isActive());
}

// Both timers are stopped first, so the final check shows the fallback did not restart the scan.
// With the output refusing every format, the graph is expected back in input-only wiring, with
// connector 2 feeding the plug-in, and no message shown.
TEST_F(MainWindow, RealTimeModeWithAnOutputThatCannotOpenFallsBackToInputOnly) {
    provide(true, true);
    auto form = start(devices(false));
    ASSERT_EQ(form->ShowStepsDone(), 17);
    form->TimScan->stop();
    form->TimerDetect->stop();
    form->Action("FullDuplex1")->trigger();
    MainGraph& g = form->Graph;
    EXPECT_TRUE(texts().empty()) << texts().front().toStdString();
    EXPECT_EQ(g.MMRingBuffer1.QueueMode(), qmNone);
    EXPECT_EQ(g.MMConnector2.Output(), &g.DSPPlugin);
    EXPECT_TRUE(g.MMWaveIn1.DeviceStarted());
    EXPECT_FALSE(g.MMWaveOut1.DeviceOpen());
    EXPECT_FALSE(form->TimScan->isActive());
}

// With an output that opens, real-time mode starts both devices and the ring buffer queues in
// duplex.
TEST_F(MainWindow, RealTimeModePlaysThroughTheOutput) {
    provide(true, true);
    auto form = start();
    form->Action("FullDuplex1")->trigger();
    MainGraph& g = form->Graph;
    EXPECT_TRUE(texts().empty()) << texts().front().toStdString();
    EXPECT_EQ(g.MMRingBuffer1.QueueMode(), qmDuplex);
    EXPECT_TRUE(g.MMWaveIn1.DeviceStarted());
    EXPECT_TRUE(g.MMWaveOut1.DeviceOpen());
}

// Walks the chain from the input and requires that it reaches the output and holds exactly one of
// the two equalizers (EXPECT_NE on two bools is an exclusive or); the result tells which one is
// linked.
bool linksAccurate(MainGraph& g) {
    const std::vector<GraphNode> chain = g.ChainFromInput();
    const auto has = [&](GraphNode node) {
        return std::find(chain.begin(), chain.end(), node) != chain.end();
    };
    EXPECT_TRUE(has(GraphNode::MMWaveOut1));
    EXPECT_NE(has(GraphNode::AccurateEQ), has(GraphNode::EQStereo));
    return has(GraphNode::AccurateEQ);
}

TEST_F(MainWindow, AccurateEqReplacesTheBandEqualizerInRealTimeAndFollowsTheSliders) {
    provide(true, true);
    auto form = start();
    MainGraph& g = form->Graph;
    EXPECT_TRUE(form->Displays.lab_eqMode->isHidden());
    form->Panel.chb_accurate->click(); // in input-only mode nothing is re-wired yet
    EXPECT_FALSE(g.FullDuplexWired());
    EXPECT_FALSE(form->Displays.lab_eqMode->isHidden());
    EXPECT_EQ(form->Displays.lab_eqMode->text(), "ACCURATE EQ");

    form->Action("FullDuplex1")->trigger();
    EXPECT_TRUE(texts().empty()) << texts().front().toStdString();
    EXPECT_TRUE(linksAccurate(g));
    EXPECT_TRUE(g.MMWaveOut1.DeviceOpen());
    EXPECT_TRUE(g.AccurateEQ.Prepared());

    // The points are the layout's centres; a slider sets its own point's gain.
    const BandLayout& layout = form->CurrentLayout();
    // One point for each band, at the current layout's centre frequency.
    ASSERT_EQ(g.AccurateEQ.Points().size(), size_t(BandCount));
    for (int i = 0; i < BandCount; ++i)
        EXPECT_EQ(g.AccurateEQ.Points()[i].Frequency, layout.Bands[i].Freq) << i;
    // Only point 4 changes; point 5 still matches its own slider.
    form->Bands.s[4]->setValue(7);
    EXPECT_EQ(g.AccurateEQ.Points()[4].Gain, 7);
    EXPECT_EQ(g.AccurateEQ.Points()[5].Gain, form->Bands.s[5]->value());
    FaderPositions positions = form->Bands.Positions();
    positions[30] = -5;
    // Positions applied in bulk reach the points the same way as a single slider.
    form->ApplyPositions(positions);
    EXPECT_EQ(g.AccurateEQ.Points()[30].Gain, -5);
    // A new layout moves the points and keeps the sliders' gains.
    form->ApplyFactoryLayout(FactoryLayout::Subwoofer);
    EXPECT_EQ(g.AccurateEQ.Points()[0].Frequency, form->CurrentLayout().Bands[0].Freq);
    EXPECT_EQ(g.AccurateEQ.Points()[4].Gain, 7);

    // Switching back while running re-wires and plays on.
    form->Panel.chb_accurate->click();
    EXPECT_FALSE(linksAccurate(g));
    EXPECT_TRUE(g.MMWaveIn1.DeviceStarted());
    EXPECT_TRUE(g.MMWaveOut1.DeviceOpen());
    EXPECT_TRUE(form->Displays.lab_eqMode->isHidden());
    form->Panel.chb_accurate->click();
    EXPECT_TRUE(linksAccurate(g));
    EXPECT_TRUE(g.MMWaveOut1.DeviceOpen());

    // The equalizer switch holds for the accurate equalizer too.
    form->MMLEDLABEL1Click();
    EXPECT_FALSE(g.AccurateEQ.GetEnabled());
    form->MMLEDLABEL1Click();
    EXPECT_TRUE(g.AccurateEQ.GetEnabled());

    if (const char* dir = std::getenv("TONALIS_GRAB_DIR"))
        form->grab().save(QString(dir) + "/main-window-accurate.png");
}

// Saving as default writes a Setup section with the layout values and no cb_low key, and reports
// success in one message.
TEST_F(MainWindow, SaveAsDefaultMakesTheProjectFolderOrSaysItCannot) {
    provide(true, true);
    auto form = start();
    form->Action("Saveasdefault1")->trigger();
    EXPECT_EQ(texts(), std::vector<QString>{"All settings are saved as default!"});
    const std::string written = ReadText(home / "Project/Default.prj");
    EXPECT_NE(written.find("[Setup]\r\nAuto=1\r\nQ=6\r\nfAn=20\r\nfEnd=20000"), std::string::npos);
    EXPECT_EQ(written.find("cb_low"), std::string::npos);

    services.messages->Clear();
    std::filesystem::remove_all(home / "Project");
    // A plain file named Project makes the folder impossible to create. Two messages are then
    // expected: an information box about the folder, then the write error.
    WriteText(home / "Project", "in the way");
    form->Action("Saveasdefault1")->trigger();
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0], "Can't create directory");
    EXPECT_EQ(services.messages->Messages()[0].icon, MessageIcon::Information);
    EXPECT_EQ(texts()[1],
              QString::fromStdString("Unable to write to " + (home / "Project/Default.prj").string()));
}

TEST_F(MainWindow, ProjectFilesSaveAndLoadThroughTheirDialogs) {
    provide(true, true);
    auto form = start();
    form->Panel.spQf->setValue(11);
    const QString file = QString::fromStdString((home / "Project/mine.prj").string());
    // Queues the path the next file dialog will return; N1 saves and Einstellungen1 loads. The Q
    // value is saved as 11, changed to 4, and restored to 11 by the load.
    services.fileDialogs->Answer(file);
    form->Action("N1")->trigger();
    const auto& request = services.fileDialogs->Requests().back().request;
    EXPECT_EQ(request.defaultExtension, "prj");
    EXPECT_EQ(request.initialDir, QString::fromStdString((home / "Project").string()));
    EXPECT_TRUE(request.filter.contains("*.prj"));

    form->Panel.spQf->setValue(4);
    services.fileDialogs->Answer(file);
    form->Action("Einstellungen1")->trigger();
    EXPECT_EQ(form->Panel.spQf->value(), 11);
    EXPECT_TRUE(texts().empty());
}

// Each action becomes one shell request, in order: the level monitor beside the executable, the
// Stereomix page and the help page under the home folder.
TEST_F(MainWindow, PagesAndTheLevelMonitorGoThroughTheShell) {
    provide(true, true);
    auto form = start();
    form->Action("Setup1")->trigger();
    form->Action("Setup2")->trigger();
    form->Action("Help1")->trigger();
    const auto& asked = services.shell->Requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].target, QDir(QCoreApplication::applicationDirPath()).filePath("trellmix"));
    EXPECT_EQ(asked[1].target, QString::fromStdString((home / "Stereomix/index.html").string()));
    EXPECT_EQ(asked[2].target, QString::fromStdString((home / "Help/Sonavel.html").string()));
}

TEST_F(MainWindow, AnEnhancerKeyThatCannotBeWrittenEndsCreationButTheWindowOpens) {
    provide(true, true);
    // A directory at the path of the HKLM store file makes the key write fail.
    std::filesystem::create_directory(config / "HKLM.reg"); // the store's file cannot be replaced
    const QString before = QDir::currentPath();
    auto form = start();
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts()[0], "Failed to create key Software\\Merrowind\\Enhancer\\Version 017");
    // The working directory is unchanged, which shows the creation steps after the key were not
    // run.
    EXPECT_EQ(QDir::currentPath(), before); // the rest of creation was skipped
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, ResizingGivesTheRoomToTheSpectrumAndKeepsThePanelsCentred) {
    provide(true, true);
    auto form = start();
    form->resize(1400, 900);
    // Lets the resize be laid out before geometry is read.
    QCoreApplication::processEvents();
    const int w = form->Client->width();
    const DisplayPanel& d = form->Displays;
    EXPECT_EQ(d.spec->width(), w - 2 * DisplayPanel::MeterColumn);
    EXPECT_GT(d.spec->height(), DisplayPanel::DesignTopHeight);
    // Centred horizontally: with a client 1390 wide and a panel 800 wide, x would be 695 - 400 =
    // 295.
    EXPECT_EQ(form->Bands.pan_eq->x(), w / 2 - form->Bands.pan_eq->width() / 2);
    EXPECT_EQ(form->Panel.pan_settings->x(), w / 2 - form->Panel.pan_settings->width() / 2);
    EXPECT_EQ(d.pan_overOL->x(), d.spec->width() + d.pan_Level->width() - 10);
    EXPECT_EQ(d.Image4->x(), (w - d.Image4->width() - 100) / 2 + 50);
    EXPECT_LE(form->Panel.pan_settings->geometry().bottom(), form->Client->height());
}

// Without dsp_mfx2.so the button reports the missing file and leaves the host disabled with no
// plug-in at all, so the enhancer is gone as well. Once the file exists, the second plug-in loads
// and runs.
TEST_F(MainWindow, TheSecondPlugInReplacesTheEnhancerOrSaysWhyNot) {
    provide(true, true);
    auto form = start();
    TMMDSPPlugin& host = form->Graph.DSPPlugin;
    form->btn_DSPClick();
    EXPECT_EQ(texts(),
              std::vector<QString>{"Im very sorry, but the file dsp_mfx2.so is not in this directory."});
    EXPECT_FALSE(host.Enabled);
    EXPECT_FALSE(host.HasPlugin());

    services.messages->Clear();
    std::filesystem::copy_file(DSP_MFX2_PATH, home / "dsp_mfx2.so");
    form->btn_DSPClick();
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(host.Enabled);
    EXPECT_TRUE(host.ModuleActive());
}

// Reset copies the backup plugin2.ini over plugin.ini and keeps the backup; it also switches
// compression, the plug-in and the band equalizer off, and the LED reads "EQ OFF".
TEST_F(MainWindow, ResetRestoresThePlugInSettingsAndKeepsTheirBackup) {
    provide(true, true);
    WriteText(home / "plugin.ini", "[x]\r\nuser=1\r\n");
    WriteText(home / "plugin2.ini", "[x]\r\nfactory=1\r\n");
    auto form = start();
    form->Button3Click();
    EXPECT_EQ(ReadText(home / "plugin.ini"), "[x]\r\nfactory=1\r\n");
    EXPECT_TRUE(std::filesystem::exists(home / "plugin2.ini"));
    EXPECT_FALSE(form->Panel.chb_comp->isChecked());
    EXPECT_FALSE(form->Graph.DSPPlugin.Enabled);
    EXPECT_FALSE(form->Graph.EQStereo.GetEnabled());
    EXPECT_EQ(form->Panel.MMLEDLABEL1->text(), "EQ OFF");

    std::filesystem::remove(home / "plugin2.ini");
    // With no backup, plugin.ini is left as it is, and the test expects the band equalizer to be
    // enabled again.
    form->Button3Click(); // without a backup the user's settings stay
    EXPECT_TRUE(std::filesystem::exists(home / "plugin.ini"));
    EXPECT_TRUE(form->Graph.EQStereo.GetEnabled());
}

} // namespace
