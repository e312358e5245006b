// tonalis-cli encode: output naming, refusals, the options, and an interruption that leaves a
// valid file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../files/EncoderTestSupport.h"
#include "files/mpeg/MpegFrameHeader.h"
#include "support/CliRunner.h"

using namespace encodertest;

namespace {

class EncoderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("sox") || !HaveTool("mpg123")) GTEST_SKIP() << "sox and mpg123 are needed";
    }
    // Runs the command in `folder`; returns its exit status, stderr in `errors`.
    int run(const std::string& arguments, std::string* errors = nullptr) {
        // The temp folder is the working directory, so the relative names in the tests resolve
        // inside it.
        CliRun done = RunCli("encode " + arguments, folder.Path());
        if (errors) *errors = done.err;
        return done.status;
    }
    void makeWav(const std::string& name, double seconds, const std::string& format = "-b 16") {
        // The format options come right before the file name, so they describe the output sox
        // writes.
        ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 " + format + " '" + folder.File(name) + "' synth " +
                             std::to_string(seconds) + " sine 1000 vol 0.5"),
                  0);
    }
    TempFolder folder;
};

TEST_F(EncoderCommand, NamesTheOutputAfterTheSourceAndNeverOverwritesWithoutForce) {
    makeWav("song.wav", 1.0);
    ASSERT_EQ(run("song.wav"), 0);
    // The default name swaps the source's extension for ".Mp3", case as written.
    ASSERT_TRUE(std::filesystem::exists(folder.File("song.Mp3")));
    // One second of 44100 frames in 2 channels gives 88200 decoded elements.
    EXPECT_EQ(DecodeWithMpg123(folder.File("song.Mp3"), folder).size(), 44100u * 2);

    // Three bytes mark the file, so a refusal can be seen by its size not changing.
    WriteBytes(folder.File("song.Mp3"), {1, 2, 3});
    std::string errors;
    EXPECT_EQ(run("song.wav", &errors), 1);
    EXPECT_NE(errors.find("exists"), std::string::npos) << errors;
    EXPECT_EQ(ReadBytes(folder.File("song.Mp3")).size(), 3u) << "left alone";
    EXPECT_EQ(run("song.wav --force"), 0);
    EXPECT_GT(ReadBytes(folder.File("song.Mp3")).size(), 3u);

    // The source itself is never a target, with or without --force.
    const auto before = ReadBytes(folder.File("song.wav"));
    // "./song.wav" names the source by another spelling; it must still be recognised and refused.
    EXPECT_EQ(run("song.wav ./song.wav --force", &errors), 1);
    EXPECT_EQ(ReadBytes(folder.File("song.wav")), before);

    // Only the file name's extension changes, never the folder's.
    std::filesystem::create_directory(folder.File("a.b"));
    // "-t wav" is needed because the file has no extension for sox to infer the type from.
    makeWav("a.b/take", 0.5, "-b 16 -t wav");
    EXPECT_EQ(run("a.b/take"), 0);
    EXPECT_TRUE(std::filesystem::exists(folder.File("a.b/take.Mp3")));
}

TEST_F(EncoderCommand, OptionsReachTheEncoder) {
    makeWav("in.wav", 1.0);
    struct Case {
        std::string options;
        int channelMode; // of the second frame
        int bitrate;     // of the second frame; 0: not checked (VBR)
        bool riff;
        const char* tag; // in the first frame
    } cases[] = {
        {"--bitrate 320", 0, 320, false, "Info"},      {"--bitrate 96", 1, 96, false, "Info"},
        {"--mono --bitrate 64", 3, 64, false, "Info"}, {"--vbr 2", 1, 0, false, "Xing"},
        {"--wav-wrapped", 1, 128, true, "Info"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.options);
        ASSERT_EQ(run("in.wav out --force " + k.options), 0);
        const auto bytes = ReadBytes(folder.File("out"));
        size_t start = 0;
        if (k.riff) {
            ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
            // FindChunk's first value is taken as the offset of the chunk header; the 8 skips its
            // id and size, landing on the MPEG data.
            start = size_t(FindChunk(bytes, "data").first) + 8;
        }
        MpegFrameInfo first, second;
        // The first frame holds the Info or Xing tag, so the encoder settings are read from the
        // second frame; in the MPEG channel-mode field 0 is stereo, 1 joint stereo and 3 mono.
        ASSERT_TRUE(ParseMpegFrameHeader(bytes.data() + start, bytes.size() - start, first));
        const std::string frame(reinterpret_cast<const char*>(bytes.data() + start),
                                size_t(first.FrameBytes));
        EXPECT_NE(frame.find(k.tag), std::string::npos);
        ASSERT_TRUE(ParseMpegFrameHeader(bytes.data() + start + first.FrameBytes,
                                         bytes.size() - start - first.FrameBytes, second));
        EXPECT_EQ(second.ChannelMode, k.channelMode);
        // A VBR frame's bitrate varies, so only its channel mode is checked.
        if (k.bitrate) {
            EXPECT_EQ(second.Bitrate, k.bitrate);
        }
    }
}

TEST_F(EncoderCommand, RefusalsExplainThemselves) {
    makeWav("in.wav", 0.2);
    makeWav("quad.wav", 0.2, "-b 16 -c 4");
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "Usage"},
        {"in.wav --bitrate 999", 2, "--bitrate"},
        {"in.wav --vbr 10", 2, "--vbr"},
        {"in.wav --bogus", 2, "unknown option"},
        {"missing.wav", 1, "not a file"},
        {"quad.wav", 1, "Unsupported Input Format"},
        {"in.wav no/such/folder/out.mp3", 1, "Unable to create file"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arguments);
        std::string errors;
        EXPECT_EQ(run(k.arguments, &errors), k.status);
        EXPECT_NE(errors.find(k.message), std::string::npos) << errors;
    }
}

TEST_F(EncoderCommand, InterruptionLeavesAValidFile) {
    // 240 seconds keeps the encoder busy long enough to be caught partway.
    makeWav("long.wav", 240);
    CliProcess encode({"encode", "long.wav", "long.mp3", "--bitrate", "320"}, folder.Path());
    // Interrupt once encoded data has reached the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            // The work file may be renamed between the listing and the size.
            std::error_code gone;
            const std::string name = entry.path().filename().string();
            const auto size = entry.file_size(gone);
            // The work file starts with '.' and holds ".long.mp3" in its name; waiting past 100000
            // bytes makes sure real frames were written before the signal.
            if (name[0] == '.' && name.find(".long.mp3") != std::string::npos && !gone && size > 100000)
                writing = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The signal is sent even after a timeout, so the process still ends before the assertions.
    encode.Signal(SIGINT);
    const int status = encode.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(writing);
    // 130 is 128 plus SIGINT's number 2, the usual status for a process ended by Ctrl-C.
    EXPECT_EQ(status, 130);
    // The Info frame states exactly what was encoded before the interruption.
    const auto bytes = ReadBytes(folder.File("long.mp3"));
    const auto decoded = DecodeWithMpg123(folder.File("long.mp3"), folder);
    EXPECT_GT(decoded.size(), 0u);
    EXPECT_LT(decoded.size(), 240u * 44100 * 2);
    // At 320 kbit/s the file grows by 40000 bytes a second, so its size estimates the seconds
    // encoded, and the decoded stereo length must agree within 0.2 s.
    EXPECT_NEAR(double(decoded.size()) / 2 / 44100, double(bytes.size()) / 40000, 0.2);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file is left";
}

// 8-bit samples widen and wider ones are dithered to the 16 bits the encoder takes (the run says
// so); other codecs are decoded first.
TEST_F(EncoderCommand, EncodesEveryWidthAndCodec) {
    struct Case {
        const char* format;
        const char* note; // on stderr; empty: none
    } const cases[] = {{"-b 8", ""},
                       {"-b 24", "24-bit samples reduced to 16 bits with TPDF dither"},
                       {"-b 32", "32-bit samples reduced to 16 bits with TPDF dither"},
                       {"-e floating-point -b 32", ""},
                       {"-e ima-adpcm", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        makeWav("wide.wav", 0.5, c.format);
        std::string errors;
        ASSERT_EQ(run("wide.wav out.mp3 --force", &errors), 0) << errors;
        // The dither note appears exactly when a note is expected, so 8-bit and float input must
        // not mention TPDF.
        EXPECT_EQ(errors.find("TPDF") != std::string::npos, *c.note != 0) << errors;
        if (*c.note) {
            EXPECT_NE(errors.find(c.note), std::string::npos) << errors;
        }
        ASSERT_EQ(
            RunCommand("mpg123 -q -w '" + folder.File("back.wav") + "' '" + folder.File("out.mp3") + "'"), 0);
        // Half a second is 22050 frames of 4 bytes plus a 44-byte header; the slack is one
        // 1152-sample MP3 frame of 4-byte stereo samples.
        EXPECT_NEAR(static_cast<double>(ReadBytes(folder.File("back.wav")).size()), 44 + 22050 * 4, 4 * 1152)
            << "an ADPCM block may end past the source's last frame";
    }
}

} // namespace
