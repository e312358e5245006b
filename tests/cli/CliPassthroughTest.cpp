// `tonalis-cli passthrough` through the sound environment: a tone played into one null sink
// comes out of a second one, and the command's options and stops behave.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "SoundEnvironment.h"
#include "WaveDeviceTestSupport.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/StreamTestSupport.h"
#include "support/CliRunner.h"
#include "support/TempFolder.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;

namespace {

// The command as a child process: the first sink's monitor in, the second sink out.
class Passthrough {
public:
    // errPath_ is declared before process_, so it is set before the process is built with it as
    // the stderr file; a fresh number per run gives every run its own file.
    explicit Passthrough(std::vector<std::string> arguments, std::string inputs = "tonalis_a",
                         std::string outputs = "tonalis_b")
        : errPath_(SoundEnvironment::Dir() + "/passthrough-" + std::to_string(++runs_) + ".err"),
          process_(withVerb(std::move(arguments)), {},
                   {"TONALIS_ALSA_*", "TONALIS_ALSA_INPUTS=" + inputs, "TONALIS_ALSA_OUTPUTS=" + outputs},
                   errPath_) {}
    // Sends the same signal as Ctrl-C.
    void Interrupt() { process_.Signal(SIGINT); }
    // Exit status, or -1 when it did not end within the timeout (or died by a signal).
    int Wait(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }
    // Reads the child's stderr from its file, and may be called while the child is still running.
    std::string Stderr() const { return ReadText(errPath_); }

private:
    // Puts the verb in front, so callers pass only the options.
    static std::vector<std::string> withVerb(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "passthrough");
        return arguments;
    }
    // Counts runs across every test so that no two runs share a stderr file.
    static inline int runs_ = 0;
    std::string errPath_;
    CliProcess process_;
};

TEST(CliPassthroughTest, CarriesAToneFromOneSinkToAnotherAtTheSameFrequencyAndLevel) {
    TONALIS_NEEDS_SOUND_ENV();
    // The player writes into tonalis_a and the recorder reads tonalis_b, the reverse of the
    // command's defaults, so the tone must pass through the command.
    ScopedEnv outputs("TONALIS_ALSA_OUTPUTS", "tonalis_a");
    ScopedEnv inputs("TONALIS_ALSA_INPUTS", "tonalis_b");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const double amplitude = 12000;
    ToneSource tone(997, amplitude, 44100);
    TMMWaveOut player;
    ConnectTonePlayer(player, tone, format);
    player.StartDevice();

    Passthrough run({"--in", "0", "--out", "0", "--seconds", "2.5"});

    TMMWaveIn recorder;
    RecordingSink sink;
    ConfigureToneRecorder(recorder);
    recorder.SetOutput(&sink);
    Settle(1200ms); // the command starts and its queues fill
    recorder.StartDevice();
    // 22050 × 4 bytes is 22050 frames of 16-bit stereo, half a second at 44100 Hz.
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 22050 * 4; }, 5s));
    recorder.CloseDevice();
    player.CloseDevice();
    // --seconds 2.5 ends the command by itself with status 0.
    EXPECT_EQ(run.Wait(10s), 0) << run.Stderr();

    const auto data = sink.Data();
    // Reads only the last 11025 frames (a quarter second), after the queues have settled.
    const ToneReading reading = ReadTone(std::vector<uint8_t>(data.end() - 11025 * 4, data.end()), 44100);
    EXPECT_NEAR(reading.hz, 997, 5);
    // A sine's RMS is its amplitude over √2, about 8485 here; the level must be within 1 dB of
    // that.
    EXPECT_NEAR(20 * std::log10(reading.rms / (amplitude / std::sqrt(2.0))), 0, 1.0);
}

TEST(CliPassthroughTest, CtrlCStopsItCleanly) {
    TONALIS_NEEDS_SOUND_ENV();
    Passthrough run({"--in", "0", "--out", "0", "--buffer", "1024"});
    Settle(700ms);
    // Wait with no timeout returns -1 while the command still runs: without --seconds it does not
    // stop by itself.
    ASSERT_EQ(run.Wait(0ms), -1) << "it runs until interrupted: " << run.Stderr();
    run.Interrupt();
    // Ctrl-C is the command's ordinary end, so the status is 0.
    EXPECT_EQ(run.Wait(5s), 0) << run.Stderr();
    EXPECT_NE(run.Stderr().find("Ctrl-C stops"), std::string::npos) << run.Stderr();
    // At the end: what was lost on the way, the devices' under- and overruns among it.
    EXPECT_NE(run.Stderr().find("times; the input overran "), std::string::npos) << run.Stderr();
}

TEST(CliPassthroughTest, RefusesBadOptionsAndMissingDevicesWithOneLine) {
    TONALIS_NEEDS_SOUND_ENV();
    struct Case {
        std::vector<std::string> arguments;
        std::string outputs;
        int status;
        std::string message;
    };
    // Bad option values are usage errors with status 2; a device that is absent or cannot be
    // opened gives status 1. An empty output list leaves no device at all.
    const std::vector<Case> cases = {
        {{"--rate", "4000"}, "tonalis_b", 2, "--rate needs a whole number from 8000 to 100000, not 4000\n"},
        {{"--buffers", "x"}, "tonalis_b", 2, "--buffers needs a whole number from 2 to 500, not x\n"},
        {{"--seconds", "0"}, "tonalis_b", 2, "--seconds needs a positive number, not 0\n"},
        {{"--loud"}, "tonalis_b", 2, "unknown option '--loud'\n"},
        {{"--out", "3"}, "tonalis_b", 1, "there is no output device 3 (see 'tonalis-cli devices')\n"},
        {{"--out", "0"}, "", 1, "no sound output device found\n"},
        {{"--out", "0", "--seconds", "1"}, "tonalis_missing", 1, "WaveOutOpen: "},
    };
    for (const auto& c : cases) {
        Passthrough run(c.arguments, "tonalis_a", c.outputs);
        // Each case must end on its own within the timeout.
        EXPECT_EQ(run.Wait(10s), c.status) << c.message;
        const std::string err = run.Stderr();
        const std::string expected = "tonalis-cli passthrough: " + c.message;
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
}

} // namespace
