// `tonalis-cli play` and `tonalis-cli mix`: rendering a mix to a file, playing through the
// DirectSound-style output of the test server, and the command-line errors.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SoundEnvironment.h"
#include "support/CliRunner.h"
#include "support/TempFolder.h"
#include "support/WavWriter.h"

namespace {

// A run with how long it took (playing lasts as long as the sound).
struct TimedRun {
    // status and err come from the run; seconds is the wall-clock time around it.
    int status;
    std::string err;
    double seconds;
};

// Times the whole child run, so a play command's time shows how much sound it played.
TimedRun cli(const std::string& arguments) {
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = RunCli(arguments);
    return {run.status, run.err,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The samples of a canonical 44-byte-header WAV file.
std::vector<int16_t> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Find the data chunk rather than assume the header's length.
    for (size_t i = 12; i + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + i + 4, 4);
        if (std::memcmp(bytes.data() + i, "data", 4) == 0) {
            // Takes no more than the file holds when the chunk's stated size runs past its end.
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - i - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + i + 8, samples.size() * 2);
            return samples;
        }
        // Chunks are padded to an even length, so an odd size skips one extra byte.
        i += 8 + size + (size & 1);
    }
    return {};
}

class CliPlayMix : public ::testing::Test {
protected:
    void SetUp() override {
        // Three 3-second files at constant values of 24000, 12000 and -30000.
        WriteConstantWav(path("a.wav"), 3.0, 24000);
        WriteConstantWav(path("b.wav"), 3.0, 12000);
        WriteConstantWav(path("c.wav"), 3.0, -30000);
    }
    std::string path(const std::string& name) const { return folder.File(name); }
    TempFolder folder;
};

TEST_F(CliPlayMix, RendersFilesWithOverlapsSummedAndSaturated) {
    const TimedRun run = cli("mix '" + path("a.wav") + "' '" + path("b.wav") + "' '" + path("c.wav") +
                             "' --crossfade 1 --out '" + path("mix.wav") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto samples = readSamples(path("mix.wav"));
    ASSERT_EQ(samples.size(), 44100u * 7 * 2); // 3 + 2 + 2 seconds
    struct Region {
        double at;
        int16_t value;
    };
    // With a 1 s crossfade, a covers 0–3 s, b 2–5 s and c 4–7 s; at 2.5 s 24000 + 12000 saturates
    // to 32767, and at 4.5 s 12000 - 30000 gives -18000.
    for (const Region& r : {Region{1.0, 24000}, Region{2.5, 32767}, Region{3.5, 12000}, Region{4.5, -18000},
                            Region{6.5, -30000}}) {
        // Seconds times 44100 gives the frame; sample 2 × frame is its left channel.
        const size_t frame = static_cast<size_t>(r.at * 44100);
        EXPECT_EQ(samples[2 * frame], r.value) << "at " << r.at << " s";
    }
}

TEST_F(CliPlayMix, RefusesToOverwriteAndReportsBadArguments) {
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // 0.1 s at 44100 Hz in stereo is 4410 × 2 samples, checked again after the refusals.
    WriteConstantWav(path("exists.wav"), 0.1, 1);
    const Case cases[] = {
        {"mix '" + path("a.wav") + "' --out '" + path("exists.wav") + "'", 1,
         "exists (use --force to replace it)"},
        {"mix '" + path("a.wav") + "' --out '" + path("a.wav") + "' --force", 1,
         "is one of the files to mix"},
        {"mix '" + path("missing.wav") + "' --out '" + path("x.wav") + "'", 1, "no such file"},
        {"mix '" + path("a.wav") + "' --crossfade soon", 2, "--crossfade takes seconds"},
        {"mix", 2, "Usage: tonalis-cli mix"},
        {"play", 2, "Usage: tonalis-cli play"},
        {"play '" + path("a.wav") + "' --pitch fast", 2, "--pitch takes a number"},
        {"play '" + path("a.wav") + "' --loud", 2, "unknown option '--loud'"},
        {"play '" + path("missing.wav") + "'", 1, "no such file"},
    };
    for (const Case& c : cases) {
        const TimedRun run = cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
    // No refused mix replaced exists.wav.
    EXPECT_EQ(readSamples(path("exists.wav")).size(), 4410u * 2);
}

TEST_F(CliPlayMix, PlaysThroughDirectSoundForTheRestOfTheFile) {
    TONALIS_NEEDS_SOUND_ENV();
    // Starting at 1500 ms of a 3-second file leaves 1.5 s to play, and the run's length must show
    // that.
    const TimedRun run = cli("play '" + path("a.wav") + "' --dsound --start 1500");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(run.seconds, 1.5, 0.6);
    // With --pitch 50 the 3-second file must play in about 2 seconds.
    const TimedRun faster = cli("play '" + path("a.wav") + "' --dsound --pitch 50");
    EXPECT_EQ(faster.status, 0) << faster.err;
    EXPECT_NEAR(faster.seconds, 2.0, 0.6);
    // Device 9 does not exist here, so play ends with status 1.
    const TimedRun noDevice = cli("play '" + path("a.wav") + "' --dsound --device 9");
    EXPECT_EQ(noDevice.status, 1);
    EXPECT_NE(noDevice.err.find("no output device 9"), std::string::npos) << noDevice.err;
}

} // namespace
