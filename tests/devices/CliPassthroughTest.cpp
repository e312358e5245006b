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

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;

namespace {

// The command as a child process: the first sink's monitor in, the second sink out.
class Passthrough {
public:
    // Builds the child's environment and argument list in the parent, forks, and in the child
    // points stderr at a per-run file and stdout at /dev/null before exec. The object owns the
    // child until Wait reaps it or the destructor kills it.
    explicit Passthrough(std::vector<std::string> arguments, std::string inputs = "tonalis_a",
                         std::string outputs = "tonalis_b") {
        // The static counter gives each instance its own stderr file, so a case in a loop never
        // reads the output of the run before it.
        errPath_ = SoundEnvironment::Dir() + "/passthrough-" + std::to_string(++runs_) + ".err";
        // Everything the child needs is made before the fork: only async-signal-safe calls after it.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // rfind with position 0 is a prefix test. Any inherited TONALIS_ALSA_ variable is
            // dropped, so the first test's ScopedEnv settings (outputs tonalis_a, inputs
            // tonalis_b) do not reach the child, which gets only the two values pushed below.
            if (entry.rfind("TONALIS_ALSA_", 0) != 0) environment.push_back(entry);
        }
        environment.push_back("TONALIS_ALSA_INPUTS=" + inputs);
        environment.push_back("TONALIS_ALSA_OUTPUTS=" + outputs);
        // The envp and argv pointers point into the strings of environment and arguments. Both
        // stay alive until execve has copied them in the child.
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(TONALIS_CLI_PATH), const_cast<char*>("passthrough")};
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // O_CLOEXEC closes these descriptors at exec. The dup2 copies on 1 and 2 do not carry the
        // flag, so only those survive into the command.
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(err, 2);
            dup2(null, 1);
            execve(TONALIS_CLI_PATH, argv.data(), envp.data());
            // Reached only when execve fails. _exit skips the parent's atexit handlers and stdio
            // flushing in the forked copy, and status 127 then shows up in Wait.
            _exit(127);
        }
        // The parent closes its copies; the child keeps its duplicated ones.
        close(err);
        close(null);
    }
    ~Passthrough() {
        // A child that was never reaped, including one whose Wait timed out, is killed and reaped,
        // so no process outlives the test.
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // SIGINT is what Ctrl-C in a terminal delivers.
    void Interrupt() { kill(pid_, SIGINT); }
    // Exit status, or -1 when it did not end within the timeout (or died by a signal).
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            // WNOHANG makes this a poll. With a zero timeout it checks once: a still-running child
            // fails this test, then the deadline check returns -1.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // After a timeout the child is still running and waited_ stays false, so the
            // destructor kills it.
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::string Stderr() const {
        std::ifstream in(errPath_);
        // Reads the whole file. It yields an empty string if the file cannot be opened.
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    // An inline static is shared by every instance in the process.
    static inline int runs_ = 0;
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string errPath_;
};

TEST(CliPassthroughTest, CarriesAToneFromOneSinkToAnotherAtTheSameFrequencyAndLevel) {
    TONALIS_NEEDS_SOUND_ENV();
    // The test's own player writes into tonalis_a and its recorder reads tonalis_b, the opposite
    // ends from the command's defaults, so the tone must cross through the command.
    ScopedEnv outputs("TONALIS_ALSA_OUTPUTS", "tonalis_a");
    ScopedEnv inputs("TONALIS_ALSA_INPUTS", "tonalis_b");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    const double amplitude = 12000;
    ToneSource tone(997, amplitude, 44100);
    TMMWaveOut player;
    player.SetBufferSize(4096);
    player.SetNumBuffers(4);
    player.SetCallBackMode(cmThread);
    player.SetInput(&tone);
    // The tone needs its format before StartDevice pulls data from it.
    tone.SetPWaveFormat(&format);
    player.StartDevice();

    // --seconds 2.5 makes the command end by itself, so the later Wait expects exit status 0.
    Passthrough run({"--in", "0", "--out", "0", "--seconds", "2.5"});

    TMMWaveIn recorder;
    RecordingSink sink;
    recorder.SetMode(mStereo);
    recorder.SetBitLength(b16Bit);
    recorder.SetSampleRate(44100);
    recorder.SetBufferSize(4096);
    recorder.SetNumBuffers(4);
    recorder.SetCallBackMode(cmThread);
    recorder.SetOutput(&sink);
    Settle(1200ms); // the command starts and its queues fill
    recorder.StartDevice();
    // 22050 × 4 bytes is half a second of 16-bit stereo at 44100 Hz, since one frame is 4 bytes.
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 22050 * 4; }, 5s));
    recorder.CloseDevice();
    player.CloseDevice();
    EXPECT_EQ(run.Wait(10s), 0) << run.Stderr();

    const auto data = sink.Data();
    // Only the last 11025 frames (a quarter second) are measured, which keeps the start of the
    // recording out of the reading.
    const ToneReading reading = ReadTone(std::vector<uint8_t>(data.end() - 11025 * 4, data.end()), 44100);
    EXPECT_NEAR(reading.hz, 997, 5);
    // A sine of peak 12000 has an RMS of 12000/√2 ≈ 8485. The ratio in decibels must be within ±1
    // dB of zero, meaning no gain or loss.
    EXPECT_NEAR(20 * std::log10(reading.rms / (amplitude / std::sqrt(2.0))), 0, 1.0);
}

TEST(CliPassthroughTest, CtrlCStopsItCleanly) {
    TONALIS_NEEDS_SOUND_ENV();
    // Without --seconds the command runs until it gets a signal.
    Passthrough run({"--in", "0", "--out", "0", "--buffer", "1024"});
    Settle(700ms);
    // A single poll: -1 here means it has not exited.
    ASSERT_EQ(run.Wait(0ms), -1) << "it runs until interrupted: " << run.Stderr();
    run.Interrupt();
    // Stopping by SIGINT must still give exit status 0.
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
    // Status 2 marks option errors and status 1 marks device or open failures. Each message is
    // checked after the "tonalis-cli passthrough: " prefix.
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
        // An empty outputs string sets TONALIS_ALSA_OUTPUTS to nothing, which gives the "no sound
        // output device found" case.
        Passthrough run(c.arguments, "tonalis_a", c.outputs);
        EXPECT_EQ(run.Wait(10s), c.status) << c.message;
        const std::string err = run.Stderr();
        // The last case checks only the start "WaveOutOpen: ", because its text goes on with the
        // failure details.
        const std::string expected = "tonalis-cli passthrough: " + c.message;
        EXPECT_NE(err.find(expected), std::string::npos) << err;
    }
}

} // namespace
