/*
 * Tests TMMMPEGFile, the MPEG file source, on fixtures made by external tools. It checks
 * recognition by extension and by content, the file information together with an ID3v1 tag,
 * playback as a chain source with a start position, loops and disabling, the channel mode, and an
 * empty file. Audio is pulled through BufferLoad into a driver-style buffer, and the samples are
 * compared with reference WAV samples. When the fixtures could not be made, REQUIRE_FIXTURES skips
 * the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../FileTestSupport.h"
#include "MpegSupport.h"
#include "files/base/FileClassRegistry.h"
#include "files/id3/ID3v1Tag.h"
#include "files/mpeg/MMMPEGFile.h"

namespace {

// Expands to an unbraced if statement, so it only works as a statement of its own at the top of a
// test body. GTEST_SKIP returns from the test body.
#define REQUIRE_FIXTURES()                                                                                   \
    if (MpegFixtures().empty()) GTEST_SKIP() << "lame, sox, ffmpeg or mpg123 missing"

// One audio buffer with its data behind the header, as the drivers lay it out.
struct Buffer {
    // memory is sized for the header plus `bytes`, and header points at its start. A
    // vector<uint8_t> of n elements is zero-filled, so every header field not set here, such as
    // dwBytesRecorded and the loop fields, starts at 0.
    explicit Buffer(uint32_t bytes) : memory(sizeof(TMMAudioBuffer) + bytes) {
        header = reinterpret_cast<TMMAudioBuffer*>(memory.data());
        header->lpData = AudioBufferData(header);
        header->dwBufferLength = bytes;
    }
    std::vector<uint8_t> memory;
    TMMAudioBuffer* header;
};

// Pulls until the source reports its end; the looping fields of `loop` are carried between pulls.
std::vector<int16_t> PullAll(TMMDSPComponent& source, uint32_t bytes, TMMAudioBuffer loop = {},
                             int* wraps = nullptr) {
    std::vector<int16_t> out;
    Buffer b(bytes);
    for (int guard = 0; guard < 100000; ++guard) {
        // The length and loop fields are set again before each load, so every pull starts from the
        // same request. LoopWrapped is cleared so a wrap is counted only on the pull that reports
        // it.
        b.header->dwBufferLength = bytes;
        b.header->LoopEnabled = loop.LoopEnabled;
        b.header->LoopCount = loop.LoopCount;
        b.header->LoopsLeft = loop.LoopsLeft;
        b.header->LoopWrapped = 0;
        bool more = false;
        source.BufferLoad(b.header, more);
        // LoopsLeft is carried back from the header, so the source's countdown survives from one
        // pull to the next. The bytes of the last pull are appended before the loop breaks on
        // !more. The 100000 guard stops a source that never ends.
        loop.LoopsLeft = b.header->LoopsLeft;
        if (wraps && b.header->LoopWrapped) ++*wraps;
        const size_t old = out.size();
        out.resize(old + b.header->dwBytesRecorded / 2);
        std::memcpy(out.data() + old, b.header->lpData, b.header->dwBytesRecorded);
        if (!more) break;
    }
    return out;
}

TEST(MMMPEGFile, RecognisesMpegFilesByExtensionAndContent) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    auto copy = [&](const std::string& fixture, const std::string& name) {
        WriteBytes(dir.File(name), ReadBytes(MpegFixture(fixture)));
        return dir.File(name);
    };
    // 3000 'x' bytes under an .mp3 name: the right extension with content that is not MPEG.
    WriteBytes(dir.File("notes.mp3"), std::vector<uint8_t>(3000, 'x'));
    struct Case {
        std::string path;
        bool mpeg;
    } cases[] = {
        {MpegFixture("cbr128.mp3"), true},      {MpegFixture("layer2.mp2"), true},
        {copy("cbr128.mp3", "LOUD.MP3"), true}, {copy("cbr128.mp3", "noextension"), true},
        {copy("cbr128.mp3", "song.atx"), true}, {copy("cbr128.mp3", "song.ogg"), false},
        {copy("cbr128.mp3", "song.m"), false}, // an extension must be one of the mask's, not part of one
        {MpegFixture("riff55.wav"), true},     // MPEG data in a WAVE file, whatever the name
        {copy("riff55.wav", "riff.mp3"), true}, {copy("riff50.wav", "riff.mp2"), true},
        {copy("s44.wav", "pcm.mp3"), false},    {dir.File("notes.mp3"), false},
        {dir.File("missing.mp3"), false},       {"RESOURCE://song.mp3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMMMPEGFile::ClassIsFileOfType(c.path), c.mpeg) << c.path;

    EXPECT_EQ(TMMMPEGFile::ClassFileType(), ftMpeg);
    EXPECT_EQ(TMMMPEGFile::ClassFilterMask(), "*.mp2;*.mp3;*.atx");
    // The filter text pairs each label with its mask, separated by '|'.
    EXPECT_EQ(TMMMPEGFile::ClassFilterText(),
              "MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx|Antex Files (*.atx)|*.atx");
    TMMMPEGFile file;
    EXPECT_EQ(file.FileType(), ftMpeg);
    EXPECT_EQ(file.GetFilterMask(), "*.mp2;*.mp3;*.atx");
}

TEST(MMMPEGFile, FileInformationCarriesTheStreamAndTheTag) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    const std::string path = dir.File("tagged.mp3");
    WriteBytes(path, ReadBytes(MpegFixture("cbr128.mp3")));
    TID3v1Tag tag;
    // Fields are set by number: 1 title, 2 artist, 3 year, 4 album, 5 comment, as the expectations
    // below confirm. The title's padding comes back trimmed.
    tag.SetField(1, "  A Title  ");
    tag.SetField(2, "An Artist");
    tag.SetField(4, "The Album");
    tag.SetField(3, "1999");
    tag.SetField(5, "a comment");
    tag.SetTrack(7);
    tag.SetGenre(40);
    tag.SaveToFile(path);

    TMMFileInfo info;
    ASSERT_TRUE(TMMMPEGFile::ClassGetFileInfo(path, info));
    EXPECT_EQ(info.FileType, ftMpeg);
    EXPECT_EQ(info.PlayTime, 3000);
    EXPECT_EQ(info.Layer, 3);
    EXPECT_EQ(info.BitRate, 128);
    EXPECT_EQ(info.Frames, 116);
    // 1152 samples per frame at 44100 Hz give 1152000 / 44100, about 26.12 ms per frame.
    EXPECT_NEAR(info.FrameDuration, 1152000.0 / 44100, 1e-9);
    EXPECT_EQ(info.Title, "A Title");
    EXPECT_EQ(info.Artist, "An Artist");
    EXPECT_EQ(info.Album, "The Album");
    EXPECT_EQ(info.Year, "1999");
    EXPECT_EQ(info.Comment, "a comment");
    EXPECT_EQ(info.Track, 7);
    EXPECT_EQ(info.Genre, 40);
    EXPECT_EQ(info.GenreName, "Alt. Rock"); // the MPEG table's spelling

    // The tag is not audio: the decode is unchanged.
    TMMMPEGFile file;
    file.SetFileName(path);
    TMMFileInfo fromTag;
    ASSERT_TRUE(file.ReadTagInfo(fromTag));
    EXPECT_EQ(fromTag.Title, "A Title");
    file.Opened();
    file.Started();
    // The decode, with the 128-byte tag now appended, still equals the untagged reference, so the
    // tag bytes never reach the output.
    EXPECT_TRUE(PullAll(file, 4096) == WavSamples(MpegFixture("cbr128.ref.wav")));
    file.Closed();

    // A file without a constant bit rate is scanned when exact values are asked for.
    ASSERT_TRUE(GetMpegFileInfo(MpegFixture("vbr.mp3"), info, true));
    EXPECT_EQ(info.BitRate, 0);
    EXPECT_EQ(info.Frames, 116);
    EXPECT_EQ(info.Title, "");
    EXPECT_FALSE(GetMpegFileInfo(MpegFixture("s44.wav"), info, false));
}

TEST(MMMPEGFile, PlaysAsAChainSource) {
    REQUIRE_FIXTURES();
    const auto reference = WavSamples(MpegFixture("cbr128.ref.wav"));
    TMMMPEGFile file;
    file.SetFileName(MpegFixture("cbr128.mp3"));
    ASSERT_NE(file.PWaveFormat(), nullptr);
    EXPECT_EQ(file.GetSampleRate(), 44100);
    EXPECT_EQ(file.GetChannels(), 2);
    EXPECT_EQ(file.GetBitRate(), 128);
    EXPECT_EQ(file.GetTime(), 3000);
    // One frame of output: 1152 samples × 2 channels × 2 bytes = 4608.
    EXPECT_EQ(file.GetBlockBytes(), 4608);
    EXPECT_EQ(file.Frames(), 116);

    // Opened but not started: silence, and more to come.
    file.Opened();
    Buffer b(1000);
    // The buffer is pre-filled with 0x55, so a count of 1000 zero bytes proves the load wrote the
    // whole buffer.
    std::memset(b.header->lpData, 0x55, 1000);
    bool more = false;
    file.BufferLoad(b.header, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(b.header->dwBytesRecorded, 1000u);
    EXPECT_EQ(std::count(b.header->lpData, b.header->lpData + 1000, 0), 1000);

    file.Started();
    EXPECT_TRUE(PullAll(file, 3333) == reference);
    file.Stopped();
    file.Closed();

    // A position set before opening is where playback starts.
    file.SetPosition(10);
    file.Opened();
    file.Started();
    const auto rest = PullAll(file, 4096);
    // SetPosition counts in frames. 10 frames × 1152 samples × 2 channels = 23040 int16 values,
    // which is 10 * 2304, are skipped.
    ASSERT_EQ(rest.size(), reference.size() - 10 * 2304);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), reference.begin() + 10 * 2304));
    file.Closed();

    // Looping twice plays the file three times, wrapping twice.
    file.SetPosition(0);
    file.Opened();
    file.Started();
    TMMAudioBuffer loop{};
    // LoopsLeft 2 gives three passes in all. The check compares the last third, the pass after
    // both wraps, with the reference.
    loop.LoopEnabled = -1;
    loop.LoopCount = 2;
    loop.LoopsLeft = 2;
    int wraps = 0;
    const auto looped = PullAll(file, 4096, loop, &wraps);
    EXPECT_EQ(wraps, 2);
    ASSERT_EQ(looped.size(), reference.size() * 3);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), looped.begin() + 2 * reference.size()));
    file.Closed();

    // Disabled: silence instead of the file.
    file.SetEnabled(false);
    file.Opened();
    file.Started();
    more = false;
    file.BufferLoad(b.header, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(std::count(b.header->lpData, b.header->lpData + 1000, 0), 1000);
    file.Closed();
}

TEST(MMMPEGFile, ChannelModeShapesTheFormatAndIsFixedWhileOpen) {
    REQUIRE_FIXTURES();
    TMMMPEGFile file;
    file.SetFileName(MpegFixture("stereo.mp3"));
    // The channel mode is set after SetFileName and still changes the reported channel count at
    // once. While the file is opened, the same call throws.
    file.SetChannelMode(cmLeft);
    EXPECT_EQ(file.GetChannels(), 1);
    file.Opened();
    EXPECT_THROW(file.SetChannelMode(cmBoth), EMMMpegError);
    file.Closed();
    file.SetChannelMode(cmBoth);
    EXPECT_EQ(file.GetChannels(), 2);
}

TEST(MMMPEGFile, EmptyFileDeliversNothing) {
    // A source with no file name has no format, records nothing and clears `more` on its first
    // load.
    TMMMPEGFile file;
    EXPECT_TRUE(file.IsEmpty());
    EXPECT_EQ(file.PWaveFormat(), nullptr);
    file.Opened();
    file.Started();
    Buffer b(512);
    bool more = false;
    file.BufferLoad(b.header, more);
    EXPECT_EQ(b.header->dwBytesRecorded, 0u);
    EXPECT_FALSE(more);
    file.Closed();
}

} // namespace
