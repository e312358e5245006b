// `tonalis-cli record` against the test PCMs of the sound environment.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SoundEnvironment.h"
#include "files/riff/RiffWave.h"
#include "stream/StreamTestSupport.h"
#include "support/CliRunner.h"
#include "support/TempFolder.h"

using streamtest::Pattern;

namespace {

// Each test gets its own TempFolder, and file() turns a bare name into a path inside it, so
// recordings from different tests never meet.
class CliRecord : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return folder_.File(name); }
    // Prefixes the `record` subcommand and passes the given environment assignment to the program;
    // only the exit status comes back, so the tests check output files rather than messages.
    int run(const std::string& environment, const std::string& arguments) {
        return RunCli("record " + arguments, {}, environment).status;
    }
    // Reads a WAV's sample data by opening it, reopening at the data chunk and reading DataSize
    // bytes; a file that fails to open yields an empty vector, and a short or failed read shrinks
    // the result to what was read, never below zero.
    static std::vector<uint8_t> data(const std::string& name) {
        PRiffWaveInfo info;
        if (RiffWaveOpen(name, info) != rcOK || RiffWaveReopen(info.get()) != rcOK) return {};
        std::vector<uint8_t> bytes(static_cast<size_t>(info->DataSize));
        const int32_t n = RiffWaveRead(info.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
        bytes.resize(static_cast<size_t>(std::max(0, n)));
        return bytes;
    }
    TempFolder folder_;
};

TEST_F(CliRecord, RecordsExactlyTheAskedLengthAndAppends) {
    TONALIS_NEEDS_SOUND_ENV();
    // 400000 bytes is more than one second of 16-bit stereo at 44100 Hz (176400 bytes), so each
    // recording is a prefix of this pattern.
    const std::vector<uint8_t> known = Pattern(400000);
    std::ofstream(file("in.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(known.data()), known.size());
    const std::string input =
        "TONALIS_ALSA_INPUTS='tonalis_file:FILE=/dev/null,INFILE=" + file("in.raw") + "'";

    // One second at the default format is 44100 frames of 4 bytes, which is 176400 bytes.
    ASSERT_EQ(run(input, "'" + file("take.wav") + "' --device 0 --seconds 1"), 0);
    auto bytes = data(file("take.wav"));
    ASSERT_EQ(bytes.size(), 176400u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), known.begin()));

    // Without --append or --force, an existing target makes the run fail with 1 and leaves the
    // file as it was.
    EXPECT_EQ(run(input, "'" + file("take.wav") + "' --seconds 1"), 1) << "an existing file stays";
    EXPECT_EQ(data(file("take.wav")).size(), 176400u);
    // --mono does not match the stereo file already there, so the append is refused.
    EXPECT_EQ(run(input, "'" + file("take.wav") + "' --append --mono --seconds 1"), 1) << "formats differ";

    // Half a second adds 88200 bytes, and the test expects them to start again from the beginning
    // of the input file.
    ASSERT_EQ(run(input, "'" + file("take.wav") + "' --device 0 --append --seconds 0.5"), 0);
    bytes = data(file("take.wav"));
    ASSERT_EQ(bytes.size(), 176400u + 88200u);
    EXPECT_TRUE(std::equal(bytes.begin() + 176400, bytes.end(), known.begin()));

    // --force replaces the file: one second of 16-bit mono at 22050 Hz is 22050 × 2 = 44100 bytes.
    ASSERT_EQ(run(input, "'" + file("take.wav") + "' --device 0 --force --mono --rate 22050 --seconds 1"), 0);
    EXPECT_EQ(data(file("take.wav")).size(), 44100u);
    // Only device 0 is listed, so device 9 fails with 1; an unusable rate ends with 2, a separate
    // code from these run failures.
    EXPECT_EQ(run(input, "'" + file("x.wav") + "' --device 9"), 1);
    EXPECT_EQ(run(input, "'" + file("x.wav") + "' --rate 10"), 2);
}

TEST_F(CliRecord, CtrlCEndsAnOpenRecordingWithAValidFile) {
    TONALIS_NEEDS_SOUND_ENV();
    // No --seconds is given, so the program records from the paced PCM until it is interrupted.
    CliProcess record({"record", file("open.wav"), "--device", "0"}, {}, {"TONALIS_ALSA_DEVICES=tonalis_c"});
    // Interrupt once a good part of a second has reached the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The recording grows under a hidden name beside open.wav until it is closed.
    const auto recorded = [&] {
        // Any file in the folder counts, because the growing file is not named open.wav yet;
        // errors while iterating or reading sizes count as not there yet.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path(), error))
            if (entry.file_size(error) >= 100000 && !error) return true;
        return false;
    };
    // Polls every 5 ms and stops early if the process exits or 20 s pass, so a failed start cannot
    // hang the test.
    while (!recorded() && record.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    record.Signal(SIGINT);
    EXPECT_EQ(record.Wait(std::chrono::seconds(20)), 0);
    const auto bytes = data(file("open.wav"));
    EXPECT_GT(bytes.size(), 20000u);
    // Whole 4-byte frames only: closing on SIGINT must not leave a partly written stereo sample.
    EXPECT_EQ(bytes.size() % 4, 0u);
}

} // namespace
