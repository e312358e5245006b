// Ctrl-C (SIGINT) and SIGTERM during every verb of tonalis-cli that writes a file: the run stops,
// leaves no hidden work file and no partial output, never touches its source, and ends with the
// conventional status. A recording and an encoding are the exceptions their help promises: what was
// done until then stays as a closed, valid file.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SoundEnvironment.h"
#include "files/riff/RiffWave.h"
#include "support/CliRunner.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

uint32_t u32At(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void putU32(std::string& bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

// An hour of GSM 6.10 noise at 8 kHz: small on disk, yet a second or two of decoding, so every verb
// is caught mid-way. Ten seconds come from sox; their blocks are repeated.
std::string hourOfGsm(const TempFolder& folder) {
    const std::string seed = folder.File("seed.wav");
    if (std::system(
            ("sox -q -n -r 8000 -c 1 -e gsm-full-rate '" + seed + "' synth 10 whitenoise gain -9").c_str()))
        return {};
    std::string bytes = ReadText(seed);
    fs::remove(seed);
    size_t data = 0, fact = 0;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32At(bytes, at + 4) + 1) & ~1u)) {
        if (!bytes.compare(at, 4, "fact")) fact = at;
        if (!bytes.compare(at, 4, "data")) data = at;
    }
    if (!data) return {};
    const uint32_t blocks = u32At(bytes, data + 4) / 65;
    const std::string block = bytes.substr(data + 8, blocks * 65);
    std::string file = bytes.substr(0, data + 8);
    const int copies = 360;
    for (int k = 0; k < copies; ++k)
        file += block;
    putU32(file, data + 4, static_cast<uint32_t>(block.size() * copies));
    if (fact) putU32(file, fact + 8, blocks * 320 * copies);
    putU32(file, 4, static_cast<uint32_t>(file.size() - 8));
    return file;
}

// The files under `folder`; files that come and go while it looks (a run's work files) do no harm.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (std::error_code ignored; it->is_regular_file(ignored))
            names.push_back(fs::relative(it->path(), folder, ignored).string());
    std::sort(names.begin(), names.end());
    return names;
}

bool anyHidden(const fs::path& folder) {
    for (const auto& name : filesIn(folder))
        if (fs::path(name).filename().string()[0] == '.') return true;
    return false;
}

// A closed, valid WAVE file: its header states the data that is there.
bool validWave(const std::string& path) {
    PRiffWaveInfo info;
    if (RiffWaveOpen(path, info) != rcOK) return false;
    return info->DataSize > 0 && info->DataSize % info->Format->nBlockAlign == 0 &&
           static_cast<uint64_t>(info->DataSize) <= fs::file_size(path);
}

struct Verb {
    const char* name;
    std::vector<std::string> arguments; // in the folder that holds music/long.wav
    std::vector<std::string> leaves;    // what the folder holds afterwards besides the source
    bool interruptIsTheEnd = false;     // Ctrl-C is the ordinary end of the run: status 0
    std::function<bool(const TempFolder&)> leftFileIsValid = nullptr;
    std::vector<std::string> environment = {};
    // The file whose growth past 100 kB shows the run under way; empty: any the run writes.
    std::string growing = {};
};

class CliInterrupt : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        source_ = new TempFolder;
        gsm_ = new std::string(hourOfGsm(*source_));
    }
    static void TearDownTestSuite() {
        delete gsm_;
        delete source_;
    }
    void SetUp() override {
        if (gsm_->empty()) GTEST_SKIP() << "sox cannot write GSM 6.10";
        fs::create_directories(folder / "music");
        fs::create_directories(folder / "out");
        WriteText(folder / "music" / "long.wav", *gsm_);
    }
    // Runs the verb, signals it once it is under way, and checks what it left behind.
    void interrupt(const Verb& verb) {
        const int signal = GetParam();
        std::vector<std::string> environment{"TONALIS_HOME=" + (folder / "home").string(),
                                             "TONALIS_CONFIG_DIR=" + (folder / "config").string()};
        environment.insert(environment.end(), verb.environment.begin(), verb.environment.end());
        CliProcess run(verb.arguments, folder.Path(), environment, folder.File("err"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool started = false;
        while (!(started = underWay(verb.growing)) && run.Running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(started) << verb.name << " never got under way: " << ReadText(folder / "err");
        run.Signal(signal);
        const int status = run.Wait(std::chrono::seconds(30));
        const std::string errors = ReadText(folder / "err");
        fs::remove(folder / "err");
        EXPECT_EQ(status, verb.interruptIsTheEnd ? 0 : 128 + signal) << errors;
        EXPECT_FALSE(anyHidden(folder.Path()))
            << "a work file is left: " << ::testing::PrintToString(filesIn(folder.Path()));
        std::vector<std::string> expected = verb.leaves;
        expected.push_back("music/long.wav");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> left = filesIn(folder.Path());
        std::erase_if(left, [](const std::string& name) {
            return name.rfind("home/", 0) == 0 || name.rfind("config/", 0) == 0;
        });
        EXPECT_EQ(left, expected) << errors;
        EXPECT_EQ(ReadText(folder / "music" / "long.wav"), *gsm_) << "the source is untouched";
        if (verb.leftFileIsValid) EXPECT_TRUE(verb.leftFileIsValid(folder));
    }
    // Holds once the run has written a good part of a file (its work file, or the recording).
    bool underWay(const std::string& growing) const {
        std::error_code error;
        for (const auto& name : filesIn(folder.Path()))
            if (name.starts_with("music/") || name.starts_with("out/"))
                if (name != "music/long.wav" && name.find(growing) != std::string::npos &&
                    fs::file_size(folder / name, error) > 100000 && !error)
                    return true;
        return false;
    }
    TempFolder folder;
    static inline TempFolder* source_ = nullptr;
    static inline std::string* gsm_ = nullptr;
};

TEST_P(CliInterrupt, ConvertLeavesNoOutput) {
    interrupt({"convert", {"convert", "music/long.wav", "out/long.wav", "--quiet"}, {}});
}

TEST_P(CliInterrupt, NormalizeLeavesNoOutput) {
    interrupt({"normalize", {"normalize", "music/long.wav", "--quiet"}, {}});
}

TEST_P(CliInterrupt, RefreshLeavesNoOutput) {
    interrupt({"refresh", {"refresh", "music/long.wav", "--wav", "--quiet"}, {}});
}

TEST_P(CliInterrupt, BatchLeavesNoOutput) {
    interrupt({"batch", {"batch", "music", "--dest", "out", "--jobs", "1", "--quiet"}, {}});
}

// The GSM source is decoded to PCM first (".decoded.long.mp3.wav.part"), then encoded.
TEST_P(CliInterrupt, EncodeStoppedWhileDecodingLeavesNothing) {
    interrupt({"encode",
               {"encode", "music/long.wav", "out/long.mp3", "--quiet"},
               {},
               false,
               nullptr,
               {},
               "decoded"});
}

TEST_P(CliInterrupt, EncodeClosesWhatWasEncoded) {
    interrupt({"encode",
               {"encode", "music/long.wav", "out/long.mp3", "--quiet"},
               {"out/long.mp3"},
               false,
               nullptr,
               {},
               ".long.mp3.part"});
}

TEST_P(CliInterrupt, RecordEndsWithAValidFile) {
    TONALIS_NEEDS_SOUND_ENV();
    // The recording comes from the monitor of a test sink: it never ends by itself.
    interrupt({"record",
               {"record", "out/take.wav", "--device", "0"},
               {"out/take.wav"},
               true,
               [](const TempFolder& f) { return validWave(f.File("out/take.wav")); },
               {"TONALIS_ALSA_DEVICES=tonalis_c"}});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

} // namespace
