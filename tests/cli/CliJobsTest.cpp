// The offline verbs of tonalis-cli run as a program, with a private program folder and settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "files/id3/ID3v1Tag.h"
#include "support/CliRunner.h"
#include "support/TempFolder.h"

namespace {

// Each test gets a fresh folder holding music/a.wav, a 1.5 s 1 kHz sine at -12 dB, and
// music/b.wav, 1 s of pink noise at -10 dB, both 44.1 kHz 16-bit stereo; an ASSERT in SetUp ends
// the test when sox fails.
class CliJobs : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder / "music");
        ASSERT_EQ(sox("music/a.wav", "synth 1.5 sine 1000 gain -12"), 0);
        ASSERT_EQ(sox("music/b.wav", "synth 1 pinknoise gain -10"), 0);
    }
    // Returns the shell's status, 0 when sox succeeded; the path is single-quoted so the shell
    // passes it as one word.
    int sox(const std::string& name, const std::string& effect) {
        return std::system(
            ("sox -q -n -r 44100 -b 16 -c 2 '" + (folder / name).string() + "' " + effect).c_str());
    }
    // Runs tonalis-cli in the test folder with its own program folder and settings store.
    CliRun cli(const std::string& arguments) {
        // The environment comes from PrivateFoldersIn for the test folder, so presets saved here
        // stay with this test's folder.
        return RunCli(arguments, folder.Path(), PrivateFoldersIn(folder.Path()));
    }
    TempFolder folder;
};

TEST_F(CliJobs, PresetsAreSavedShownAndUsedByRefresh) {
    // Saves a preset named Bright that raises bands 25, 26 and 27 by 6 dB; `presets show` below
    // must list one of them as "26=6".
    EXPECT_EQ(cli("presets save Bright --gain 25=6 26=6 27=6").status, 0);
    const CliRun listed = cli("presets list");
    EXPECT_NE(listed.out.find("Default\n"), std::string::npos) << "the shipped presets are seeded";
    EXPECT_NE(listed.out.find("Bright\n"), std::string::npos);
    EXPECT_NE(cli("presets show Bright").out.find("26=6\n"), std::string::npos);

    const CliRun refreshed = cli("refresh music/a.wav --preset Bright --wav --no-plugin --quiet");
    EXPECT_EQ(refreshed.status, 0) << refreshed.err;
    // The exact name matters: the output is named after the source with "_EQ" and a ".Wav"
    // extension, spelled with a capital W.
    EXPECT_EQ(refreshed.out, "wrote music/a_EQ.Wav\n");
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "music" / "a_EQ.Wav"));
    // A second refresh to the same destination passes only because of --force; the first refusal
    // below shows the same run refused with status 1 without it.
    const CliRun accurate =
        cli("refresh music/a.wav --preset Bright --accurate --wav --no-plugin --force --quiet");
    EXPECT_EQ(accurate.status, 0) << accurate.err;
    EXPECT_EQ(accurate.out, "wrote music/a_EQ.Wav\n");

    // Usage errors (unknown preset, malformed gain, no FILE) end with status 2, and failures while
    // running (existing destination, missing file, invalid preset name) with status 1.
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    } refusals[] = {
        {"refresh music/a.wav --wav --no-plugin --quiet", 1, "The destination exists"},
        {"refresh music/a.wav --preset Nowhere", 2, "no preset named 'Nowhere'"},
        {"refresh music/a.wav --gain 32=1", 2, "is not BAND=DB"},
        {"refresh music/missing.wav --quiet", 1, "No such file"},
        {"refresh", 2, "no FILE given"},
        {"presets save 'two]names'", 1, "Invalid preset name"},
    };
    // Only a substring of stderr is checked, so the rest of each message may change.
    for (const auto& c : refusals) {
        const CliRun run = cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    }
}

TEST_F(CliJobs, NormalizeWritesBesideTheSourceOnce) {
    // Normalizing writes norm_b.wav beside its source.
    const CliRun first = cli("normalize music/b.wav --quiet");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("wrote music/norm_b.wav"), std::string::npos) << first.out;
    // The destination now exists, so the same command is refused with status 1.
    const CliRun again = cli("normalize music/b.wav --quiet");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("The destination exists"), std::string::npos) << again.err;
    // A file that is already normalized still succeeds with status 0 but writes nothing.
    const CliRun loud = cli("normalize music/norm_b.wav --quiet");
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.out.find("nothing written"), std::string::npos) << loud.out;
}

TEST_F(CliJobs, BatchWritesEveryFileWithItsTagAndLeavesNoWorkFiles) {
    // Encodes b.wav to an MP3 at 128 kbps, so the batch sees WAV and MP3 sources side by side.
    ASSERT_EQ(std::system(("lame --silent -b 128 '" + (folder / "music/b.wav").string() + "' '" +
                           (folder / "music/c.mp3").string() + "'")
                              .c_str()),
              0);
    // Field 1 is read back below as Title; the track number must also survive into the batch
    // output.
    TID3v1Tag tag;
    tag.SetField(1, "Cee");
    tag.SetField(2, "Tester");
    tag.SetTrack(3);
    tag.SaveToFile((folder / "music/c.mp3").string());
    std::filesystem::create_directories(folder / "out");

    // Two jobs run at once over the three sources.
    const CliRun run = cli("batch music --dest out --jobs 2 --quiet");
    EXPECT_EQ(run.status, 0) << run.err;
    // Every source, WAV or MP3, gives an "_EQ.Mp3" file in out.
    for (const char* name : {"a_EQ.Mp3", "b_EQ.Mp3", "c_EQ.Mp3"})
        EXPECT_TRUE(std::filesystem::exists(folder.Path() / "out" / name)) << name;
    TID3v1Tag copied;
    copied.LoadFromFile((folder / "out/c_EQ.Mp3").string());
    ASSERT_TRUE(copied.HasTag);
    EXPECT_EQ(copied.Title, "Cee");
    EXPECT_EQ(copied.Track, 3);
    // Nothing "_EQ" may be written back into the source folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "music"))
        EXPECT_EQ(entry.path().filename().string().find("_EQ"), std::string::npos) << entry.path();

    // A --dest folder that does not exist ends the run with status 1.
    EXPECT_EQ(cli("batch music --dest nowhere --quiet").status, 1);
}

} // namespace
