// `tonalis-cli info` and `tonalis-cli convert` on files made by sox and ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/FileTestSupport.h"
#include "support/CliRunner.h"

namespace {

CliRun cli(const std::string& arguments) {
    return RunCli(arguments);
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

struct CliFiles : ::testing::Test {
    TempFolder folder;
    void SetUp() override {
        if (ReferenceFixtures().empty()) GTEST_SKIP() << "sox or ffmpeg is missing";
    }
    std::string fixture(const std::string& name) { return ReferenceFixtures() + "/" + name; }
};

TEST_F(CliFiles, InfoPrintsWhatTheHeaderSays) {
    const std::string file = folder.File("tagged.wav");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -i " + quoted(fixture("pcm16_stereo.wav")) +
                         " -fflags +bitexact -metadata comment='a b' -metadata title=T " + quoted(file)),
              0);
    const CliRun text = cli("info " + quoted(file));
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "format: 22.050 kHz, 16 Bit, Stereo\n"
                        "codec: PCM\n"
                        "channels: 2\n"
                        "rate: 22050\n"
                        "bits: 16\n"
                        "frames: 28665\n"
                        "duration-ms: 1300\n"
                        "ICMT: a b\n"
                        "INAM: T\n");
    const CliRun json = cli("info --json " + quoted(fixture("ima_sox_mono.wav")));
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"codec\": \"IMA ADPCM\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"channels\": 1,"), std::string::npos);
    EXPECT_NE(json.out.find("\"bits\": 4,"), std::string::npos);
    EXPECT_EQ(json.out.front(), '{');
}

TEST_F(CliFiles, ConvertDecodesEveryCodecToPcmThatSoxReadsBack) {
    struct Case {
        const char* name;
        int tolerance; // against sox's own decode
    };
    for (const Case c :
         {Case{"pcm8_mono", 0}, Case{"alaw_stereo", 0}, Case{"mulaw_mono", 0}, Case{"ima_sox_stereo", 1},
          Case{"ms_ffmpeg_mono", 1}, Case{"gsm_sox", 1}, Case{"wide24_sox", 0}, Case{"wide32_sox", 0},
          Case{"wide24_ffmpeg", 0}, Case{"float32_sox", 0}, Case{"float64_sox", 0}, Case{"float32_ffmpeg", 0},
          Case{"rf64_ffmpeg", 0}, Case{"rifx24_sox", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.File(std::string(c.name) + ".wav");
        const CliRun run =
            cli("convert " + quoted(fixture(std::string(c.name) + ".wav")) + " " + quoted(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, ""); // no progress bar without a terminal
        std::string warnings;
        ASSERT_EQ(RunCommand("sox -V2 " + quoted(out) + " -t raw " + quoted(out + ".raw"), &warnings), 0);
        EXPECT_EQ(warnings, "");
        const auto ours = ReadSamples16(out + ".raw");
        const auto reference = ReadSamples16(fixture(std::string(c.name) + ".sox.raw"));
        ASSERT_EQ(ours.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - reference[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(CliFiles, BadInputFailsWithOneLineAndLeavesNoOutput) {
    WriteBytes(folder.File("text.wav"), {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'});
    auto truncated = ReadBytes(fixture("ima_sox_stereo.wav"));
    truncated.resize(30);
    WriteBytes(folder.File("short.wav"), truncated);
    WriteBytes(folder.File("keep.wav"), {'o', 'l', 'd'});
    struct Case {
        std::string arguments;
        std::string error;
    };
    const std::string out = folder.File("out.wav");
    for (const Case& c : {
             Case{"convert " + quoted(folder.File("text.wav")) + " " + quoted(out), "Invalid wave file..."},
             Case{"convert " + quoted(folder.File("short.wav")) + " " + quoted(out), "Invalid wave file..."},
             Case{"convert " + quoted(folder.File("missing.wav")) + " " + quoted(out),
                  "Error reading wave file"},
             Case{"convert " + quoted(fixture("pcm8_mono.wav")) + " " + quoted(folder.File("no/dir.wav")),
                  "Unable to create wave file"},
             Case{"convert " + quoted(fixture("pcm8_mono.wav")) + " " + quoted(fixture("pcm8_mono.wav")),
                  "the output would replace the input"},
             Case{"convert " + quoted(folder.File("text.wav")) + " " + quoted(folder.File("keep.wav")),
                  "Invalid wave file..."},
             Case{"info " + quoted(folder.File("text.wav")), "Invalid wave file..."},
             Case{"convert " + quoted(out), "give IN and OUT.wav"},
             Case{"info", "no FILE given"},
         }) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = cli(c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Only the inputs remain: no output and no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 3);
    EXPECT_EQ(ReadBytes(folder.File("keep.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(CliFiles, ACutFileConvertsWhatItHolds) {
    // The data size is bounded by the file, so a cut file still converts what it holds; a file
    // that shrinks while being read is the read error, covered with the wave object.
    auto cut = ReadBytes(fixture("pcm16_mono.wav"));
    cut.resize(cut.size() / 2 + 1);
    WriteBytes(folder.File("cut.wav"), cut);
    const CliRun run =
        cli("convert " + quoted(folder.File("cut.wav")) + " " + quoted(folder.File("out.wav")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(folder.File("out.wav")));
}

// The WAVE forms modern programs write are read as what they hold: extensible records by their
// sub-format, float by its name, RF64 and big-endian RIFX by their own headers, and a record
// without a byte rate by its block and rate.
TEST_F(CliFiles, InfoReadsTheFormsModernProgramsWrite) {
    const std::string noByteRate = folder.File("no-byte-rate.wav");
    auto bytes = ReadBytes(fixture("float32_ffmpeg.wav"));
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "fmt ");
    std::fill(bytes.begin() + 28, bytes.begin() + 32, 0); // nAvgBytesPerSec
    WriteBytes(noByteRate, bytes);
    struct Case {
        std::string path;
        const char* codec;
        int bits;
        int frames = 28665;
    } const cases[] = {
        {fixture("wide24_sox.wav"), "PCM", 24},
        {fixture("wide32_sox.wav"), "PCM", 32},
        {fixture("float32_sox.wav"), "IEEE Float", 32},
        {fixture("float64_sox.wav"), "IEEE Float", 64},
        {fixture("rf64_ffmpeg.wav"), "PCM", 24},
        {fixture("rifx24_sox.wav"), "PCM", 24},
        {noByteRate, "IEEE Float", 32},
        // Compressed: the fact chunk counts the frames, whatever byte rate the header gives
        // (ffmpeg's is too high here; its count runs to the end of the last block).
        {fixture("ima_sox_stereo.wav"), "IMA ADPCM", 4},
        {fixture("ima_ffmpeg_mono.wav"), "IMA ADPCM", 4, 30615},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CliRun run = cli("info " + quoted(c.path));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("codec: ") + c.codec + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("bits: " + std::to_string(c.bits) + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("frames: " + std::to_string(c.frames) + "\n"), std::string::npos) << run.out;
    }
    const std::string out = folder.File("out.wav");
    ASSERT_EQ(cli("convert " + quoted(noByteRate) + " " + quoted(out)).status, 0);
    ASSERT_EQ(RunCommand("sox -V1 " + quoted(out) + " -t raw " + quoted(out + ".raw")), 0);
    EXPECT_TRUE(ReadSamples16(out + ".raw") == ReadSamples16(fixture("float32_ffmpeg.sox.raw")));
}

// Integer PCM of any bit count in any container: the container is what is read, the header's bit
// count what info reports, and the frame count comes from the block size.
TEST_F(CliFiles, OddBitCountsAreReadInTheirContainers) {
    // 4 channels of 12-bit samples in 2-byte containers, 3 frames, as other programs write them.
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                ' ', 16,  0,   0,   0,  1, 0,   4,   0,   0x40, 0x1F, 0,   0,   0,   0,
                                0,   0,   8,   0,   12, 0, 'd', 'a', 't', 'a',  24,   0,   0,   0};
    for (int16_t v : {0x7FF0, 0, -0x8000, 0x10, 0x100, 0x1000, -0x10, -0x100, -0x1000, 0, 0, 0}) {
        wav.push_back(static_cast<uint8_t>(v));
        wav.push_back(static_cast<uint8_t>(v >> 8));
    }
    const std::string path = folder.File("twelve.wav");
    WriteBytes(path, wav);
    const CliRun run = cli("info " + quoted(path));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("bits: 12\nframes: 3\n"), std::string::npos) << run.out;
    const std::string out = folder.File("twelve-out.wav");
    ASSERT_EQ(cli("convert " + quoted(path) + " " + quoted(out)).status, 0);
    const auto converted = ReadBytes(out);
    ASSERT_GE(converted.size(), 24u);
    EXPECT_TRUE(std::equal(wav.end() - 24, wav.end(), converted.end() - 24));
}

} // namespace
