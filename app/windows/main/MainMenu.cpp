// The main window's menu bar and the connections of its controls to the handlers.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "app/controls/BitmapButton.h"
#include "app/controls/LedLabel.h"
#include "app/windows/main/AboutWindow.h"
#include "app/windows/main/TForm1.h"

// Fills the menu bar with three helper lambdas. menu adds a named top-level menu. entry adds an
// action whose handler runs guarded. windowEntry adds an action that shows one of the secondary
// windows.
void TForm1::buildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    // Names the menu and its bar action alike, for example "Data1" and "Data1Item".
    auto menu = [&](const char* name, const char* caption) {
        QMenu* m = bar->addMenu(caption);
        m->setObjectName(name);
        m->menuAction()->setObjectName(QString(name) + "Item");
        return m;
    };
    // Every handler runs guarded: an error ends it with the application's error dialog.
    auto entry = [&](QMenu* m, const char* name, const char* caption, auto handler) {
        QAction* a = m->addAction(caption);
        a->setObjectName(name);
        // The slot keeps its own copy of handler. The inner [&] refers to that copy, which lives
        // for as long as the slot runs.
        QObject::connect(a, &QAction::triggered, this, [this, handler] { guarded([&] { handler(); }); });
        return a;
    };
    // The window is held as a member pointer and read only when the action fires, so a window put
    // into Windows after the menu is built is still found. Unlike entry, the call is not guarded.
    auto windowEntry = [&](QMenu* m, const char* name, const char* caption,
                           QWidget* SecondaryWindows::*window, bool modal = false) {
        QAction* a = m->addAction(caption);
        a->setObjectName(name);
        QObject::connect(a, &QAction::triggered, this,
                         [this, window, modal] { showWindow(Windows.*window, modal); });
        // Recorded so that updateWindowEntries can enable the action only while its window exists.
        windowEntries_.emplace_back(a, window);
        return a;
    };

    QMenu* data = menu("Data1", "&Data");
    entry(data, "Einstellungen1", "&Load Project File", [this] { Einstellungen1Click(); });
    entry(data, "N1", "&Save Project File", [this] { N1Click(); });
    entry(data, "Saveasdefault1", "Save as default", [this] { Saveasdefault1Click(); });
    data->addSeparator();
    entry(data, "Exit1", "&Exit", [this] { close(); });

    QMenu* factory = menu("FactorySetups1", "F&actory Setups");
    entry(factory, "Voise1", "Speech level", [this] { ApplyFactoryLayout(FactoryLayout::SpeechLevel); });
    entry(factory, "Noisereduction1", "Noise field",
          [this] { ApplyFactoryLayout(FactoryLayout::NoiseField); });
    entry(factory, "Subwoofersetup1", "Subwoofer", [this] { ApplyFactoryLayout(FactoryLayout::Subwoofer); });
    entry(factory, "Default1", "Default", [this] { ApplyFactoryLayout(FactoryLayout::Default); });

    QMenu* mode = menu("EqualizerMode1", "&Equalizer Mode");
    entry(mode, "OnlyInput1", "&Input view only", [this] { OnlyInput1Click(); });
    entry(mode, "FullDuplex1", "&Real Time Mode", [this] { FullDuplex1Click(); });
    windowEntry(mode, "WavMp3Player1", "Wav && Mp3 Player", &SecondaryWindows::TFrmWavFile);
    // Both entries open the same player window, TFrmWavFile.
    windowEntry(mode, "CopyfromCD1", "Digital copy from CD", &SecondaryWindows::TFrmWavFile);

    QMenu* display = menu("DisplayMode1", "Dis&play Mode");
    // The three arrays below are matched by position: entry i gets kinds[i], kindValues[i] and
    // kindTexts[i]. The loop bound of 4 must stay equal to their length.
    const std::pair<const char*, const char*> kinds[] = {
        {"Dots", "Dots"}, {"VerticalLines1", "Vertical Lines"}, {"Bars1", "Bars"}, {"Peaks1", "Peaks"}};
    const TMMSpectrumKind kindValues[] = {skDots, skVLines, skBars, skPeaks};
    const char* kindTexts[] = {"DOTS", "V-LINES", "BARS", "PEAKS"};
    for (int i = 0; i < 4; ++i)
        entry(display, kinds[i].first, kinds[i].second,
              [this, kind = kindValues[i], text = kindTexts[i]] { SetDisplayKind(kind, text); });

    QMenu* settings = menu("Settings1", "&Settings");
    windowEntry(settings, "AnalyzerSetup1", "Analyzer Setup", &SecondaryWindows::TAnaSetup);
    windowEntry(settings, "LoadSkins1", "Load Skins", &SecondaryWindows::TfSkins);

    QMenu* soundcard = menu("Soundcard1", "S&oundcard");
    entry(soundcard, "Setup1", "&Input Output Controler", [this] { Setup1Click(); });
    entry(soundcard, "Input1", "Input Device", [this] { Input1Click(); });
    entry(soundcard, "OutputDevice1", "Output Device", [this] { OutputDevice1Click(); });
    // modal defaults to false here, so even this dialog opens without blocking.
    windowEntry(soundcard, "S32", "Audio Setup for Real Time correction", &SecondaryWindows::TForm2);
    entry(soundcard, "Setup2", "Setup Stereo Mix device for vista, Win 7, 8, 10", [this] { Setup2Click(); });

    QMenu* files = menu("WavMp31", "&Wav && Mp3");
    windowEntry(files, "WavMp3PlayerRefresher1", "&Wav && Mp3 Player/Refresher",
                &SecondaryWindows::TFrmWavFile);
    windowEntry(files, "ConvertMp3toWave1", "&Convert Mp3 to Wave", &SecondaryWindows::TfConvert);
    windowEntry(files, "ConvertWavetoMp31", "Convert Wave to &Mp3", &SecondaryWindows::TfEncode);
    windowEntry(files, "NormalizeWaveFile1", "&Normalize Wave File", &SecondaryWindows::TfNormalize);

    QMenu* batch = menu("BatchRestoration1", "B&atch Restoration");
    entry(batch, "BatchRestoration2", "Batch Restoration", [this] { BatchRestoration2Click(); });

    // This is an action directly on the bar, not a menu. windowEntry needs a QMenu, so it is
    // registered in windowEntries_ by hand.
    QAction* mix = bar->addAction("Mixer Play List");
    mix->setObjectName("MixerPlayList1");
    QObject::connect(mix, &QAction::triggered, this, [this] { showWindow(Windows.TfMix); });
    windowEntries_.emplace_back(mix, &SecondaryWindows::TfMix);

    QMenu* info = menu("Info1", "&Info");
    QAction* help = entry(info, "Help1", "Help ", [this] { Help1Click(); });
    help->setShortcut(Qt::Key_F1);
    entry(info, "WebPage1", "&Web Page", [this] { WebPage1Click(); });
    info->addSeparator();
    QAction* about = info->addAction("&About Sonavel");
    about->setObjectName("About1");
    // The About box lives on the stack. exec blocks until it closes, and the box is destroyed when
    // the slot returns.
    QObject::connect(about, &QAction::triggered, this, [this] {
        AboutWindow box(this);
        box.exec();
    });
}

void TForm1::connectHandlers() {
    // Wraps a pointer-to-member handler so that every button click runs guarded.
    auto click = [this](QAbstractButton* button, void (TForm1::*handler)()) {
        QObject::connect(button, &QAbstractButton::clicked, this,
                         [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    click(Panel.btn_play, &TForm1::btn_playClick);
    click(Panel.btn_stop, &TForm1::btn_stopClick);
    click(Panel.btn_eqFlat, &TForm1::btn_eqFlatClick);
    click(Panel.Button1, &TForm1::Button1Click);
    click(Panel.chb_comp, &TForm1::chb_compClick);
    click(Panel.chb_accurate, &TForm1::chb_accurateClick);
    click(Panel.btn_DSP, &TForm1::btn_DSPClick);
    click(Panel.Button3, &TForm1::Button3Click);
    // Both layout buttons flatten the bands when clicked, whichever one becomes checked.
    click(Panel.rgLogLogarithmic, &TForm1::btn_eqFlatClick);
    click(Panel.rgLogLinear, &TForm1::btn_eqFlatClick);
    // The eject key opens the player window without the guard.
    QObject::connect(Panel.btn_eject, &QAbstractButton::clicked, this,
                     [this] { showWindow(Windows.TFrmWavFile); });
    QObject::connect(Panel.MMLEDLABEL1, &LedLabel::clicked, this,
                     [this] { guarded([&] { MMLEDLABEL1Click(); }); });
    QObject::connect(Panel.LEDLAB, &LedLabel::clicked, this, [this] { guarded([&] { LEDLABClick(); }); });
    QObject::connect(Timer_user, &QTimer::timeout, this, [this] { Timer_userTimer(); });

    // The devices announce start and stop on the main thread.
    Graph.MMWaveIn1.OnStart = [this](auto*) { MMWaveIn1Start(); };
    Graph.MMWaveIn1.OnStop = [this](auto*) { MMWaveIn1Stop(); };
    Graph.MMWaveOut1.OnStart = [this](auto*) { MMWaveOut1Start(); };
    Graph.MMWaveOut1.OnStop = [this](auto*) { MMWaveOut1Stop(); };
}

// A null window is ignored. Only a QDialog with modal set runs through exec and blocks. Every
// other window, including a dialog with modal false, is shown, raised and activated.
void TForm1::showWindow(QWidget* window, bool modal) {
    if (!window) return;
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog && modal) {
        dialog->exec();
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

// The eject key also opens TFrmWavFile but has no menu entry, so it is enabled here separately.
void TForm1::updateWindowEntries() {
    for (auto [action, window] : windowEntries_)
        action->setEnabled(Windows.*window != nullptr);
    Panel.btn_eject->setEnabled(Windows.TFrmWavFile != nullptr);
}
