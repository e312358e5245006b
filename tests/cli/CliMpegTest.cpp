// `tonalis-cli tag`, and `info` and `convert` on MPEG files, run as a program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "../files/FileTestSupport.h"
#include "../files/mpeg/MpegSupport.h"
#include "files/id3/ID3v1Tag.h"
#include "support/CliRunner.h"

namespace {

// Arguments are one shell-style string, hence the quoting helper below for paths.
CliRun cli(const std::string& arguments) {
    return RunCli(arguments);
}

// Single quotes keep a path with spaces as one argument in the command string.
std::string q(const std::string& path) {
    return "'" + path + "'";
}

// Tests are skipped when MpegFixtures() is empty; each test works on copies inside its own folder,
// never on the fixtures themselves.
struct MpegCli : ::testing::Test {
    TempFolder dir;
    void SetUp() override {
        if (MpegFixtures().empty()) GTEST_SKIP() << "lame, sox, ffmpeg or mpg123 missing";
    }
    // Copies a fixture's bytes under a new name in the test folder and returns that path, so
    // tagging can change it in place.
    std::string copy(const std::string& fixture, const std::string& name) {
        WriteBytes(dir.File(name), ReadBytes(MpegFixture(fixture)));
        return dir.File(name);
    }
    // Counts the entries in the test folder; one entry means the tag run left no work file beside
    // the MP3.
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
    }
};

TEST_F(MpegCli, TagWritesFieldsInPlaceAndOnlyOnce) {
    const std::string mp3 = copy("cbr128.mp3", "song.mp3");
    // The size before tagging; a single tag must add exactly 128 bytes to it.
    const auto size = ReadBytes(mp3).size();
    EXPECT_EQ(cli("tag " + q(mp3)).out, "no ID3v1 tag\n");

    // The 30-digit comment is longer than the field can hold beside a track number, and the genre
    // name 'Alt. Rock' is stored as number 40, as the checks below show.
    auto run = cli("tag " + q(mp3) +
                   " --title 'A Song' --artist Someone --album Album --year 2024 --track 5 "
                   "--genre 'Alt. Rock' --comment 123456789012345678901234567890");
    ASSERT_EQ(run.status, 0) << run.err;
    run = cli("tag " + q(mp3) + " --title 'Second Title'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(mp3).size(), size + 128); // one tag, overwritten the second time
    EXPECT_EQ(entries(), 1u);                     // no work file left behind

    TID3v1Tag tag;
    tag.LoadFromFile(mp3);
    ASSERT_TRUE(tag.HasTag);
    EXPECT_EQ(tag.Title, "Second Title");
    EXPECT_EQ(tag.Artist, "Someone");
    EXPECT_EQ(tag.Album, "Album");
    EXPECT_EQ(tag.Year, "2024");
    EXPECT_EQ(tag.Comment, "1234567890123456789012345678"); // 28 characters beside a track
    EXPECT_EQ(tag.Track, 5);
    EXPECT_EQ(tag.Genre, 40);
    // Space padding, never zeros, in the text fields.
    const auto bytes = ReadBytes(mp3);
    // A tag block starts with "TAG" (3 bytes), then the 30-byte title; "Second Title" has 12
    // characters, so offset 3 + 12 is the first padding byte.
    EXPECT_EQ(bytes[bytes.size() - 128 + 3 + 12], ' ');

    const CliRun shown = cli("tag " + q(mp3));
    EXPECT_EQ(shown.out,
              "title: Second Title\nartist: Someone\nalbum: Album\nyear: 2024\n"
              "comment: 1234567890123456789012345678\ntrack: 5\ngenre: 40\ngenre-name: AlternRock\n");
    // The audio is untouched.
    const auto before = ReadBytes(MpegFixture("cbr128.mp3"));
    // The tag goes after the audio, so the untagged fixture must be an exact prefix of the tagged
    // file.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes.begin()));

    run = cli("tag " + q(mp3) + " --remove");
    EXPECT_EQ(run.status, 0);
    // Removing the tag cuts the 128 bytes off again and restores the original file byte for byte.
    EXPECT_TRUE(ReadBytes(mp3) == before);
    // A second --remove still ends with status 0 and leaves the file as it is.
    run = cli("tag " + q(mp3) + " --remove"); // nothing to remove
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ReadBytes(mp3) == before);
}

// lame writes an ID3v1 tag on its own; the JSON output must give genre Jazz as number 8.
TEST_F(MpegCli, TagReadsTagsOtherToolsWrote) {
    const std::string mp3 = dir.File("lame.mp3");
    ASSERT_EQ(RunCommand("lame --quiet --id3v1-only --tt 'Lame Title' --ta 'Lame Artist' --tl 'Lame Album' "
                         "--ty 1987 --tc 'lame comment' --tn 9 --tg Jazz " +
                         q(MpegFixture("s44.wav")) + " " + q(mp3)),
              0);
    const CliRun run = cli("tag --json " + q(mp3));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"file\": " + std::string("\"") + mp3 +
                           "\", \"tag\": true, \"title\": \"Lame Title\", \"artist\": \"Lame Artist\", "
                           "\"album\": \"Lame Album\", \"year\": \"1987\", \"comment\": \"lame comment\", "
                           "\"track\": 9, \"genre\": 8, \"genre-name\": \"Jazz\"}\n");
}

TEST_F(MpegCli, TagAppendsToAShortFileAndReportsErrors) {
    const std::string tiny = dir.File("tiny.bin");
    // 127 bytes are too few to end in a 128-byte tag, so tagging appends one: 127 + 128 = 255
    // bytes.
    WriteBytes(tiny, std::vector<uint8_t>(127, 7));
    ASSERT_EQ(cli("tag " + q(tiny) + " --genre 3").status, 0);
    EXPECT_EQ(ReadBytes(tiny).size(), 255u);

    // Each case must print the exact stderr line: status 2 for bad options, status 1 for a file
    // that cannot be opened.
    struct Case {
        std::string args;
        int status;
        std::string err;
    } cases[] = {
        {q(dir.File("missing.mp3")), 1,
         "tonalis-cli tag: " + dir.File("missing.mp3") + ": No such file or directory\n"},
        {q(tiny) + " --track 300", 2, "tonalis-cli tag: --track takes a number from 0 to 255, not '300'\n"},
        {q(tiny) + " --genre Nonsense", 2,
         "tonalis-cli tag: unknown genre 'Nonsense' (a name of the list or 0 to 255)\n"},
        {q(tiny) + " --remove --title x", 2,
         "tonalis-cli tag: --remove cannot be combined with fields to set\n"},
        {q(tiny) + " --title", 2, "tonalis-cli tag: --title needs a value\n"},
        {"", 2, "tonalis-cli tag: no FILE given (see --help)\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = cli("tag " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
    // None of the failing cases changed the file: it is still 255 bytes.
    EXPECT_EQ(ReadBytes(tiny).size(), 255u);
}

TEST_F(MpegCli, InfoShowsTheStreamAndTheTag) {
    const std::string mp3 = copy("vbr.mp3", "v.mp3");
    ASSERT_EQ(cli("tag " + q(mp3) + " --title T --track 2 --genre 17").status, 0);
    const CliRun run = cli("info " + q(mp3));
    ASSERT_EQ(run.status, 0) << run.err;
    // The VBR stream reports bitrate-kbps 0, fields never set print empty, and genre 17 is named
    // Rock.
    EXPECT_EQ(run.out,
              "format: MPEG-1 Layer III\nmpeg-version: 1\nlayer: 3\nbitrate-kbps: 0\nmode: joint stereo\n"
              "channels: 2\nrate: 44100\nframes: 116\nduration-ms: 3000\ntitle: T\nartist: \nalbum: \n"
              "year: \ncomment: \ntrack: 2\ngenre: 17\ngenre-name: Rock\n");
    // riff50.wav is a WAVE file carrying MPEG Layer II data, so info must report the format from
    // its contents rather than its extension.
    const CliRun riff = cli("info " + q(MpegFixture("riff50.wav")));
    ASSERT_EQ(riff.status, 0) << riff.err;
    EXPECT_EQ(riff.out.substr(0, riff.out.find('\n')), "format: MPEG-1 Layer II");
}

TEST_F(MpegCli, ConvertDecodesMpegWithRangeFadesAndGains) {
    const std::string out = dir.File("out.wav");
    // Each fixture is decoded and compared with the reference decode stored beside it, whose name
    // swaps the extension for ".ref.wav".
    for (const char* file : {"cbr128.mp3", "layer2.mp2", "mono.mp3"}) {
        const CliRun run = cli("convert " + q(MpegFixture(file)) + " " + q(out));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string ref = MpegFixture(file);
        EXPECT_TRUE(WavSamples(out) == WavSamples(ref.substr(0, ref.rfind('.')) + ".ref.wav")) << file;
    }
    // A range on frame boundaries (frame 19 to 76 at 1152 samples a frame), the right side silenced.
    CliRun run = cli("convert " + q(MpegFixture("cbr128.mp3")) + " " + q(out) +
                     " --start 496 --end 1986 --pan -32768");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto reference = WavSamples(MpegFixture("cbr128.ref.wav"));
    const auto part = WavSamples(out);
    // 1986 - 496 = 1490 ms at 44.1 frames a millisecond is 65709 frames, or 131418 samples for two
    // channels.
    ASSERT_EQ(part.size(), static_cast<size_t>(1986 - 496) * 441 / 10 * 2);
    for (size_t i = 0; i < part.size(); i += 2) {
        // Frame 19 starts at 19 × 1152 = 21888 frames, or 19 × 2304 interleaved samples; the left
        // channel must match the reference from there.
        ASSERT_EQ(part[i], reference[19 * 2304 + i]) << i;
        // A pan of -32768 leaves the right channel all zeros.
        ASSERT_EQ(part[i + 1], 0) << i;
    }
    run = cli("convert " + q(MpegFixture("cbr128.mp3")) + " " + q(out) + " --volume 40000");
    // A volume above 32768 is a usage error with status 2; a start after the end fails at run time
    // with status 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tonalis-cli convert: --volume takes a whole number from 0 to 32768, not '40000'\n");
    run = cli("convert " + q(MpegFixture("cbr128.mp3")) + " " + q(out) + " --start 2000 --end 1000");
    EXPECT_EQ(run.status, 1);
}

// Streams that decode to their real end whatever their headers say, and MPEG data in a WAVE file
// whatever its name: each converts to the reference decode, and info names it right.
TEST_F(MpegCli, ConvertsEveryStreamTheDecoderPlays) {
    struct Case {
        const char* fixture;
        const char* format;
    } const cases[] = {
        {"vbr-noheader.mp3", "MPEG-1 Layer III"}, // only the first frame's bit rate to go by
        {"mpeg25.mp3", "MPEG-2.5 Layer III"},
        {"free.mp3", "MPEG-1 Layer III"},
        {"riff55.wav", "MPEG-1 Layer III"},
    };
    const std::string out = dir.File("out.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Only the first line of info, the format, is compared.
        const CliRun info = cli("info " + q(MpegFixture(c.fixture)));
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out.substr(0, info.out.find('\n')), std::string("format: ") + c.format);
        const CliRun run = cli("convert " + q(MpegFixture(c.fixture)) + " " + q(out));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string ref = MpegFixture(c.fixture);
        const auto expected = WavSamples(ref.substr(0, ref.rfind('.')) + ".ref.wav");
        const auto got = WavSamples(out);
        // Sizes are compared on their own so that a length mismatch shows up before the
        // whole-buffer comparison.
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
    // The VBR stream without a header lasts as long as its source (3 s), not what its first
    // frame's bit rate makes of the file size.
    const CliRun info = cli("info " + q(MpegFixture("vbr-noheader.mp3")));
    // A prefix match: 3000 or 3050 ms pass, but a length estimated from the first frame's bit
    // rate, such as 2500, does not.
    EXPECT_NE(info.out.find("duration-ms: 30"), std::string::npos) << info.out;
}

// A last frame cut short by the ID3v1 tag after it: what comes before the damage is decoded and
// the tag is still read.
TEST_F(MpegCli, ADamagedLastFrameEndsTheStreamCleanly) {
    auto bytes = ReadBytes(MpegFixture("cbr128.mp3"));
    bytes.resize(bytes.size() - 200); // half of the last 418-byte frame
    // A zeroed 128-byte block with "TAG" and the title "Cut Short" makes the tag that now follows
    // the truncated frame.
    std::vector<uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAGCut Short", 12);
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    const std::string mp3 = dir.File("cut.mp3");
    WriteBytes(mp3, bytes);
    const std::string out = dir.File("out.wav");
    const CliRun run = cli("convert " + q(mp3) + " " + q(out));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto whole = WavSamples(MpegFixture("cbr128.ref.wav"));
    const auto got = WavSamples(out);
    // The decode may lose at most three frames (3 × 2304 samples) at the damaged end and must
    // never be longer than the whole stream.
    EXPECT_GE(got.size() + 3 * 2304, whole.size());
    EXPECT_LE(got.size(), whole.size());
    // The first half of the samples must match the undamaged decode exactly.
    EXPECT_TRUE(
        std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(got.size() / 2), whole.begin()));
    EXPECT_NE(cli("info " + q(mp3)).out.find("title: Cut Short"), std::string::npos);
}

// Files named as MPEG audio that hold none say so.
TEST_F(MpegCli, SaysWhatIsWrongWithAnMpegFileThatHoldsNoAudio) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } const cases[] = {
        {"empty.mp3", {}, "the file is empty"},
        {"text.mp3", std::vector<uint8_t>(2000, 'x'), "no MPEG audio frames found"},
        {"tag-only.mp3",
         {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "no MPEG audio frames found"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        WriteBytes(path, c.bytes);
        // Both verbs must refuse each file with status 1 and the message "NAME: reason"; convert
        // is also given an output path.
        for (const char* verb : {"info", "convert"}) {
            const std::string extra = std::string(verb) == "convert" ? " " + q(dir.File("o.wav")) : "";
            const CliRun run = cli(std::string(verb) + " " + q(path) + extra);
            EXPECT_EQ(run.status, 1) << verb;
            EXPECT_NE(run.err.find(std::string(c.name) + ": " + c.message), std::string::npos) << run.err;
        }
    }
}

// ID3v1 text is Latin-1 on both sides of the command line: what other programs wrote is shown as
// UTF-8 in valid JSON, and what is written is stored as Latin-1.
TEST_F(MpegCli, Id3v1TextIsLatin1BothWays) {
    auto bytes = ReadBytes(MpegFixture("cbr128.mp3"));
    std::vector<uint8_t> tag(128, 0);
    // "TAG" followed by a title whose 0xF6 byte is ö in Latin-1.
    std::memcpy(tag.data(), "TAGBj\xF6rk", 8);
    // Offset 33 is 3 + 30, the start of the artist field.
    std::memcpy(tag.data() + 33, "\x80\xFF", 2); // bytes that are no UTF-8 on their own
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    const std::string mp3 = dir.File("latin.mp3");
    WriteBytes(mp3, bytes);

    for (const char* verb : {"info --json ", "tag --json "}) {
        const CliRun run = cli(verb + q(mp3));
        ASSERT_EQ(run.status, 0) << run.err;
        // Each Latin-1 byte of 0x80 or above becomes two UTF-8 bytes: 0xF6 gives C3 B6.
        EXPECT_NE(run.out.find("\"title\": \"Bj\xC3\xB6rk\""), std::string::npos) << run.out;
        // 0x80 becomes C2 80 and 0xFF becomes C3 BF.
        EXPECT_NE(run.out.find("\"artist\": \"\xC2\x80\xC3\xBF\""), std::string::npos) << run.out;
    }

    // The title is given as UTF-8 with ë; the artist is a character that Latin-1 cannot hold.
    ASSERT_EQ(cli("tag " + q(mp3) + " --title 'Zo\xC3\xAB' --artist '\xE6\x97\xA5'").status, 0);
    const auto written = ReadBytes(mp3);
    const std::string block(written.end() - 128, written.end());
    // ë is stored as the single byte 0xEB, followed by space padding.
    EXPECT_EQ(block.substr(3, 4), "Zo\xEB ");
    // A character with no Latin-1 form is written as '?'.
    EXPECT_EQ(block.substr(33, 2), "? ");
    EXPECT_NE(cli("tag --json " + q(mp3)).out.find("\"title\": \"Zo\xC3\xAB\""), std::string::npos);
}

} // namespace
