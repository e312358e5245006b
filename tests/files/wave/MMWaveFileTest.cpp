/*
 * Tests TMMWaveFile in three roles: as the head of a chain, as a recording sink and as a source
 * pulled directly. WaveFileChain plays through a real TMMTrigger until OnStop fires. WaveFileSink
 * and WaveFileSource instead call Opened, Started, BufferReady or BufferLoad, and Closed
 * themselves. Files are written as RIFF images from Chunk and RiffImage. They are checked by
 * reading the data chunk back through the RiffWave functions, so both paths share the same RIFF
 * layer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/mount.h>

#include "files/FileTestSupport.h"
#include "files/converters/MMPCMConverter.h"
#include "files/wave/MMWaveFile.h"
#include "stream/MMTrigger.h"
#include "stream/StreamTestSupport.h"
#include "support/TestServices.h"

namespace {

using namespace streamtest;

// 16-bit stereo at 44100 Hz, 4 bytes per frame.
const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);

std::vector<uint8_t> imageOf(const WAVEFORMATEX& f, const std::vector<uint8_t>& data) {
    return RiffImage({Chunk("fmt ", FormatBytes(f)), Chunk("data", data)});
}

// The data chunk of a file, read back through the RIFF layer.
std::vector<uint8_t> dataOf(const std::string& name, WaveFormatPtr* format = nullptr) {
    PRiffWaveInfo info;
    // Any open failure gives empty data. Otherwise the result is trimmed to the bytes actually
    // read, and the format is copied before RiffWaveFinish.
    if (RiffWaveOpen(name, info) != rcOK || RiffWaveReopen(info.get()) != rcOK) return {};
    std::vector<uint8_t> data(static_cast<size_t>(info->DataSize));
    const int32_t n = RiffWaveRead(info.get(), data.data(), static_cast<int32_t>(data.size()));
    data.resize(static_cast<size_t>(std::max(0, n)));
    if (format) *format = CopyWaveFormat(info->Format.get());
    RiffWaveFinish(info.get());
    return data;
}

// A head that has a format and nothing else: a recording sink's input for direct calls.
struct FormatHead : TMMDSPComponent {};

// Returns the EMMWaveError message, or "no error" when the call returns normally; other exceptions
// propagate.
template <typename F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (const EMMWaveError& e) {
        return e.what();
    }
    return "no error";
}

struct WaveFileChain : ::testing::Test {
    ScopedTestServices services;
    TempFolder folder;
    TMMTrigger trigger;
    // Atomic because run() polls it while the trigger reports stops.
    std::atomic<int> stops{0};

    void SetUp() override {
        trigger.SetBufferSize(4096);
        trigger.OnStop = [this](TMMComponent*) { ++stops; };
    }
    void TearDown() override { trigger.CloseDevice(); }
    // Starts the device, waits for the first stop (failing the test if none comes), then closes.
    void run() {
        trigger.StartDevice();
        ASSERT_TRUE(WaitUntil([&] { return stops >= 1; }));
        trigger.CloseDevice();
    }
};

TEST_F(WaveFileChain, PlaysTheFileAsTheHeadOfAChain) {
    const auto data = Pattern(100000);
    WriteBytes(folder.File("in.wav"), imageOf(cd, data));
    TMMWaveFile file;
    RecordingSink sink;
    int opens = 0, closes = 0;
    file.OnOpen = [&](TMMComponent*) { ++opens; };
    file.OnClose = [&](TMMComponent*) { ++closes; };
    file.SetFileName(folder.File("in.wav"));
    file.SetOutput(&trigger);
    trigger.SetOutput(&sink);
    // The file's format reaches the sink as soon as the chain is connected, before anything plays.
    ASSERT_TRUE(IsSameWaveFormat(sink.PWaveFormat(), &cd));
    run();
    EXPECT_EQ(sink.Data(), data);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    // 100000 bytes / 4 = 25000 frames; 25000 * 1000 / 44100 = 566 ms in integer math.
    EXPECT_EQ(file.GetTime(), 100000 / 4 * 1000 / 44100);
    EXPECT_EQ(file.GetBlockBytes(), 4);
    EXPECT_EQ(file.FileType(), ftWave);
}

TEST_F(WaveFileChain, StartsAtThePositionSetBeforeOpening) {
    WriteBytes(folder.File("in.wav"), imageOf(cd, Pattern(40000)));
    TMMWaveFile file;
    RecordingSink sink;
    file.SetFileName(folder.File("in.wav"));
    // 100 ms at 44100 Hz is 4410 frames, or 17640 bytes, so playback begins 17640 bytes into the
    // pattern.
    file.SetPositionMs(100); // 4410 frames
    file.SetOutput(&trigger);
    trigger.SetOutput(&sink);
    run();
    EXPECT_EQ(sink.Data(), Pattern(40000 - 4410 * 4, 4410 * 4));
}

TEST_F(WaveFileChain, RecordsWhatPassesThrough) {
    // 50002 is not a multiple of the 4-byte frame, and only 50000 bytes end up in the file.
    PatternSource source(50002);
    TMMWaveFile file;
    source.SetOutput(&trigger);
    source.SetPWaveFormat(&cd);
    trigger.SetOutput(&file);
    file.Wave().SetFileMustExist(false);
    file.SetFileName(folder.File("out.wav"));
    run();
    EXPECT_FALSE(file.WriteFailed());
    WaveFormatPtr format;
    EXPECT_EQ(dataOf(folder.File("out.wav"), &format), Pattern(50000)); // whole frames only
    EXPECT_TRUE(IsSameWaveFormat(format.get(), &cd));
    EXPECT_TRUE(HaveTool("sox"));
    std::string errors;
    // sox reading the file without a warning shows its header is consistent.
    EXPECT_EQ(RunCommand("sox -V2 '" + folder.File("out.wav") + "' -n", &errors), 0);
    EXPECT_EQ(errors, "");
}

// The shape of the file tools: a compressed file played, decoded on the way and recorded as PCM.
TEST_F(WaveFileChain, DecodesACompressedFileOnItsWayIntoARecording) {
    // The reference fixtures exist only when sox and ffmpeg could build them.
    if (ReferenceFixtures().empty()) GTEST_SKIP() << "sox or ffmpeg is missing";
    for (const char* name : {"ima_sox_stereo", "ms_ffmpeg_mono"}) {
        SCOPED_TRACE(name);
        stops = 0;
        TMMWaveFile source, sink;
        TMMPCMConverter converter;
        converter.SetRequired(0);
        source.SetFileName(ReferenceFixtures() + "/" + name + ".wav");
        source.SetOutput(&converter);
        converter.SetOutput(&trigger);
        trigger.SetOutput(&sink);
        sink.Wave().SetFileMustExist(false);
        sink.SetFileName(folder.File("out.wav"));
        run();
        // The trigger is detached so the next case can wire a fresh chain to it.
        trigger.SetInput(nullptr);
        trigger.SetOutput(nullptr);
        const auto data = dataOf(folder.File("out.wav"));
        std::vector<int16_t> ours(data.size() / 2);
        std::memcpy(ours.data(), data.data(), ours.size() * 2);
        const auto reference = ReadSamples16(ReferenceFixtures() + "/" + name + ".sox.raw");
        ASSERT_EQ(ours.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - reference[i]));
        EXPECT_LE(worst, 1);
    }
}

// Opening and closing with nothing pushed still leaves a four-byte data chunk of silence. The
// silence is zeros for 16-bit and 128 for 8-bit.
TEST(WaveFileEmptyRecording, ARecordingThatGetsNothingLeavesOneTailOfSilence) {
    struct Case {
        int bits, channels;
        std::vector<uint8_t> data;
    };
    for (const Case& c :
         {Case{16, 2, {0, 0, 0, 0}}, Case{8, 1, {128, 128, 128, 128}}, Case{16, 1, {0, 0, 0, 0}}}) {
        TempFolder folder;
        const WAVEFORMATEX f = PcmBuildFormat(c.bits, c.channels, 8000);
        FormatHead head;
        TMMWaveFile file;
        head.SetPWaveFormat(&f);
        file.SetInput(&head);
        file.Wave().SetFileMustExist(false);
        file.SetFileName(folder.File("out.wav"));
        file.Opened();
        EXPECT_TRUE(file.IsRecording());
        file.Closed();
        EXPECT_EQ(dataOf(folder.File("out.wav")), c.data);
    }
}

struct WaveFileSink : ::testing::Test {
    TempFolder folder;
    FormatHead head;
    TMMWaveFile file;
    std::string name;

    void SetUp() override {
        name = folder.File("out.wav");
        head.SetPWaveFormat(&cd);
        file.SetInput(&head);
        file.Wave().SetFileMustExist(false);
    }
    // Works on a copy because lpData takes a mutable pointer.
    void push(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> copy = data;
        TMMAudioBuffer buffer{};
        buffer.lpData = copy.data();
        buffer.dwBufferLength = buffer.dwBytesRecorded = static_cast<uint32_t>(copy.size());
        file.BufferReady(&buffer);
    }
    void record(const std::vector<uint8_t>& data) {
        file.Opened();
        file.Started();
        push(data);
        file.Closed();
    }
};

TEST_F(WaveFileSink, AppendsOnlyToAFileOfTheSameFormat) {
    WriteBytes(name, imageOf(cd, Pattern(400)));
    file.SetFileName(name);
    // Appending to a file of the same format: 400 old bytes plus 400 new ones read back as
    // Pattern(800).
    file.OverwriteExisting = false;
    record(Pattern(400, 400));
    EXPECT_EQ(dataOf(name), Pattern(800));

    const auto before = ReadBytes(name);
    const WAVEFORMATEX other = PcmBuildFormat(16, 1, 44100);
    head.SetPWaveFormat(&other);
    file.SetFileName(name);
    // A mono format does not match the stereo file, so Opened throws and the file is left byte for
    // byte.
    EXPECT_EQ(errorOf([&] { file.Opened(); }), "Unable to open wave file");
    EXPECT_FALSE(file.IsRecording());
    file.Closed();
    EXPECT_EQ(ReadBytes(name), before);
}

TEST_F(WaveFileSink, OverwritingKeepsTheOldFileUntilTheNewOneIsFinished) {
    const auto old = imageOf(cd, Pattern(400));
    WriteBytes(name, old);
    file.SetFileName(name);
    file.Opened();
    file.Started();
    push(Pattern(64, 1000));
    // While recording, the old file is untouched. Closed replaces it, and the single folder entry
    // shows no side file is left.
    EXPECT_EQ(ReadBytes(name), old);
    file.Closed();
    EXPECT_EQ(dataOf(name), Pattern(64, 1000));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST_F(WaveFileSink, WritesNothingWhileStoppedOrDisabled) {
    file.SetFileName(name);
    file.Opened();
    // Buffers pushed before Started or while disabled are dropped, so only the last eight bytes
    // land.
    push(Pattern(8)); // not started
    file.Started();
    file.SetEnabled(false);
    push(Pattern(8));
    file.SetEnabled(true);
    push(Pattern(8, 8));
    file.Closed();
    EXPECT_EQ(dataOf(name), Pattern(8, 8));
}

// A real full disk: a small tmpfs. Mounting needs privileges the test may not have.
TEST_F(WaveFileSink, RunningOutOfSpaceStopsTheRecordingAndKeepsWhatWasWritten) {
    const std::string disk = folder.File("disk");
    std::filesystem::create_directory(disk);
    // Skips when the process lacks the rights to mount.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    struct Unmount {
        std::string path;
        // MNT_DETACH unmounts even if something still holds the mount.
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    name = disk + "/out.wav";
    file.SetFileName(name);
    int closes = 0;
    file.OnClose = [&](TMMComponent*) { ++closes; };
    file.Opened();
    file.Started();
    size_t pushed = 0;
    // Up to 200 * 4096 = 819200 bytes, well past the 256k disk. The loop ends once the recording
    // stops itself.
    for (int i = 0; i < 200 && file.IsRecording(); ++i, pushed += 4096)
        push(Pattern(4096, pushed));
    EXPECT_FALSE(file.IsRecording());
    EXPECT_TRUE(file.WriteFailed());
    // The full disk closes the file once. The later Closed from the chain does not fire OnClose
    // again.
    EXPECT_EQ(closes, 1);
    file.Closed(); // the chain's own close later changes nothing
    EXPECT_EQ(closes, 1);
    const auto data = dataOf(name);
    EXPECT_GT(data.size(), 100000u);
    // What was kept is an unbroken prefix of the pattern.
    EXPECT_EQ(data, Pattern(data.size()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), {}), 1);
}

struct WaveFileSource : ::testing::Test {
    TempFolder folder;
    TMMWaveFile file;
    std::vector<uint8_t> storage = std::vector<uint8_t>(1000);
    TMMAudioBuffer buffer{};

    void SetUp() override { buffer.lpData = storage.data(); }
    // Resets the byte count and the flag, asks for `bytes`, and returns how many were delivered,
    // with `more` set by BufferLoad.
    int pull(uint32_t bytes, bool& more) {
        buffer.dwBufferLength = bytes;
        buffer.dwBytesRecorded = 0;
        more = false;
        file.BufferLoad(&buffer, more);
        return static_cast<int>(buffer.dwBytesRecorded);
    }
};

TEST_F(WaveFileSource, LoopsAsTheBufferAsks) {
    const WAVEFORMATEX f = PcmBuildFormat(8, 1, 8000);
    WriteBytes(folder.File("a.wav"), imageOf(f, Pattern(300)));
    file.SetFileName(folder.File("a.wav"));
    int loops = 0;
    file.OnLooping = [&](TMMComponent*) { ++loops; };
    file.Opened();
    file.Started();
    struct Case {
        int32_t count;
        int plays; // of the 300 bytes before the end
    };
    // LoopCount counts extra plays: 2 gives three passes of the 300 bytes and 1 gives two, with
    // OnLooping firing once per repeat.
    for (const Case c : {Case{2, 3}, Case{1, 2}}) {
        buffer.LoopEnabled = -1;
        buffer.LoopCount = buffer.LoopsLeft = c.count;
        loops = 0;
        bool more = true;
        std::vector<uint8_t> got;
        while (more && got.size() < 5000) {
            const int n = pull(200, more);
            got.insert(got.end(), storage.begin(), storage.begin() + n);
        }
        std::vector<uint8_t> expected;
        const auto once = Pattern(300);
        for (int k = 0; k < c.plays; ++k)
            expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(loops, c.plays - 1);
        // Rewinds so the next case starts at the beginning.
        file.SetPosition(0);
    }
    // An endless loop (count 0) keeps going.
    buffer.LoopCount = buffer.LoopsLeft = 0;
    bool more = false;
    for (int i = 0; i < 20; ++i)
        pull(200, more);
    EXPECT_TRUE(more);
    file.Closed();
}

TEST_F(WaveFileSource, FillsSilenceWhileNotStartedOrDisabledAndNothingWithoutData) {
    const WAVEFORMATEX f = PcmBuildFormat(8, 1, 8000);
    WriteBytes(folder.File("a.wav"), imageOf(f, Pattern(300)));
    file.SetFileName(folder.File("a.wav"));
    file.Opened();
    bool more = false;
    // Before Started, a full buffer of 8-bit silence (128) is returned and `more` stays true.
    EXPECT_EQ(pull(100, more), 100);
    EXPECT_TRUE(more);
    EXPECT_EQ(storage[0], 128);
    EXPECT_EQ(storage[99], 128);
    file.Started();
    file.SetEnabled(false);
    EXPECT_EQ(pull(100, more), 100);
    EXPECT_EQ(storage[50], 128);
    file.SetEnabled(true);
    EXPECT_EQ(pull(100, more), 100);
    EXPECT_EQ(storage[0], PatternByte(0));
    file.Closed();

    // A file with no name delivers nothing, even when started.
    TMMWaveFile empty;
    empty.Opened();
    empty.Started();
    buffer.dwBufferLength = 100;
    more = true;
    empty.BufferLoad(&buffer, more);
    EXPECT_EQ(buffer.dwBytesRecorded, 0u);
    empty.Closed();
}

TEST_F(WaveFileSource, FollowsTheWavesFormatAndReportsChanges) {
    const WAVEFORMATEX f = PcmBuildFormat(8, 1, 8000);
    WriteBytes(folder.File("a.wav"), imageOf(f, Pattern(300)));
    int changes = 0, changed = 0;
    file.OnChange = [&](TMMComponent*) { ++changes; };
    file.OnChanged = [&](TMMComponent*) { ++changed; };
    file.SetFileName(folder.File("a.wav"));
    // SetFileName reads the format at once, and an empty name clears it. Each change fires
    // OnChange and OnChanged once.
    EXPECT_TRUE(IsSameWaveFormat(file.PWaveFormat(), &f));
    file.SetFileName("");
    EXPECT_EQ(file.PWaveFormat(), nullptr);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(file.IsEmpty());
}

} // namespace
