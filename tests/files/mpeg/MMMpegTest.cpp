/*
 * Tests TMMMpeg and its libmpg123 binding. A missing or too old library is refused, each fixture
 * stream decodes exactly like its reference WAV, and a seek to a frame matches a decode from the
 * start. Channel modes pick or mix the channels, input that is not MPEG audio is refused with a
 * message, truncated streams end at their last whole frame, and trailing bytes can be kept out of
 * the decode. Every test builds its own TMMMpeg, in the order SetFileName, Open, read, Close.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../FileTestSupport.h"
#include "MpegSupport.h"
#include "files/mpeg/MMMpeg.h"
#include "files/mpeg/MpegDecoderLibrary.h"
#include "support/TestServices.h"

namespace {

// Same skip guard as in the file tests. It is an unbraced if, for use only as a statement of its
// own.
#define REQUIRE_FIXTURES()                                                                                   \
    if (MpegFixtures().empty()) GTEST_SKIP() << "lame, sox, ffmpeg or mpg123 missing"

// The decoder library stays pointed at `path` for the scope, then goes back to the real one.
struct ScopedLibraryPath {
    explicit ScopedLibraryPath(const std::string& path) { SetMpegLibraryPath(path); }
    ~ScopedLibraryPath() { SetMpegLibraryPath(""); }
};

// In both cases the constructor throws the same load text. Only the text shown in the message box
// tells a missing library from an old one. After a failure mpeg_Version is 0, and exactly one
// message is recorded by ScopedTestServices.
TEST(MpegBinding, MissingOrOldLibraryIsRefusedWithItsMessage) {
    struct Case {
        std::string path, boxText;
    } cases[] = {
        {"/nonexistent/libmpg123.so.0", "Unable to load libmpg123.so.0"},
        {FAKE_OLD_MPG123, "Invalid Mpeg Decoder DLL version"},
    };
    for (const auto& c : cases) {
        ScopedTestServices services;
        ScopedLibraryPath path(c.path);
        // ScopedLibraryPath is declared before the decoder in the same scope, so the test path is
        // in force while the constructor loads the library.
        try {
            TMMMpeg mpeg;
            FAIL() << c.path << " was accepted";
        } catch (const EMMMpegError& e) {
            EXPECT_STREQ(e.what(), "Unable to load libmpg123.so.0");
        }
        EXPECT_EQ(mpeg_Version(), 0);
        const auto shown = services.messages->Shown();
        ASSERT_EQ(shown.size(), 1u) << c.path;
        EXPECT_EQ(shown[0].text, c.boxText);
    }
    // Back on the real library.
    EXPECT_NO_THROW(TMMMpeg());
    EXPECT_GE(mpeg_Version(), MpegMinimumVersion);
}

// What the header of each fixture should report, as read after SetFileName and before Open.
struct StreamCase {
    const char* file;
    TMpegVersion version;
    int layer;
    int rate;
    int bitrate; // 0 for a stream without one constant rate
    TSampleMode mode;
    int channels;
};

const StreamCase streams[] = {
    {"cbr128.mp3", v1, 3, 44100, 128, smJointStereo, 2},
    {"cbr320.mp3", v1, 3, 44100, 320, smJointStereo, 2},
    {"vbr.mp3", v1, 3, 44100, 0, smJointStereo, 2},
    {"joint.mp3", v1, 3, 44100, 160, smJointStereo, 2},
    {"stereo.mp3", v1, 3, 44100, 192, smStereo, 2},
    {"mono.mp3", v1, 3, 44100, 64, smSingleChannel, 1},
    {"r32.mp3", v1, 3, 32000, 128, smJointStereo, 2},
    {"r48.mp3", v1, 3, 48000, 192, smJointStereo, 2},
    {"layer2.mp2", v1, 2, 44100, 192, smStereo, 2},
    // MPEG data inside RIFF/WAVE files (format tags 0x0055 and 0x0050).
    {"riff55.wav", v1, 3, 44100, 128, smJointStereo, 2},
    {"riff50.wav", v1, 2, 44100, 192, smStereo, 2},
};

TEST(MMMpeg, DecodesEachStreamExactlyAsTheReferenceDecoder) {
    REQUIRE_FIXTURES();
    for (const auto& c : streams) {
        SCOPED_TRACE(c.file);
        TMMMpeg mpeg;
        mpeg.SetFileName(MpegFixture(c.file));
        EXPECT_EQ(mpeg.Version(), c.version);
        EXPECT_EQ(mpeg.Layer(), c.layer);
        EXPECT_EQ(mpeg.SampleRate(), c.rate);
        EXPECT_EQ(mpeg.BitRate(), c.bitrate);
        EXPECT_EQ(mpeg.Mode(), c.mode);
        ASSERT_NE(mpeg.PWaveFormat(), nullptr);
        EXPECT_EQ(mpeg.PWaveFormat()->nChannels, c.channels);
        EXPECT_EQ(mpeg.PWaveFormat()->wBitsPerSample, 16);

        mpeg.Open();
        // With 3000-byte reads, the last read of each frame straddles a frame boundary.
        const auto decoded = DecodeRest(mpeg, 3000); // not a multiple of a frame
        EXPECT_TRUE(mpeg.Done());
        const std::string ref = MpegFixture(c.file);
        // The reference name swaps the extension, so "cbr128.mp3" gives "cbr128.ref.wav".
        const auto reference = WavSamples(ref.substr(0, ref.rfind('.')) + ".ref.wav");
        ASSERT_EQ(decoded.size(), reference.size());
        EXPECT_TRUE(decoded == reference);

        // Frames and play time agree with what was decoded (the frame count after an exact scan).
        mpeg.Close();
        // Close comes before Scan, so the exact frame count comes from a scan of the whole file
        // and not from the decode.
        mpeg.Scan();
        const int64_t samples = static_cast<int64_t>(decoded.size()) / c.channels;
        // Layer III below 32000 Hz has 576 samples per frame. Every rate in the table is at least
        // 32000, so spf is 1152 in every row.
        const int spf = c.layer == 3 && c.rate < 32000 ? 576 : 1152;
        // Time must agree with the per-channel sample count within 1 ms. With integer division,
        // 132300 samples at 44100 Hz give 3000 ms.
        EXPECT_NEAR(mpeg.Time(), samples * 1000 / c.rate, 1);
        EXPECT_GE(int64_t{mpeg.Frames()} * spf, samples);
        EXPECT_LT(int64_t{mpeg.Frames() - 2} * spf, samples); // gapless trimming removes < 2 frames
        EXPECT_NEAR(mpeg.FrameDuration(), spf * 1000.0 / c.rate, 1e-9);
    }
}

TEST(MMMpeg, SeekingToAFrameGivesTheSamplesOfADecodeFromTheStart) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        int tolerance; // the library's mono synthesis may round one step differently after a seek
    } cases[] = {{"cbr128.mp3", 0}, {"vbr.mp3", 0}, {"layer2.mp2", 0}, {"r48.mp3", 0}, {"mono.mp3", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TMMMpeg mpeg;
        mpeg.SetFileName(MpegFixture(c.file));
        mpeg.Open();
        const auto whole = DecodeRest(mpeg);
        const int channels = mpeg.PWaveFormat()->nChannels;
        const int32_t frameBytes = mpeg.FrameBytes();
        // One frame is 1152 samples × 2 bytes × channels, for example 4608 bytes for stereo and
        // 2304 for mono.
        EXPECT_EQ(frameBytes, 1152 * 2 * channels);
        const size_t frameSamples = 1152u * static_cast<size_t>(channels);
        // Frame 0 and nearby frames test the start. 1000 lies past the end of these short fixtures
        // and must read nothing.
        for (int frame : {0, 1, 2, 5, 37, 60, 1000}) {
            SCOPED_TRACE(frame);
            mpeg.SetFramePosition(frame);
            std::vector<int16_t> got(frameSamples * 3);
            const int32_t n = mpeg.ReadDecoded(reinterpret_cast<uint8_t*>(got.data()), frameBytes * 3);
            const size_t at = static_cast<size_t>(frame) * frameSamples;
            if (at >= whole.size()) {
                EXPECT_EQ(n, 0);
                continue;
            }
            // n is in bytes, so n / 2 is the number of int16 values read. Near the end, fewer than
            // three frames may be left.
            ASSERT_EQ(static_cast<size_t>(n) / 2, std::min(got.size(), whole.size() - at));
            int worst = 0;
            for (size_t i = 0; i < static_cast<size_t>(n) / 2; ++i)
                worst = std::max(worst, std::abs(got[i] - whole[at + i]));
            EXPECT_LE(worst, c.tolerance);
            // The frame position moves on by the whole frames read, so reading three full frames
            // from frame 5 leaves it at 8.
            EXPECT_EQ(mpeg.FramePosition(),
                      frame + static_cast<int>(static_cast<size_t>(n) / 2 / frameSamples));
        }
        // Milliseconds go through whole frames.
        mpeg.SetPositionMs(1000);
        // 1000 ms becomes a whole frame count: 1000 / 26.12 rounds to 38 at 44100 Hz, and 1000 /
        // 24 rounds to 42 at 48000 Hz. The reported position can therefore differ from 1000 by up
        // to half a frame.
        EXPECT_EQ(mpeg.FramePosition(), static_cast<int>(std::lround(1000 / mpeg.FrameDuration())));
        EXPECT_NEAR(mpeg.PositionMs(), 1000, mpeg.FrameDuration() / 2 + 1);
    }
}

TEST(MMMpeg, ChannelModeSelectsOrMixesTheChannels) {
    REQUIRE_FIXTURES();
    TMMMpeg both;
    both.SetFileName(MpegFixture("stereo.mp3"));
    both.Open();
    // The full stereo decode is the reference for every mode below.
    const auto stereo = DecodeRest(both);
    struct Case {
        TChannelMode mode;
        int (*pick)(int l, int r);
    } cases[] = {
        {cmLeft, [](int l, int) { return l; }},
        {cmRight, [](int, int r) { return r; }},
        {cmDownMix, [](int l, int r) { return (l + r) / 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TMMMpeg mpeg;
        // The mode is set before SetFileName, and the format read from the file already reflects
        // it: one channel with 2-byte sample frames.
        mpeg.SetChannelMode(c.mode);
        mpeg.SetFileName(MpegFixture("stereo.mp3"));
        ASSERT_EQ(mpeg.PWaveFormat()->nChannels, 1);
        EXPECT_EQ(mpeg.PWaveFormat()->nBlockAlign, 2);
        mpeg.Open();
        // An odd request size checks that reads need not end on a whole sample.
        const auto mono = DecodeRest(mpeg, 3001);
        ASSERT_EQ(mono.size() * 2, stereo.size());
        size_t wrong = 0;
        for (size_t i = 0; i < mono.size(); ++i)
            wrong += mono[i] != c.pick(stereo[2 * i], stereo[2 * i + 1]);
        EXPECT_EQ(wrong, 0u);
        // The output format is fixed while the decoder is open.
        try {
            mpeg.SetChannelMode(cmBoth);
            FAIL() << "changed while open";
        } catch (const EMMMpegError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
        mpeg.Close();
        mpeg.SetChannelMode(cmBoth);
        EXPECT_EQ(mpeg.PWaveFormat()->nChannels, 2);
    }
    // A mono stream stays one channel in every mode.
    TMMMpeg mono;
    mono.SetFileName(MpegFixture("mono.mp3"));
    EXPECT_EQ(mono.PWaveFormat()->nChannels, 1);
}

TEST(MMMpeg, RefusesWhatIsNotMpegAudio) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    const auto mp3 = ReadBytes(MpegFixture("cbr128.mp3"));
    std::vector<uint8_t> garbage(20000);
    uint32_t seed = 12345;
    for (auto& b : garbage)
        b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64}; // a valid MPEG-1 layer III header
    std::memcpy(garbage.data(), header, 4);
    // 128 bytes that begin with "TAG", the size of an ID3v1 block and no audio.
    std::vector<uint8_t> tagOnly(128, ' ');
    std::memcpy(tagOnly.data(), "TAG", 3);
    std::vector<uint8_t> headersOnly;
    for (int i = 0; i < 3; ++i)
        headersOnly.insert(headersOnly.end(), header, header + 4);
    WriteBytes(dir.File("text.mp3"), std::vector<uint8_t>(5000, 'a'));
    WriteBytes(dir.File("empty.mp3"), {});
    WriteBytes(dir.File("garbage.mp3"), garbage);
    WriteBytes(dir.File("tagonly.mp3"), tagOnly);
    WriteBytes(dir.File("headers.mp3"), headersOnly);
    WriteBytes(dir.File("pcm.mp3"), ReadBytes(MpegFixture("s44.wav")));
    struct Case {
        std::string path, text;
    } cases[] = {
        {dir.File("text.mp3"), "Not an MPEG audio file"},
        {dir.File("empty.mp3"), "Not an MPEG audio file"},
        {dir.File("garbage.mp3"), "Not an MPEG audio file"},
        {dir.File("tagonly.mp3"), "Not an MPEG audio file"},
        {dir.File("headers.mp3"), "Not an MPEG audio file"},
        {dir.File("pcm.mp3"), "Not an MPEG audio file"},
        {dir.File("missing.mp3"), "Unable to open file"},
        {dir.Path(), "Unable to open file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TMMMpeg mpeg;
        try {
            mpeg.SetFileName(c.path);
            FAIL() << "accepted";
        } catch (const EMMMpegError& e) {
            // Every input that opens but is not MPEG audio gets one text, and a missing file or a
            // directory gets the other.
            EXPECT_EQ(e.what(), c.text);
        }
        // After a refusal the decoder is left empty, with no format, a rate of 0 and the default
        // version, and Open still throws.
        EXPECT_TRUE(mpeg.Empty());
        EXPECT_EQ(mpeg.PWaveFormat(), nullptr);
        EXPECT_EQ(mpeg.SampleRate(), 0);
        EXPECT_EQ(mpeg.Version(), v1);
        EXPECT_THROW(mpeg.Open(), EMMMpegError);
    }
}

TEST(MMMpeg, TruncatedStreamsDecodeTheirWholeFramesAndEnd) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    const auto mp3 = ReadBytes(MpegFixture("cbr128.mp3"));
    const auto reference = WavSamples(MpegFixture("cbr128.ref.wav"));
    // The cut points are inside an early frame, further in, just past the middle, and near the
    // end.
    for (size_t keep : {size_t{1300}, size_t{2001}, mp3.size() / 2 + 7, mp3.size() - 300}) {
        SCOPED_TRACE(keep);
        const std::string path = dir.File("cut" + std::to_string(keep) + ".mp3");
        WriteBytes(path, std::vector<uint8_t>(mp3.begin(), mp3.begin() + static_cast<long>(keep)));
        TMMMpeg mpeg;
        mpeg.SetFileName(path);
        mpeg.Open();
        const auto decoded = DecodeRest(mpeg);
        EXPECT_TRUE(mpeg.Done());
        ASSERT_LE(decoded.size(), reference.size());
        // Whatever a cut stream decodes must be an exact prefix of the full reference.
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reference.begin()));
        // Reading on after the end stays at the end.
        uint8_t more[64];
        EXPECT_EQ(mpeg.ReadDecoded(more, sizeof more), 0);
    }
}

TEST(MMMpeg, TrailingHeaderBytesAreNotAudio) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    auto bytes = ReadBytes(MpegFixture("layer2.mp2"));
    const size_t audio = bytes.size();
    bytes.insert(bytes.end(), 1000, 0xFF); // would read as sync words
    const std::string path = dir.File("trailer.mp2");
    WriteBytes(path, bytes);
    TMMMpeg mpeg;
    // The count of trailing bytes is set before SetFileName here, so it is in place when the file
    // is read. Without it, the 0xFF run would be parsed as frame headers.
    mpeg.SetTrailingHeader(static_cast<int32_t>(bytes.size() - audio));
    mpeg.SetFileName(path);
    mpeg.Open();
    EXPECT_TRUE(DecodeRest(mpeg) == WavSamples(MpegFixture("layer2.ref.wav")));
}

} // namespace
