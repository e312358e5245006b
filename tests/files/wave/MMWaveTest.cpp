/*
 * Tests the wave file wrapper TMMWave against small RIFF images written into a temporary folder.
 * It covers defaults with no file, file-name errors, change notifications, sizes in each time
 * format, reads with positions and cut regions, silence tails, and creating, appending, abandoning
 * and assigning files. The helpers build a 16-bit mono ramp whose bytes are predictable, so any
 * read can be compared byte for byte with a slice of rampData. The Wave fixture counts observer
 * notifications in notes, and tests use that count to tell whether a file was read again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "files/FileTestSupport.h"
#include "files/wave/MMWave.h"
#include "stream/ObjectStream.h"

namespace {

// 16-bit mono at 8000 Hz, so one frame is two bytes.
const WAVEFORMATEX mono16 = PcmBuildFormat(16, 1, 8000);

// 16-bit mono samples whose values are their indices.
std::vector<uint8_t> rampData(int frames) {
    std::vector<uint8_t> data;
    // Each frame adds two bytes, low byte first (as the check of frame 450 below relies on), so
    // frame k starts at byte 2k; for example frame 990 starts at byte 1980.
    for (int i = 0; i < frames; ++i)
        PutU16(data, static_cast<uint16_t>(i));
    return data;
}

std::vector<uint8_t> rampImage(int frames, const WAVEFORMATEX& f = mono16) {
    // For this layout FileSize reports a 44-byte header plus the data, as the stereo test checks.
    return RiffImage({Chunk("fmt ", FormatBytes(f)), Chunk("data", rampData(frames))});
}

std::vector<uint8_t> readAll(TMMWave& wave, int32_t piece = 300) {
    std::vector<uint8_t> out, buffer(static_cast<size_t>(piece));
    // Keeps reading while ReadPlayData returns a positive count and appends only the n bytes it
    // filled; the loop ends on 0 or on the -1 returned once the play range is used up.
    for (int32_t n; (n = wave.ReadPlayData(buffer.data(), piece)) > 0;)
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

// Returns the message of an EMMWaveError, or "no error" if the call returns normally; any other
// exception type propagates and fails the test.
template <typename F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (const EMMWaveError& e) {
        return e.what();
    }
    return "no error";
}

struct Wave : ::testing::Test {
    TempFolder folder;
    TMMWave wave;
    int notes = 0;
    TMMObserver observer;
    void SetUp() override {
        // Every notification raised by the wave adds one to notes.
        observer.OnNotify = [this](TMMObserver*, int32_t) { ++notes; };
        // Attached in SetUp, before any test body runs, so the count includes the first file load.
        wave.Observers().Attach(&observer);
    }
};

TEST_F(Wave, AnswersDefaultsWithoutAFile) {
    EXPECT_EQ(wave.SampleRate(), 11025u);
    EXPECT_EQ(wave.FormatString(), "Unknown");
    EXPECT_EQ(wave.BitLength(), 0);
    EXPECT_EQ(wave.FormatTag(), 0);
    EXPECT_EQ(wave.DataSize(), 0);
    EXPECT_EQ(wave.FileSize(), 0);
    // -1 from position, read and write stands for "no open file".
    EXPECT_EQ(wave.GetPosition(), -1);
    EXPECT_EQ(wave.ReadPlayData(nullptr, 10), -1);
    EXPECT_EQ(wave.WriteData(nullptr, 10), -1);
    // A request of 1000 bytes reads back as 8192.
    wave.SetIOBufferSize(1000);
    EXPECT_EQ(wave.IOBufferSize(), 8192);
}

TEST_F(Wave, FileNameFailuresRaiseTheirTextsAndKeepNoRecord) {
    WriteBytes(folder.File("text.wav"), {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(folder.File("good.wav"), rampImage(10));
    struct Case {
        const char* name;
        bool mustExist;
        const char* error;
    };
    // The last case, a missing file with mustExist false, raises nothing but still leaves no
    // loaded file.
    for (const Case& c :
         {Case{"missing.wav", true, "Error reading wave file"},
          Case{"text.wav", true, "Invalid wave file..."}, Case{"text.wav", false, "Invalid wave file..."},
          Case{"missing.wav", false, "no error"}}) {
        SCOPED_TRACE(c.name);
        // good.wav is loaded first, so each failure must also drop a file that was already loaded.
        wave.SetFileName(folder.File("good.wav"));
        ASSERT_TRUE(wave.HasFile());
        wave.SetFileMustExist(c.mustExist);
        EXPECT_EQ(errorOf([&] { wave.SetFileName(folder.File(c.name)); }), c.error);
        EXPECT_FALSE(wave.HasFile());
        EXPECT_EQ(wave.DataSize(), 0);
    }
    // A missing file accepted for creation keeps its name.
    EXPECT_EQ(wave.FileName(), folder.File("missing.wav"));
}

TEST_F(Wave, TheSameUnchangedFileIsNotReadAgain) {
    const std::string name = folder.File("a.wav");
    WriteBytes(name, rampImage(100));
    wave.SetFileName(name);
    EXPECT_EQ(notes, 1);
    // The same name with unchanged contents is not read again, so no notification is raised.
    wave.SetFileName(name);
    EXPECT_EQ(notes, 1);
    // Rewriting the file with 150 frames counts as a change and triggers a fresh read.
    WriteBytes(name, rampImage(150));
    wave.SetFileName(name);
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(wave.DataSize(), 150);
    // Clearing the name also notifies.
    wave.SetFileName("");
    EXPECT_EQ(notes, 3);
    EXPECT_FALSE(wave.HasFile());
}

TEST_F(Wave, ReportsTheFileInEachTimeFormat) {
    const WAVEFORMATEX stereo = PcmBuildFormat(16, 2, 8000);
    WriteBytes(folder.File("a.wav"),
               RiffImage({Chunk("fmt ", FormatBytes(stereo)), Chunk("data", std::vector<uint8_t>(800 * 4))}));
    wave.SetFileName(folder.File("a.wav"));
    EXPECT_EQ(wave.Mode(), mStereo);
    EXPECT_EQ(wave.BitLength(), 16);
    EXPECT_EQ(wave.SampleRate(), 8000u);
    EXPECT_EQ(wave.FormatString(), "PCM");
    // 800 stereo 16-bit frames are 3200 bytes, and at 8000 Hz they last 100 ms; DataSize and
    // PlayLength report these values in the current time format.
    EXPECT_EQ(wave.FileSize(), 44 + 3200);
    struct Case {
        TMMTimeFormats format;
        int64_t size;
    };
    for (const Case c : {Case{tfSample, 800}, Case{tfByte, 3200}, Case{tfMillisecond, 100}}) {
        wave.SetTimeFormat(c.format);
        EXPECT_EQ(wave.DataSize(), c.size);
        EXPECT_EQ(wave.PlayLength(), c.size);
    }
}

TEST_F(Wave, ReadsThePlayRangeAndClampsPositions) {
    WriteBytes(folder.File("a.wav"), rampImage(1000));
    wave.SetFileName(folder.File("a.wav"));
    wave.OpenFile();
    EXPECT_EQ(readAll(wave), rampData(1000));
    EXPECT_EQ(wave.GetPosition(), 1000);
    EXPECT_EQ(wave.ReadPlayData(std::vector<uint8_t>(8).data(), 8), -1);

    wave.SetPosition(990);
    const auto ramp = rampData(1000);
    // Frame 990 starts at byte 1980, so the read returns the last 10 frames.
    EXPECT_EQ(readAll(wave), std::vector<uint8_t>(ramp.begin() + 1980, ramp.end()));
    wave.SetPosition(5000);
    // A position past the end is clamped to the last frame.
    EXPECT_EQ(wave.GetPosition(), 1000);
    EXPECT_EQ(wave.BytesToPlay(), 0);
    EXPECT_EQ(wave.ReadPlayData(std::vector<uint8_t>(8).data(), 8), -1);
    wave.SetTimeFormat(tfMillisecond);
    wave.SetPosition(100); // 800 frames
    // 100 ms at 8000 Hz is frame 800, which leaves 200 frames, or 400 bytes.
    EXPECT_EQ(readAll(wave).size(), 400u);
    wave.CloseFile();
    EXPECT_FALSE(wave.IsOpen());
}

TEST_F(Wave, SkipsCutRegions) {
    WriteBytes(folder.File("a.wav"), rampImage(1000));
    wave.SetFileName(folder.File("a.wav"));
    // Regions are {start, length} in frames, given out of order, and the last one runs past the
    // end of the data; all three are kept.
    wave.SetCutRegions({{500, 100}, {100, 100}, {950, 200}});
    ASSERT_EQ(wave.Segments().Count(), 3);
    wave.OpenFile();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 1000; ++i)
        if (!(i >= 100 && i < 200) && !(i >= 500 && i < 600) && i < 950)
            PutU16(expected, static_cast<uint16_t>(i));
    // 222-byte pieces cross the cut boundaries in the middle of a read.
    EXPECT_EQ(readAll(wave, 222), expected);
    // 100 frames before the first cut plus frames 200–449 (250 frames) make 350 playable frames,
    // so playback resumes at file frame 450.
    wave.SetPosition(350); // 350 playable frames in: frame 450 of the file
    std::vector<uint8_t> two(2);
    ASSERT_EQ(wave.ReadPlayData(two.data(), 2), 2);
    EXPECT_EQ(two, (std::vector<uint8_t>{450 & 0xFF, 450 >> 8}));
    // Segment index 3 is out of range for three segments.
    EXPECT_THROW(wave.Segments().Items(3), EListError);
}

TEST_F(Wave, AFileThatShrinksUnderTheReaderIsAReadError) {
    const std::string name = folder.File("a.wav");
    WriteBytes(name, rampImage(50000));
    wave.SetFileName(name);
    wave.OpenFile();
    // Cuts the 100000-byte data chunk down to 20000 bytes while it is open, so later reads hit the
    // short end and raise an error.
    ASSERT_EQ(::truncate(name.c_str(), 20000), 0);
    EXPECT_EQ(errorOf([&] { readAll(wave, 4096); }), "Error reading wave file");
}

TEST_F(Wave, TheTailOfSilenceIsMadeOfWholeFrames) {
    struct Case {
        int bits, channels;
        int32_t capacity;
        int32_t tail;
        uint8_t silence;
    };
    for (const Case c : {Case{8, 1, 64, 4, 128}, Case{8, 2, 64, 4, 128}, Case{16, 2, 64, 4, 0},
                         Case{24, 2, 64, 6, 0}, Case{16, 1, 3, 2, 0}, Case{24, 2, 5, 4, 0}}) {
        SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << " in " << c.capacity);
        WAVEFORMATEX f = PcmBuildFormat(16, c.channels, 8000);
        f.wBitsPerSample = static_cast<uint16_t>(c.bits);
        // Block align and byte rate are rebuilt so the header stays consistent with the overridden
        // bit depth.
        f.nBlockAlign = static_cast<uint16_t>(c.bits / 8 * c.channels);
        f.nAvgBytesPerSec = 8000u * f.nBlockAlign;
        WriteBytes(folder.File("a.wav"),
                   RiffImage({Chunk("fmt ", FormatBytes(f)), Chunk("data", {1, 2, 3, 4, 5, 6})}));
        // Clearing the name forces a.wav, rewritten under the same name in every case, to be read
        // again.
        wave.SetFileName("");
        wave.SetFileName(folder.File("a.wav"));
        // Expected values are taken as given; for example, 16-bit mono with a capacity of 3 gives
        // 2, one 2-byte frame.
        EXPECT_EQ(wave.TailBytes(c.capacity), c.tail);
        // 8-bit PCM is unsigned and centred on 128; the wider formats are signed and use 0.
        EXPECT_EQ(wave.SilenceByte(), c.silence);
    }
}

TEST_F(Wave, CreatesAFileThatReplacesAnOldOneOnlyWhenFinished) {
    const std::string name = folder.File("a.wav");
    const auto old = rampImage(10);
    WriteBytes(name, old);
    wave.SetFileMustExist(false);
    wave.CreateFile(name, &mono16);
    const auto data = rampData(300);
    // 600 bytes are 300 mono 16-bit frames.
    EXPECT_EQ(wave.WriteData(data.data(), 600), 600);
    // Until the file is closed, the old file on disk is untouched.
    EXPECT_EQ(ReadBytes(name), old);
    wave.CloseFile();
    EXPECT_TRUE(wave.LastCloseSucceeded());
    EXPECT_EQ(ReadBytes(name), rampImage(300));
    EXPECT_EQ(wave.DataSize(), 300);
    // Only one entry is left in the folder, so no working file remains next to the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST_F(Wave, FailedCreationsLeaveNothingBehind) {
    EXPECT_EQ(errorOf([&] { wave.CreateFile(folder.File("no/such/dir.wav"), &mono16); }),
              "Unable to create wave file");
    EXPECT_EQ(errorOf([&] { wave.CreateFile(folder.Path().string() + "/", &mono16); }),
              "Unable to create wave file");
    EXPECT_EQ(errorOf([&] { wave.CreateFile("RESOURCE://x", &mono16); }), "Unable to create wave file");
    WAVEFORMATEX none = mono16;
    none.nChannels = 0;
    EXPECT_EQ(errorOf([&] { wave.CreateFile(folder.File("z.wav"), &none); }), "Unable to create wave file");
    // An abandoned recording leaves no file either.
    wave.CreateFile(folder.File("b.wav"), &mono16);
    wave.WriteData(rampData(4).data(), 8);
    // Abandon after some writes removes everything that creation made.
    wave.Abandon();
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(Wave, AppendsAtTheEndOfAnExistingFile) {
    const std::string name = folder.File("a.wav");
    WriteBytes(name, rampImage(100));
    wave.SetFileName(name);
    ASSERT_TRUE(wave.OpenForAppend());
    const auto more = rampData(150);
    // Bytes 200–299 of the ramp are frames 100–149, so the appended file must equal a fresh
    // 150-frame image, header sizes included.
    EXPECT_EQ(wave.WriteData(more.data() + 200, 100), 100);
    wave.CloseFile();
    EXPECT_EQ(ReadBytes(name), rampImage(150));
}

TEST_F(Wave, AssignCopiesTheFileAndSettingsWithOneNotification) {
    WriteBytes(folder.File("a.wav"), rampImage(100));
    TMMWave source;
    source.SetFileName(folder.File("a.wav"));
    source.SetTimeFormat(tfByte);
    source.SetIOBufferSize(65536);
    // Copying name, time format and buffer size raises exactly one notification.
    wave.Assign(&source);
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(wave.FileName(), folder.File("a.wav"));
    EXPECT_EQ(wave.TimeFormat(), tfByte);
    EXPECT_EQ(wave.IOBufferSize(), 65536);
    // 100 frames reported in tfByte are 200 bytes.
    EXPECT_EQ(wave.DataSize(), 200);
    // A null source clears the file and notifies once more.
    wave.Assign(nullptr);
    EXPECT_FALSE(wave.HasFile());
    EXPECT_EQ(notes, 2);
}

} // namespace
