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

using streamtest::Pattern;

namespace {

class CliRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why a writable string buffer is passed.
        std::string pattern = (std::filesystem::temp_directory_path() / "tonalis-cli-record-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    // The environment string goes in front of the command as shell assignments, so it applies to
    // that one command. All output is discarded, and the exit status or -1 is returned.
    int run(const std::string& environment, const std::string& arguments) {
        const int status = std::system(
            (environment + " '" TONALIS_CLI_PATH "' record " + arguments + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::vector<uint8_t> data(const std::string& name) {
        PRiffWaveInfo info;
        // The file is opened, then reopened before reading. Any failure gives an empty result.
        if (RiffWaveOpen(name, info) != rcOK || RiffWaveReopen(info.get()) != rcOK) return {};
        std::vector<uint8_t> bytes(static_cast<size_t>(info->DataSize));
        const int32_t n = RiffWaveRead(info.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
        // A negative read count becomes zero bytes; otherwise the vector keeps only what was read.
        bytes.resize(static_cast<size_t>(std::max(0, n)));
        return bytes;
    }
    std::string folder_;
};

TEST_F(CliRecord, RecordsExactlyTheAskedLengthAndAppends) {
    TONALIS_NEEDS_SOUND_ENV();
    // The file PCM plays the pattern from INFILE as its input, so recorded bytes can be compared
    // against it.
    const std::vector<uint8_t> known = Pattern(400000);
    std::ofstream(file("in.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(known.data()), known.size());
    const std::string input =
        "TONALIS_ALSA_INPUTS='tonalis_file:FILE=/dev/null,INFILE=" + file("in.raw") + "'";

    ASSERT_EQ(run(input, "'" + file("take.wav") + "' --device 0 --seconds 1"), 0);
    auto bytes = data(file("take.wav"));
    // 176400 bytes is 1 s of 16-bit stereo at 44100 Hz. They must match the start of the pattern.
    ASSERT_EQ(bytes.size(), 176400u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), known.begin()));

    // Without --force or --append an existing file is refused with status 1, and its size stays
    // the same.
    EXPECT_EQ(run(input, "'" + file("take.wav") + "' --seconds 1"), 1) << "an existing file stays";
    EXPECT_EQ(data(file("take.wav")).size(), 176400u);
    // A mono take cannot be appended to a stereo file.
    EXPECT_EQ(run(input, "'" + file("take.wav") + "' --append --mono --seconds 1"), 1) << "formats differ";

    ASSERT_EQ(run(input, "'" + file("take.wav") + "' --device 0 --append --seconds 0.5"), 0);
    bytes = data(file("take.wav"));
    // Half a second adds 88200 bytes. Each run reads the input file from its start again, so the
    // appended part matches the pattern's beginning.
    ASSERT_EQ(bytes.size(), 176400u + 88200u);
    EXPECT_TRUE(std::equal(bytes.begin() + 176400, bytes.end(), known.begin()));

    ASSERT_EQ(run(input, "'" + file("take.wav") + "' --device 0 --force --mono --rate 22050 --seconds 1"), 0);
    // --force replaces the file: 16-bit mono at 22050 Hz for 1 s is 44100 bytes.
    EXPECT_EQ(data(file("take.wav")).size(), 44100u);
    EXPECT_EQ(run(input, "'" + file("x.wav") + "' --device 9"), 1);
    // A missing device is status 1, while an out-of-range rate is an option error with status 2.
    EXPECT_EQ(run(input, "'" + file("x.wav") + "' --rate 10"), 2);
}

TEST_F(CliRecord, CtrlCEndsAnOpenRecordingWithAValidFile) {
    TONALIS_NEEDS_SOUND_ENV();
    // Set before fork so the child inherits it, and unset right after so it does not leak into
    // other tests.
    setenv("TONALIS_ALSA_DEVICES", "tonalis_c", 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(TONALIS_CLI_PATH, TONALIS_CLI_PATH, "record", file("open.wav").c_str(), "--device", "0",
              static_cast<char*>(nullptr));
        // 98 sets an exec failure apart from the command's own statuses.
        _exit(98);
    }
    unsetenv("TONALIS_ALSA_DEVICES");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto bytes = data(file("open.wav"));
    // More than 20000 bytes (about 0.11 s at 176400 bytes per second) shows it recorded. A
    // multiple of 4 shows the file ends on a whole stereo frame.
    EXPECT_GT(bytes.size(), 20000u);
    EXPECT_EQ(bytes.size() % 4, 0u);
}

} // namespace
