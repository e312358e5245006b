// tonalis-cli cd, run as a program: listing drives and tracks, ripping in each copy mode, and no
// output at all when a rip fails.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "../files/cd/CdTestSupport.h"
#include "support/CliRunner.h"

namespace {

// Runs tonalis-cli with `arguments` (already quoted), the images in TONALIS_CD_IMAGES.
CliRun Cli(const std::string& arguments, const std::string& images, const TempFolder& folder) {
    // The config folder points at the test's own temp folder, so anything the CLI writes there
    // shows up in Leftovers; the single quotes keep paths with spaces whole, so neither path may
    // itself hold a single quote.
    return RunCli(arguments, {},
                  "TONALIS_CONFIG_DIR='" + folder.Path().string() + "' TONALIS_CD_IMAGES='" + images + "'");
}

// The names in `folder` other than the captured output.
std::vector<std::string> Leftovers(const TempFolder& folder) {
    std::vector<std::string> names;
    // Compared against an empty list after each failed rip, so any output or work file a failed
    // rip leaves behind is reported by name.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        if (entry.path().filename() != "stdout.txt") names.push_back(entry.path().filename().string());
    return names;
}

// The drive letter `image` gets when it is the only image (after any CD drives).
std::string LetterFor(const std::string& image) {
    // The scope sets the image list only for this call, so the letter is the one a one-image list
    // gives; callers must pass the same single image to Cli when they use the letter, or it may
    // name another drive.
    ScopedCdImages scope({image});
    return std::string(1, static_cast<char>(std::tolower(DriveLetterOf(image))));
}

class CdCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // CdImages() gives an empty folder when the test images could not be made, so every test
        // here needs it.
        if (CdImages().folder.empty()) GTEST_SKIP() << "sox is missing";
    }
    TempFolder folder;
};

TEST_F(CdCommand, ListsTheImagesAndADiscsTracks) {
    const CdTestImages& images = CdImages();
    // Two images joined by ':' form the list; each is expected on its own "image  <path>" line.
    const CliRun devices = Cli("cd list", images.disc + ":" + images.ten, folder);
    ASSERT_EQ(devices.status, 0) << devices.err;
    EXPECT_NE(devices.out.find("image  " + images.disc + "\n"), std::string::npos) << devices.out;
    EXPECT_NE(devices.out.find("image  " + images.ten + "\n"), std::string::npos) << devices.out;

    // An image given by its path needs no listing beforehand.
    const CliRun tracks = Cli("cd list '" + images.disc + "'", "", folder);
    ASSERT_EQ(tracks.status, 0) << tracks.err;
    EXPECT_NE(tracks.out.find("Tone Disc / The Generators\n"), std::string::npos) << tracks.out;
    // Each track line is number, start sector, length as seconds.sectors at 75 sectors a second,
    // then title / performer: track 2 starts at 150 (track 1's 2.00 s) and its 113 sectors are 1 s
    // and 38 sectors, shown as 00:01.38.
    EXPECT_NE(tracks.out.find("01       0  00:02.00  Low Tone / Sine Player\n"), std::string::npos)
        << tracks.out;
    EXPECT_NE(tracks.out.find("02     150  00:01.38  High Tone / Other Player\n"), std::string::npos)
        << tracks.out;
    // Track 3 carries no CD-Text, so its name column is empty; it starts at 150 + 113 = 263.
    EXPECT_NE(tracks.out.find("03     263  00:01.00  \n"), std::string::npos) << tracks.out;

    const CliRun json = Cli("cd list " + LetterFor(images.disc) + " --json", images.disc, folder);
    ASSERT_EQ(json.status, 0) << json.err;
    // The "ms" field is the length in milliseconds, 113 × 1000 / 75 = 1506.67 rounded to 1507.
    EXPECT_NE(
        json.out.find("{\"number\": 2, \"start\": 150, \"sectors\": 113, \"ms\": 1507, \"audio\": true, "
                      "\"title\": \"High Tone\", \"performer\": \"Other Player\"}"),
        std::string::npos)
        << json.out;
}

TEST_F(CdCommand, RipsATrackByteForByteInEveryMode) {
    const CdTestImages& images = CdImages();
    struct Case {
        const char* mode;
        std::string drive;
        int track;
    };
    const std::string d = LetterFor(images.disc);
    // Each mode also names the device a different way: a bare letter, a letter with a colon, and
    // the image path with no image list.
    const Case cases[] = {{"normal", d, 1}, {"burst", d + ":", 2}, {"sync", "", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string out = folder.File(std::string(c.mode) + ".wav");
        const std::string device = !c.drive.empty() ? c.drive : "'" + images.disc + "'";
        const CliRun run =
            Cli("cd rip " + device + " " + std::to_string(c.track) + " '" + out + "' --mode " + c.mode,
                !c.drive.empty() ? images.disc : "", folder);
        ASSERT_EQ(run.status, 0) << run.err;
        const DecodedWave wave = DecodeWave(out);
        ASSERT_EQ(wave.channels, 2);
        EXPECT_EQ(wave.format->nSamplesPerSec, 44100u);
        const std::vector<uint8_t>& ref = images.tracks[c.track - 1];
        // The factor 2 and the memcmp over ref.size() bytes treat each pcm element as two bytes,
        // so the rip must match the reference exactly in length and content.
        ASSERT_EQ(wave.pcm.size() * 2, ref.size());
        EXPECT_EQ(std::memcmp(wave.pcm.data(), ref.data(), ref.size()), 0);
    }
    // An existing output is only replaced on request.
    const std::string out = folder.File("normal.wav");
    // Track 3 into the file the normal-mode run already wrote, without --force: refused with
    // status 1.
    const CliRun again = Cli("cd rip " + d + " 3 '" + out + "'", images.disc, folder);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists (use --force to replace it)"), std::string::npos) << again.err;
    EXPECT_EQ(Cli("cd rip " + d + " 3 '" + out + "' --force", images.disc, folder).status, 0);
    // tracks[2] is track 3, so this proves the forced run really replaced the earlier track 1
    // data.
    EXPECT_EQ(DecodeWave(out).pcm.size() * 2, images.tracks[2].size());
}

// The track's CD-Text comes along as tags, in a WAV file and in an MP3 file.
TEST_F(CdCommand, RipCarriesTheTracksCdTextAsTags) {
    const CdTestImages& images = CdImages();
    const std::string d = LetterFor(images.disc);
    for (const std::string name : {"tagged.wav", "tagged.mp3"}) {
        SCOPED_TRACE(name);
        const std::string out = folder.File(name);
        const CliRun run = Cli("cd rip " + d + " 1 '" + out + "'", images.disc, folder);
        ASSERT_EQ(run.status, 0) << run.err;
        // A "cannot hold" message would mean the output format dropped some of the tags.
        EXPECT_EQ(run.err.find("cannot hold"), std::string::npos) << run.err;
        const CliRun info = Cli("info '" + out + "'", "", folder);
        ASSERT_EQ(info.status, 0) << info.err;
        for (const char* line : {"TIT2: Low Tone\n", "TPE1: Sine Player\n", "TALB: Tone Disc\n"})
            EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
        // Only the WAV file also gets the RIFF INFO title, besides the frames checked above for
        // both files.
        if (name == "tagged.wav") {
            EXPECT_NE(info.out.find("INAM: Low Tone\n"), std::string::npos) << info.out;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a work file is left: " << entry.path();
}

TEST_F(CdCommand, AFailedRipLeavesNoFile) {
    const CdTestImages& images = CdImages();
    struct Case {
        std::string arguments;
        std::string images;
        const char* error;
    };
    // The cut image ends early, so reading track 1 runs past its end in every mode and format
    // below.
    const std::string cut = "cd rip " + LetterFor(images.cut);
    const std::string disc = "cd rip " + LetterFor(images.disc);
    const Case cases[] = {
        {cut + " 1 '" + folder.File("cut.wav") + "'", images.cut, "Read beyond the end of the disc"},
        {cut + " 1 '" + folder.File("cut.wav") + "' --mode sync", images.cut,
         "Read beyond the end of the disc"},
        {cut + " 1 '" + folder.File("cut.mp3") + "'", images.cut, "Read beyond the end of the disc"},
        {disc + " 4 '" + folder.File("none.wav") + "'", images.disc, "Unable to load CDA file"},
        {"cd rip q 1 '" + folder.File("none.wav") + "'", images.disc, "no CD device Q:"},
        {"cd rip '" + folder.File("missing.cue") + "' 1 '" + folder.File("none.wav") + "'", "",
         "is neither a drive letter nor a CD image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Cli(c.arguments, c.images, folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // Checked after every case, so each failure must also clean up after itself.
        EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
    }
    // Usage errors give status 2: a rip with no track or output, and an unknown mode.
    EXPECT_EQ(Cli(disc, images.disc, folder).status, 2);
    EXPECT_EQ(Cli(disc + " 1 x.wav --mode fast", images.disc, folder).status, 2);
}

} // namespace
