// The main window on real devices: the private sound environment's null sinks through ALSA.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>

#include "SoundEnvironment.h"
#include "app/model/ProgramFolder.h"
#include "app/services/ErrorDialog.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/main/TForm1.h"
#include "settings/Registry.h"
#include "settings/RegistryStore.h"
#include "support/TempFolder.h"

namespace {

// Runs the event loop, as the program does, until `done` holds or the time is up.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Plays a tone into a null sink, whose monitor is the window's input.
void playTone(const char* sink, int seconds) {
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth " +
                                std::to_string(seconds) + " sine 1000 vol 0.5 | pacat --device=" + sink +
                                " --rate=44100 --channels=2 --format=s16le --latency-msec=20 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class MainWindowSound : public ::testing::Test {
protected:
    void SetUp() override {
        TONALIS_NEEDS_SOUND_ENV();
        setenv("TONALIS_HOME", home.Path().c_str(), 1);
        // Input from tonalis_a's monitor, output into tonalis_b.
        setenv("TONALIS_ALSA_DEVICES", "tonalis_a;tonalis_b", 1);
        RegistryStore::SetDefaultFolder(config.Path());
        WriteReg(RegistryRoot::CurrentUser, MainKeyPath, "DeviceID in", 0);
        WriteReg(RegistryRoot::CurrentUser, MainKeyPath, "DeviceID out", 1);
        ErrorDialog::Install();
        PrepareProgramFolder(home.Path(), InstalledDefaultsFolder());
        std::filesystem::copy_file(DSP_ENH_PATH, home / "dsp_enh.so");
        savedDir = QDir::currentPath();
    }
    void TearDown() override {
        ErrorDialog::Uninstall();
        RegistryStore::SetDefaultFolder(std::nullopt);
        unsetenv("TONALIS_HOME");
        QDir::setCurrent(savedDir);
    }

    TempFolder home, config;
    ScopedScriptedServices services;
    QString savedDir;
};

TEST_F(MainWindowSound, InputOnlyShowsTheInputAndRealTimeModePlaysItThroughTheOutput) {
    TForm1 form(TForm1::Options{nullptr, home.Path()});
    form.show();
    ASSERT_EQ(form.ShowStepsDone(), 17) << services.messages->Texts().front().toStdString();
    MainGraph& g = form.Graph;
    form.TimScan->stop(); // the automatic correction would move the bands meanwhile

    playTone("tonalis_a", 30);
    EXPECT_TRUE(waitFor([&] { return form.Displays.MMLevelInL->CurrentPeak() > 8000; }))
        << form.Displays.MMLevelInL->CurrentPeak();
    EXPECT_FALSE(g.MMWaveOut1.DeviceOpen()); // nothing is played

    form.FullDuplex1Click();
    EXPECT_TRUE(services.messages->Texts().empty()) << services.messages->Texts().front().toStdString();
    EXPECT_TRUE(g.MMWaveOut1.DeviceOpen());
    // The tone is played, and what was played reaches the output analysis behind the device.
    EXPECT_TRUE(waitFor([&] { return g.MMWaveOut1.GetPosition() > 1000 && g.PeakDetect.LeftPeak() > 4000; }))
        << "played " << g.MMWaveOut1.GetPosition() << " ms, peak " << g.PeakDetect.LeftPeak();
    form.close();
    EXPECT_FALSE(g.MMWaveIn1.DeviceOpen());
    EXPECT_FALSE(g.MMWaveOut1.DeviceOpen());
}

} // namespace
