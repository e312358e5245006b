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

namespace {

// status is -1 when popen fails or the command did not exit normally; seconds is wall time,
// including process start.
struct CliRun {
    int status;
    std::string err;
    double seconds;
};

CliRun cli(const std::string& arguments) {
    // Redirections apply left to right: 2>&1 first sends stderr into the pipe, then >/dev/null
    // moves only stdout away. The pipe therefore carries stderr alone. The path is single-quoted
    // for the shell.
    const std::string command = "'" TONALIS_CLI_PATH "' " + arguments + " 2>&1 >/dev/null";
    CliRun run{-1, {}, 0};
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> chunk{};
    size_t got;
    // Reads until end of file, which comes once the command closes its output.
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.err.append(chunk.data(), got);
    // pclose returns a wait status, decoded below with the WIF macros.
    const int status = pclose(pipe);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A 16-bit stereo 44100 Hz file of `seconds` whose every sample is `value`.
void writeConstantWave(const std::string& path, double seconds, int16_t value) {
    // One frame is 4 bytes (2 channels × 2 bytes). For example, 3.0 s gives 132300 frames and
    // 529200 data bytes.
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100), bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own 8-byte header: 4 for "WAVE", 24 for the fmt
    // chunk, 8 for the data header, then the data.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes: PCM tag 1, 2 channels, 44100 Hz, 176400 bytes per second, block
    // align 4, 16 bits.
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    // frames × 2 samples, so both channels carry the same value.
    for (uint32_t i = 0; i < frames * 2; ++i)
        u16(static_cast<uint16_t>(value));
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
            // The declared size is clamped to the bytes actually present, so a short file yields
            // fewer samples instead of reading past the end.
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - i - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + i + 8, samples.size() * 2);
            return samples;
        }
        i += 8 + size + (size & 1);
    }
    // Empty when no data chunk is found or the file could not be read.
    return {};
}

class CliPlayMix : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs in different test processes apart.
        dir = std::filesystem::temp_directory_path() / ("tonalis-cli-mix-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The values are chosen so overlaps show both summing and clipping: 24000 + 12000 = 36000
        // clips to 32767, and 12000 − 30000 = −18000 stays in range.
        writeConstantWave(path("a.wav"), 3.0, 24000);
        writeConstantWave(path("b.wav"), 3.0, 12000);
        writeConstantWave(path("c.wav"), 3.0, -30000);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};

TEST_F(CliPlayMix, RendersFilesWithOverlapsSummedAndSaturated) {
    const CliRun run = cli("mix '" + path("a.wav") + "' '" + path("b.wav") + "' '" + path("c.wav") +
                           "' --crossfade 1 --out '" + path("mix.wav") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto samples = readSamples(path("mix.wav"));
    // Three 3-second files with two 1-second overlaps: 9 − 2 = 7 seconds.
    ASSERT_EQ(samples.size(), 44100u * 7 * 2); // 3 + 2 + 2 seconds
    struct Region {
        double at;
        int16_t value;
    };
    // a lies at 0–3 s, b at 2–5 s and c at 4–7 s. So 1.0 s is a alone, 2.5 s is a+b clipped, 3.5 s
    // is b alone, 4.5 s is b+c, and 6.5 s is c alone. Only the left sample of each frame is
    // checked.
    for (const Region& r : {Region{1.0, 24000}, Region{2.5, 32767}, Region{3.5, 12000}, Region{4.5, -18000},
                            Region{6.5, -30000}}) {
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
    writeConstantWave(path("exists.wav"), 0.1, 1);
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
        const CliRun run = cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
    // exists.wav was 0.1 s, or 4410 frames of 2 samples. An unchanged size shows the refused
    // overwrite left it alone.
    EXPECT_EQ(readSamples(path("exists.wav")).size(), 4410u * 2);
}

TEST_F(CliPlayMix, PlaysThroughDirectSoundForTheRestOfTheFile) {
    TONALIS_NEEDS_SOUND_ENV();
    // Starting 1500 into the 3-second file, the test expects about 1.5 s of playing time.
    const CliRun run = cli("play '" + path("a.wav") + "' --dsound --start 1500");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(run.seconds, 1.5, 0.6);
    // With --pitch 50 the 3-second file is expected to finish in about 2 s.
    const CliRun faster = cli("play '" + path("a.wav") + "' --dsound --pitch 50");
    EXPECT_EQ(faster.status, 0) << faster.err;
    EXPECT_NEAR(faster.seconds, 2.0, 0.6);
    const CliRun noDevice = cli("play '" + path("a.wav") + "' --dsound --device 9");
    EXPECT_EQ(noDevice.status, 1);
    EXPECT_NE(noDevice.err.find("no output device 9"), std::string::npos) << noDevice.err;
}

} // namespace
