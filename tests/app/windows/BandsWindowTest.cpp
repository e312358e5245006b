// The main window's equalizer, presets, analyser setup and displays, in-process: offscreen,
// scripted services and devices, the real enhancer.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <cmath>

#include "app/controls/BitmapButton.h"
#include "app/controls/BitmapSlider.h"
#include "app/controls/ControlSwitch.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/model/BandLayout.h"
#include "app/model/GraphicEq.h"
#include "app/services/ErrorDialog.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/analyser/TAnaSetup.h"
#include "app/windows/main/TForm1.h"
#include "app/windows/presets/TFrmLoad.h"
#include "app/windows/small/TfEq.h"
#include "devices/testing/ScriptedWaveService.h"
#include "dsp/equalizer/MMEQFilter.h"
#include "settings/Registry.h"
#include "settings/RegistryStore.h"
#include "support/TempFolder.h"

namespace {

// Provides one input and one output device, each offering all standard formats, on a real-time
// clock.
std::shared_ptr<ScriptedWaveService> devices() {
    auto service = std::make_shared<ScriptedWaveService>(ScriptedWaveService::ClockMode::RealTime);
    service->AddDevice(WaveDirection::In, {"Line in", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    service->AddDevice(WaveDirection::Out, {"Speakers", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    return service;
}

// Turns decibels into a magnitude on a 32768 full scale: -20 dB gives 32768 * 0.1 = 3276.8,
// rounded to 3277, and 0 dB gives 32768.
int magnitudeAt(double db) {
    return static_cast<int>(std::lround(32768 * std::pow(10.0, db / 20)));
}

class BandsWindow : public ::testing::Test {
protected:
    // Everything the window reads at construction is put in place first: the home folder, the
    // store folder, the two preset files and the enhancer library. The error dialog is installed
    // so that failures become scripted messages.
    void SetUp() override {
        setenv("TONALIS_HOME", home.Path().c_str(), 1);
        RegistryStore::SetDefaultFolder(config.Path());
        ErrorDialog::Install();
        savedDir = QDir::currentPath();
        WriteText(home / "Equalizer.cob", "Default\r\nRock\r\n");
        // Rock sets only Fader1 and Fader31, so its other bands load as 0.
        WriteText(home / "Equalizer.dat", "[Rock]\r\nFader1=5\r\nFader31=-4\r\n");
        std::filesystem::copy_file(DSP_ENH_PATH, home / "dsp_enh.so");
        form = std::make_unique<TForm1>(TForm1::Options{devices(), home.Path()});
        form->show();
    }
    void TearDown() override {
        // The window is destroyed first, so anything it writes while closing still goes to the
        // test's folders and error dialog.
        form.reset();
        ErrorDialog::Uninstall();
        RegistryStore::SetDefaultFolder(std::nullopt);
        unsetenv("TONALIS_HOME");
        // Restores the working folder saved in SetUp, so a change made by the window does not
        // reach later tests.
        QDir::setCurrent(savedDir);
    }

    // entry takes a 0-based equalizer index, while slider and valueLabel take the 1-based band
    // number.
    TMMEQFilter* entry(int i) const { return form->Graph.EQStereo.Filters().Items(i); }
    BitmapSlider* slider(int n) const { return form->Bands.s[n - 1]; }
    QString valueLabel(int n) const { return form->Bands.Labe[n - 1]->text(); }
    std::vector<QString> texts() const { return services.messages->Texts(); }

    TempFolder home, config;
    ScopedScriptedServices services;
    QString savedDir;
    std::unique_ptr<TForm1> form;
};

TEST_F(BandsWindow, ASliderMoveSetsExactlyItsEntryAndLabel) {
    // On failure, the message shown is the first error text, if any.
    ASSERT_EQ(form->ShowStepsDone(), 17) << (texts().empty() ? "" : texts().front().toStdString());
    // Band 16 is given 13, which ends as 12, the top of the -12..12 range.
    for (auto [n, position] : {std::pair{31, 12}, {1, -12}, {20, 6}, {16, 13}}) {
        slider(n)->setValue(position);
        const int expected = std::clamp(position, -12, 12);
        EXPECT_EQ(entry(n - 1)->Gain, expected) << n;
        EXPECT_EQ(valueLabel(n), QString::number(expected));
        EXPECT_TRUE(slider(n)->toolTip().endsWith(QString(", %1 dB").arg(expected))) << n;
    }
    // The entry after the last band stays at 0 whatever the sliders do.
    EXPECT_EQ(entry(31)->Gain, 0);
    // Each entry's lower edge is the layout band's low frequency.
    EXPECT_EQ(entry(19)->F1, form->CurrentLayout().Bands[19].Low);
    for (int i : {1, 2, 17, 29})
        EXPECT_EQ(entry(i)->Gain, 0);
    EXPECT_EQ(slider(20)->toolTip(), "Band 20: 1588 Hz (1502 - 1679 Hz), 6 dB");
}

TEST_F(BandsWindow, SubwooferRecomputesTheBandsAtZeroAndTheNextMoveApplies) {
    slider(6)->setValue(7);
    // The subwoofer layout spans 20 to 125 Hz. Recomputing the bands resets every gain to 0 but
    // leaves the sliders where they were, so band 6 shows 7 while its entry is 0 until the slider
    // moves.
    form->Action("Subwoofersetup1")->trigger();
    EXPECT_EQ(form->Bands.Lab[30]->text(), "125");
    EXPECT_EQ(form->Bands.Lab[0]->text(), "20");
    EXPECT_EQ(form->Panel.Label3->text(), "1/11");
    for (int i = 0; i < BandCount; ++i)
        EXPECT_EQ(entry(i)->Gain, 0) << i;
    EXPECT_EQ(slider(6)->value(), 7);
    EXPECT_EQ(valueLabel(6), "7");
    // The top band, centred on 125 Hz, runs from 121 to 129 Hz.
    EXPECT_EQ(entry(30)->F1, 121);
    EXPECT_EQ(entry(30)->F2, 129);
    EXPECT_EQ(form->Panel.LEDLAB->text(), "DEFAULT"); // a layout keeps the preset's name
    slider(6)->setValue(3);
    EXPECT_EQ(entry(5)->Gain, 3);
}

TEST_F(BandsWindow, ZoomShowsTheEditsAndRefusesAStartNotBelowTheEnd) {
    form->Panel.Button1->click();
    ASSERT_TRUE(form->Panel.ZoomVisible());
    form->Panel.EditfAn->setValue(20000);
    form->Panel.editfend->setValue(20000);
    form->Panel.Button1->click();
    ASSERT_EQ(texts().size(), 1u);
    // A start equal to the end is refused: the zoom edits stay open and the top label keeps 20000.
    EXPECT_EQ(texts()[0], "The start frequency (20000 Hz) must be at least 1 Hz and below the end frequency "
                          "(20000 Hz). The bands stay as they are.");
    EXPECT_TRUE(form->Panel.ZoomVisible());
    EXPECT_EQ(form->Bands.Lab[30]->text(), "20000");
    form->Panel.EditfAn->setValue(80);
    form->Panel.editfend->setValue(4000);
    form->Panel.Button1->click();
    EXPECT_FALSE(form->Panel.ZoomVisible());
    EXPECT_EQ(form->Bands.Lab[30]->text(), "4000");
    EXPECT_EQ(form->Panel.Label3->text(), "1/5");
}

TEST_F(BandsWindow, CorrectionTicksMoveTheSlidersAsWorkedOut) {
    form->Panel.rgLogLogarithmic->click(); // flattens
    AutoCorrection& c = form->Correction();
    for (int n = 1; n <= BandCount; ++n)
        c.DetectPeak[n] = magnitudeAt(-20);
    form->TimScanTimer();
    EXPECT_EQ(c.AutoMean, -25);
    for (int n = 1; n <= BandCount; ++n) {
        const int expected = n <= 9 ? 2 : n <= 24 ? 0 : n <= 28 ? -1 : 0;
        EXPECT_EQ(slider(n)->value(), expected) << n;
        EXPECT_EQ(valueLabel(n), QString::number(expected)) << n;
        EXPECT_EQ(entry(n - 1)->Gain, expected) << n;
    }

    // Flattening forgets the maxima: a silent output then moves nothing.
    form->Panel.btn_eqFlat->click();
    // AutoMax is indexed from 0 through BandCount, and every entry is reset to -99.
    for (int n = 0; n <= BandCount; ++n)
        EXPECT_EQ(c.AutoMax[n], -99);
    EXPECT_EQ(c.AutoMean, 0);
    form->TimScanTimer();
    // With no peaks set since flattening, the tick's mean is -99 and no slider moves.
    EXPECT_EQ(c.AutoMean, -99);
    for (int n = 1; n <= BandCount; ++n)
        EXPECT_EQ(slider(n)->value(), 0) << n;

    // Unchecked, the timers leave everything alone.
    form->Panel.cbAutoEQ->setChecked(false);
    for (int n = 1; n <= BandCount; ++n)
        c.DetectPeak[n] = magnitudeAt(-20);
    form->TimScanTimer();
    EXPECT_EQ(c.AutoMean, -99);
    // A band at full scale abandons the tick: nothing moves.
    form->Panel.cbAutoEQ->setChecked(true);
    // 32768 is full scale, magnitudeAt(0).
    c.DetectPeak[3] = 32768;
    form->TimScanTimer();
    for (int n = 1; n <= BandCount; ++n)
        EXPECT_EQ(slider(n)->value(), 0) << n;
}

TEST_F(BandsWindow, ATickMovingEverySliderIsOneEqualizerUpdate) {
    int changes = 0;
    // OnChange fires once for each redesign of the equalizer, so it counts updates.
    form->Graph.EQStereo.OnChange = [&](TMMEqualizer*) { ++changes; };
    FaderPositions positions;
    for (int i = 0; i < BandCount; ++i)
        positions[i] = i % 2 ? 4 : -4;
    form->ApplyPositions(positions);
    EXPECT_EQ(changes, 1);
    for (int i = 0; i < BandCount; ++i)
        EXPECT_EQ(entry(i)->Gain, positions[i]);
    form->ApplyPositions(positions); // nothing moved, nothing to redesign
    EXPECT_EQ(changes, 1);
}

TEST_F(BandsWindow, EqualizerOffAndOnWithTheNotice) {
    MainGraph& g = form->Graph;
    TfEq* notice = form->NoticeWindow();
    ASSERT_TRUE(notice);
    // Switching off also unchecks the compressor, disables the DSP plugin, sets the player volume
    // to 12000 and shows the notice with a two-second timer.
    form->Panel.MMLEDLABEL1->AccessiblePress();
    EXPECT_FALSE(g.EQStereo.GetEnabled());
    EXPECT_EQ(form->Panel.MMLEDLABEL1->text(), "EQ OFF");
    EXPECT_FALSE(form->Panel.chb_comp->isChecked());
    EXPECT_FALSE(g.DSPPlugin.Enabled);
    EXPECT_EQ(form->PlayerVolume, 12000);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->Label1->text(), "Graphic Equalizer OFF");
    EXPECT_TRUE(notice->Timer1->isActive());
    EXPECT_EQ(notice->Timer1->interval(), 2000);
    // Calling the timer handler directly acts as its expiry, which hides the notice and stops the
    // timer.
    notice->Timer1Timer();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(notice->Timer1->isActive());

    int volume = 0;
    form->OnPlayerVolume = [&](int v) { volume = v; };
    form->Panel.MMLEDLABEL1->AccessiblePress();
    EXPECT_TRUE(g.EQStereo.GetEnabled());
    EXPECT_EQ(form->Panel.MMLEDLABEL1->text(), "EQ ON");
    EXPECT_TRUE(form->Panel.chb_comp->isChecked());
    EXPECT_TRUE(g.DSPPlugin.Enabled);
    // Switching back on restores the volume through OnPlayerVolume, re-enables the plugin and
    // rechecks the compressor.
    EXPECT_EQ(volume, 16384);
    EXPECT_EQ(notice->Label1->text(), "Graphic Equalizer ON");
    EXPECT_TRUE(notice->isVisible());
}

TEST_F(BandsWindow, PresetsAreSavedTwiceLoadedAndDeleted) {
    TFrmLoad* presets = form->PresetWindow();
    ASSERT_TRUE(presets);
    EXPECT_EQ(presets->windowTitle(), "Save/Load Equalizer Presets");
    EXPECT_EQ(presets->btnSave->toolTip(), "Save Preset");
    EXPECT_EQ(presets->btnDelComb->toolTip(), "Delete Preset");
    // The two entries come from Equalizer.cob as written in SetUp.
    EXPECT_EQ(presets->ComboBox1->count(), 2);

    // Pressing the preset label opens the preset window and unchecks automatic correction.
    form->Panel.LEDLAB->AccessiblePress();
    EXPECT_FALSE(form->Panel.cbAutoEQ->isChecked());
    EXPECT_TRUE(presets->isVisible());

    // Selecting Rock loads it at once, and the label shows the name in capitals.
    presets->ComboBox1->setCurrentIndex(1);
    EXPECT_EQ(form->Panel.LEDLAB->text(), "ROCK");
    if (const char* dir = std::getenv("TONALIS_GRAB_DIR"))
        presets->grab().save(QString(dir) + "/presets.png");
    EXPECT_EQ(slider(1)->value(), 5);
    EXPECT_EQ(slider(31)->value(), -4);
    EXPECT_EQ(entry(0)->Gain, 5);

    slider(2)->setValue(9);
    // Rock is saved again: its name is appended a second time and its section is overwritten with
    // band 2 at 9.
    presets->btnSave->click(); // "Rock" again
    presets->ComboBox1->setEditText("Mine");
    EXPECT_EQ(form->Panel.LEDLAB->text(), "MINE");
    presets->btnSave->click();
    EXPECT_EQ(ReadText(home / "Equalizer.cob"), "Default\r\nRock\r\nRock\r\nMine\r\n");
    EXPECT_EQ(PresetStore(home.Path()).Load("Mine")[1], 9);
    EXPECT_EQ(PresetStore(home.Path()).Load("Rock")[1], 9);
    EXPECT_EQ(presets->ComboBox1->count(), 4);

    // After flattening, selecting Mine at index 3 brings band 2's 9 back.
    form->btn_eqFlatClick();
    presets->ComboBox1->setCurrentIndex(3);
    EXPECT_EQ(slider(2)->value(), 9);

    // Answering No keeps all four entries; the following Yes deletes the selected Mine from the
    // list only.
    services.messages->Answer(DialogButton::No);
    presets->btnDelComb->click();
    EXPECT_EQ(presets->ComboBox1->count(), 4);
    services.messages->Answer(DialogButton::Yes);
    presets->btnDelComb->click();
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[1], "Delete the Preset: \"Mine\" !");
    EXPECT_EQ(services.messages->Messages()[1].icon, MessageIcon::Information);
    EXPECT_EQ(ReadText(home / "Equalizer.cob"), "Default\r\nRock\r\nRock\r\n");
    EXPECT_NE(ReadText(home / "Equalizer.dat").find("[Mine]"), std::string::npos); // the data stay

    // A typed name deletes that name, not the entry the list had selected before.
    presets->ComboBox1->setCurrentIndex(0);
    presets->ComboBox1->setEditText("Rock");
    services.messages->Answer(DialogButton::Yes);
    presets->btnDelComb->click();
    EXPECT_EQ(ReadText(home / "Equalizer.cob"), "Default\r\nRock\r\n");

    // Typing the deleted name loads nothing.
    form->btn_eqFlatClick();
    presets->ComboBox1->setEditText("Mine");
    EXPECT_EQ(slider(2)->value(), 0);

    presets->ComboBox1->setCurrentIndex(1);
    presets->BntClose->click();
    EXPECT_FALSE(presets->isVisible());
    // Closing stores the selected index under Presets.
    EXPECT_EQ(ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "Presets", -1), 1);
}

TEST_F(BandsWindow, GraphicEqImportAndExportThroughThePresetManager) {
    TFrmLoad* presets = form->PresetWindow();
    // The curve's -20 dB at 20 Hz lies outside the fader range, while 100 Hz, 1000 Hz and 20000 Hz
    // fall within it.
    WriteText(home / "curve.txt", "Preamp: -3 dB\nGraphicEQ: 20 -20; 100 10; 1000 0; 20000 4\n");
    services.fileDialogs->Answer(QString::fromStdString((home / "curve.txt").string()));
    presets->btnImport->click();
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(slider(1)->value(), -12); // -20 limited
    EXPECT_EQ(slider(8)->value(), 10);  // 100 Hz
    EXPECT_EQ(slider(13)->value(), 5);  // 316 Hz, halfway to 1000 Hz in log frequency
    EXPECT_EQ(slider(31)->value(), 4);
    EXPECT_EQ(entry(12)->Gain, 5);

    services.fileDialogs->Answer(QString::fromStdString((home / "out.txt").string()));
    presets->btnExport->click();
    const std::string text = ReadText(home / "out.txt");
    // The export holds one point for each band centre, with 316 Hz at 5 dB, and it reads back to
    // the same positions.
    EXPECT_EQ(text.rfind("GraphicEQ: 20 -12; 25 -12;", 0), 0u) << text;
    EXPECT_NE(text.find("; 316 5;"), std::string::npos) << text;
    EXPECT_EQ(GraphicEqPositions(ParseGraphicEq(text), form->CurrentLayout()), form->Bands.Positions());

    WriteText(home / "bad.txt", "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1.41\n");
    services.fileDialogs->Answer(QString::fromStdString((home / "bad.txt").string()));
    presets->btnImport->click();
    ASSERT_EQ(texts().size(), 1u);
    // The parser's message is wrapped with the file's path, and the sliders stay where the last
    // import left them.
    EXPECT_EQ(texts()[0], QString("\"%1\" is not a GraphicEQ curve. The file has no line starting with "
                                  "\"GraphicEQ:\".")
                              .arg(QString::fromStdString((home / "bad.txt").string())));
    EXPECT_EQ(slider(8)->value(), 10); // unchanged
}

TEST_F(BandsWindow, DisplayReadingsReachTheLabelsAndTheMeter) {
    DisplayPanel& d = form->Displays;
    EXPECT_EQ(d.Label17->text(), "-inf");
    EXPECT_EQ(d.Label17->toolTip(), "Click to reset");
    // Silence: the first reading shows "-Inf".
    form->MMConnector1Trigger();
    EXPECT_EQ(d.Label17->text(), "-Inf");
    EXPECT_EQ(d.Image4->Value(), 0);
    d.MMLevelOutL->SetLevelValue(32768);
    d.MMLevelOutR->SetLevelValue(16384);
    form->MMConnector1Trigger();
    EXPECT_EQ(d.Label17->text(), "-0.01");
    EXPECT_EQ(d.Label18->text(), "-6.03");
    // The hold only rises.
    d.MMLevelOutR->SetLevelValue(100);
    form->MMConnector1Trigger();
    EXPECT_EQ(d.Label18->text(), "-6.03");
    form->pan_overOLClick();
    EXPECT_EQ(d.Label17->text(), "-inf");
    form->MMConnector1Trigger();
    EXPECT_EQ(d.Label18->text(), "-50.32");

    // Through the connector: the displays follow at a buffer's pace, the hold sees every reading.
    d.MMLevelOutL->SetLevelValue(0);
    form->Graph.MMConnector1.OnTrigger(nullptr);
    d.MMLevelOutL->SetLevelValue(32768);
    form->Graph.MMConnector1.OnTrigger(nullptr);
    EXPECT_EQ(d.Label17->text(), "-0.01");

    // Input side: the spectrum's 32 bars and its peak frequency from the scale labels.
    form->MMConnector2Trigger();
    // With every bar at zero, the peak is index 0, whose scale label is 20 Hz.
    EXPECT_EQ(d.spec->PeakFrequency, 20); // all bars 0: index 0
    const TMMPeakDetect& detector = form->Graph.MMPeakDetect2;
    ASSERT_GT(detector.FreqToBin(1000), 0);
    // The first eight bins get 100 to 107 and the bin for 1002 Hz gets 900. That bin appears in
    // bar 17, and bar 17's scale label, 1000 Hz, becomes the peak frequency.
    std::vector<int32_t> bins = d.q_spec->BarValues();
    ASSERT_GT(bins.size(), static_cast<size_t>(detector.FreqToBin(1066)));
    for (int b = 0; b < 8; ++b)
        bins[b] = 100 + b;
    bins[detector.FreqToBin(1002)] = 900;
    d.q_spec->SetBarValues(bins);
    form->MMConnector2Trigger();
    const std::vector<int32_t> bars = d.spec->BarValues();
    ASSERT_GE(bars.size(), 32u);
    EXPECT_EQ(bars[0], 50);
    EXPECT_EQ(bars[4], 102);
    EXPECT_EQ(bars[9], 107);
    EXPECT_EQ(bars[17], 900);
    EXPECT_EQ(d.spec->PeakFrequency, 1000);
    // The scale has room for 16 ticks at the design size: each marks every second bar.
    EXPECT_EQ(d.spec->ScaleLabels[1], 31);
    EXPECT_EQ(d.spec->ScaleLabels[16], 24000);

    // A picture of the window with these readings, for a person to look at, when asked for.
    if (const char* dir = std::getenv("TONALIS_GRAB_DIR")) {
        // These values only shape the picture and are not checked.
        for (size_t b = 8; b < bins.size(); ++b)
            bins[b] = std::max<int32_t>(bins[b], static_cast<int32_t>(60000 / (1 + b / 8)));
        d.q_spec->SetBarValues(bins);
        d.MMLevelOutL->SetLevelValue(328);
        form->MMConnector2Trigger();
        form->MMConnector1Trigger();
        d.Image4->SetValue(420);
        form->grab().save(QString(dir) + "/bands-displays.png");
    }
}

TEST_F(BandsWindow, TheCorrelationMeterDrawsItsMarker) {
    CorrelationMeter* meter = form->Displays.Image4;
    const struct {
        int value;
        int x;
        QColor colour;
    } cases[] = {{1000, 550, Qt::green}, {-1000, 50, Qt::red}, {0, 300, Qt::yellow}};
    for (const auto& c : cases) {
        meter->SetValue(c.value);
        const QImage image = meter->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(c.x + 1, 22)), c.colour) << c.value;
        EXPECT_EQ(QColor(image.pixel(c.x + 40, 22)), QColor(Qt::black)) << c.value;
    }
    const QImage face = meter->grab().toImage();
    EXPECT_EQ(QColor(face.pixel(100, 7)), QColor(192, 192, 192));
}

TEST_F(BandsWindow, AnalyserSetupAppliesEveryControl) {
    TAnaSetup* setup = form->AnalyserWindow();
    ASSERT_TRUE(setup);
    DisplayPanel& d = form->Displays;
    EXPECT_EQ(setup->windowTitle(), "Spectrum Analyzer Setup ...");

    // Decay 0 gives the level meters 2 and the spectrum 1, while 16 reaches both unchanged.
    setup->MMLEDSpinDecay->setValue(0);
    EXPECT_EQ(d.MMLevelInL->Decay(), 2);
    EXPECT_EQ(d.q_spec->Decay(), 1);
    setup->MMLEDSpinDecay->setValue(16);
    EXPECT_EQ(d.MMLevelOutR->Decay(), 16);
    EXPECT_EQ(d.q_spec->Decay(), 16);

    setup->ckbPeak->setValue(3);
    EXPECT_EQ(d.spec->NumPeaks(), 3);
    setup->ckbPeak->setValue(8);
    EXPECT_EQ(d.spec->NumPeaks(), 3);

    setup->MMLEDSpin2->setValue(-99);
    // -99 is raised to -90, while -9 reaches all four level meters.
    EXPECT_EQ(d.MMLevelInL->Sensitivy(), -90);
    setup->MMLEDSpin2->setValue(-9);
    for (TMMLevel* m : {d.MMLevelInL, d.MMLevelInR, d.MMLevelOutL, d.MMLevelOutR})
        EXPECT_EQ(m->Sensitivy(), -9);

    // Switch positions 0, 1 and 5 all give dots; only the menu action gives vertical lines, and
    // the setup label follows either source.
    setup->MMSwitch1->setPosition(0);
    EXPECT_EQ(d.spec->Kind(), skDots);
    EXPECT_EQ(setup->LedLab1->text(), "DOTS");
    for (int position : {1, 5}) {
        setup->MMSwitch1->setPosition(position);
        EXPECT_EQ(d.spec->Kind(), skDots);
        EXPECT_EQ(setup->LedLab1->text(), "DOTS");
    }
    form->Action("VerticalLines1")->trigger();
    EXPECT_EQ(d.spec->Kind(), skVLines);
    EXPECT_EQ(setup->LedLab1->text(), "V-LINES");

    setup->sp_10ms->setValue(50);
    EXPECT_EQ(d.MMLevel3->Point2(), 50);
    setup->ckbSpot->setValue(3);
    EXPECT_EQ(d.spec->SpotSpace(), 3);
    EXPECT_EQ(d.MMLevelOutL->SpotSpace(), 3);
    setup->DrowFreqScale->click();
    EXPECT_FALSE(d.spec->DrawFreqScale());
    setup->spn_ol->setValue(7);

    // What the controls set is what the project files store.
    EXPECT_EQ(form->Analyser.SpinD, 16);
    EXPECT_EQ(form->Analyser.SpinLS, -9);
    EXPECT_EQ(form->Analyser.Ol_Levl, 7);
    EXPECT_FALSE(form->Analyser.ckbDFS);
    AnalyserSettings loaded;
    loaded.SpinNP = 2;
    loaded.cb_top = 0x0000ff00;
    // SetValues pushes a loaded struct to the displays and to the form's settings alike.
    setup->SetValues(loaded);
    EXPECT_EQ(d.spec->NumPeaks(), 2);
    EXPECT_EQ(d.spec->Bar3Color, 0x0000ff00u);
    EXPECT_EQ(d.MMLevelInL->Bar3Color, 0x0000ff00u);
    EXPECT_EQ(d.MMLevelInL->Sensitivy(), loaded.SpinLS);
    EXPECT_EQ(form->Analyser, loaded);

    setup->show();
    EXPECT_TRUE(setup->Timer1->isActive());
    if (const char* dir = std::getenv("TONALIS_GRAB_DIR"))
        setup->grab().save(QString(dir) + "/analyser-setup.png");
    // Running the timer handler turns every LED spin box background black and stops the timer.
    setup->Timer1Timer();
    for (LedSpinBox* box : setup->LedSpinBoxes())
        EXPECT_EQ(box->backgroundColor(), QColor(Qt::black));
    EXPECT_FALSE(setup->Timer1->isActive());
}

} // namespace
