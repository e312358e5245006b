/*
 * Tests TMMAudioFile as a pulled source: which files the registry accepts, bit-exact output at
 * unity gain, volume and panning with saturation, fades, play ranges, looping, setting changes
 * from another thread, read errors passed to OnError, and the open-file filter. WriteConstantWave
 * builds small WAVE files in code, and the fixture tests skip when the tools are missing. Each
 * playback test opens and starts the chain through Play before pulling, then pulls with BufferLoad
 * or ReadBuffer. ReadAll pulls until the end and a few times more, counting the short silent tail
 * buffer that follows the data.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "../FileTestSupport.h"
#include "../mpeg/MpegSupport.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/base/FileClassRegistry.h"

namespace {

#define REQUIRE_FIXTURES()                                                                                   \
    if (MpegFixtures().empty()) GTEST_SKIP() << "lame, sox, ffmpeg or mpg123 missing"

// A 16-bit PCM WAV of `frames` frames, every sample `value` (left) and -`value` (right).
std::string WriteConstantWave(const TempFolder& dir, const std::string& name, int rate, int channels,
                              int frames, int16_t value) {
    // Frames times channels samples; the first channel gets `value` and every other channel its
    // negation, so a mono file holds `value` only.
    std::vector<uint8_t> data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            PutU16(data, static_cast<uint16_t>(c == 0 ? value : -value));
    const WAVEFORMATEX format = PcmBuildFormat(16, channels, static_cast<uint32_t>(rate));
    WriteBytes(dir.File(name), RiffImage({Chunk("fmt ", FormatBytes(format)), Chunk("data", data)}));
    return dir.File(name);
}

struct Stream {
    std::vector<int16_t> samples;
    // ReadAll counts a four-byte buffer as a tail if it is all zero and ends the stream, or if it
    // arrives once the stream has ended.
    int tails = 0; // 4-byte silent buffers after the data
    int buffers = 0;
};

// Plays the file standalone to its end and a little beyond, in reads of `chunk` bytes.
Stream ReadAll(TMMAudioFile& audio, int32_t chunk = 4000, TMMAudioBuffer* loop = nullptr) {
    Stream s;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    bool ended = false;
    // `extra` counts the pulls after the end: three more are made, and each must report no more
    // data.
    for (int extra = 0; extra < 3;) {
        TMMAudioBuffer h{};
        h.lpData = buffer.data();
        h.dwBufferLength = static_cast<uint32_t>(chunk);
        if (loop)
            h.LoopEnabled = loop->LoopEnabled, h.LoopCount = loop->LoopCount, h.LoopsLeft = loop->LoopsLeft;
        bool more = false;
        audio.BufferLoad(&h, more);
        if (loop) loop->LoopsLeft = h.LoopsLeft;
        // Sixteen-bit silence is zero bytes, so a last data buffer of exactly four zero bytes with
        // nothing after it is counted as the tail as well.
        if (ended || (h.dwBytesRecorded == 4 && !more &&
                      std::all_of(buffer.begin(), buffer.begin() + 4, [](uint8_t b) { return b == 0; }))) {
            if (h.dwBytesRecorded == 4) ++s.tails;
            EXPECT_FALSE(more);
            ++extra;
            ended = true;
            continue;
        }
        ++s.buffers;
        const size_t old = s.samples.size();
        s.samples.resize(old + h.dwBytesRecorded / 2);
        std::memcpy(s.samples.data() + old, buffer.data(), h.dwBytesRecorded);
        if (!more) ended = true;
        // A stream that never ends stops here after a million buffers.
        if (s.buffers > 1000000) break;
    }
    return s;
}

void Play(TMMAudioFile& audio) {
    // Every test opens and starts the chain before its first pull.
    audio.OpenChain(4096);
    audio.StartChain();
}

TEST(MMAudioFile, RecognisesFilesThroughTheRegistry) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    WriteBytes(dir.File("notes.txt"), std::vector<uint8_t>(2000, 'n'));
    WriteBytes(dir.File("empty.mp3"), {});
    // MPEG data in a WAVE file, under an .mp3 name.
    WriteBytes(dir.File("riff.mp3"), ReadBytes(MpegFixture("riff55.wav")));
    // 128 bytes that start with "TAG" and hold nothing else.
    std::vector<uint8_t> tagOnly(128, ' ');
    std::memcpy(tagOnly.data(), "TAG", 3);
    WriteBytes(dir.File("tagonly.mp3"), tagOnly);
    std::vector<uint8_t> garbage(4000, 0x5A);
    // The given four header bytes, then 3996 bytes of 0x5A.
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(garbage.data(), header, 4);
    WriteBytes(dir.File("garbage.mp3"), garbage);
    struct Case {
        std::string path;
        TMMAudioFileType type; // ftNone: refused
        bool raises;
    } cases[] = {
        {MpegFixture("cbr128.mp3"), ftMpeg, false}, {MpegFixture("layer2.mp2"), ftMpeg, false},
        {MpegFixture("s44.wav"), ftWave, false},    {dir.File("riff.mp3"), ftMpeg, false},
        {MpegFixture("riff55.wav"), ftMpeg, false}, // MPEG data in a WAVE file, whatever the name
        {dir.File("notes.txt"), ftNone, true},      {dir.File("empty.mp3"), ftNone, true},
        {dir.File("tagonly.mp3"), ftNone, true},    {dir.File("garbage.mp3"), ftNone, true},
        {dir.File("missing.mp3"), ftNone, false},   {"", ftNone, false},
    };
    // The loaded callback fires once for each accepted file; loading must match it, so a refused
    // file fires neither. A missing file and an empty name are refused without an exception.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TMMAudioFile audio;
        int loading = 0, loaded = 0;
        audio.OnFileLoading = [&](TMMComponent*) { ++loading; };
        audio.OnFileLoaded = [&](TMMComponent*) { ++loaded; };
        if (c.raises) {
            try {
                audio.SetFileName(c.path);
                FAIL() << "accepted";
            } catch (const EMMAudioError& e) {
                EXPECT_STREQ(e.what(), "This is not a valid Audiofile");
            }
        } else {
            audio.SetFileName(c.path);
        }
        EXPECT_EQ(audio.FileType(), c.type);
        EXPECT_EQ(audio.IsEmpty(), c.type == ftNone);
        EXPECT_EQ(loaded, c.type == ftNone ? 0 : 1);
        EXPECT_EQ(loading, loaded);
    }
}

TEST(MMAudioFile, UnityGainLeavesTheDataBitExactAndOneSilentTailFollows) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        const char* reference;
        int32_t chunk;
    } cases[] = {
        {"s44.wav", "s44.wav", 4000},
        {"cbr128.mp3", "cbr128.ref.wav", 4096},
        {"mono.mp3", "mono.ref.wav", 1002},
        {"layer2.mp2", "layer2.ref.wav", 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TMMAudioFile audio;
        audio.SetFileName(MpegFixture(c.file));
        // 16384 is the default volume, the level the later tests treat as unity.
        EXPECT_EQ(audio.Volume(), 16384);
        EXPECT_EQ(audio.Panning(), 0);
        Play(audio);
        const auto s = ReadAll(audio, c.chunk);
        EXPECT_EQ(s.tails, 1);
        EXPECT_TRUE(s.samples == WavSamples(MpegFixture(c.reference)));
        // A stream without a length header has an estimated length.
        EXPECT_NEAR(static_cast<double>(audio.GetPosition()), static_cast<double>(audio.Length()), 10.0);
        // The chain is closed before the next case's object is made.
        audio.CloseChain();
    }
}

TEST(MMAudioFile, TruncatedMp3PlaysWhatItHoldsAndEnds) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    const auto mp3 = ReadBytes(MpegFixture("cbr320.mp3"));
    // Only the first 50001 bytes of the stream are kept.
    WriteBytes(dir.File("cut.mp3"), std::vector<uint8_t>(mp3.begin(), mp3.begin() + 50001));
    TMMAudioFile audio;
    audio.SetFileName(dir.File("cut.mp3"));
    Play(audio);
    const auto s = ReadAll(audio, 4096);
    const auto reference = WavSamples(MpegFixture("cbr320.ref.wav"));
    EXPECT_EQ(s.tails, 1);
    ASSERT_GT(s.samples.size(), reference.size() / 3);
    ASSERT_LT(s.samples.size(), reference.size());
    // The output must be a prefix of the full decode: what plays before the cut is exact.
    EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(), reference.begin()));
}

// 16384 is unity, so 32768 doubles 12000 to 24000 and 8192 halves it. Panning -32768 silences the
// right channel, 32768 the left, and -16384 halves the right to -6000; volume 0 silences both. A
// difference of one step is allowed.
TEST(MMAudioFile, VolumeAndPanningScaleTheChannels) {
    TempFolder dir;
    const std::string path = WriteConstantWave(dir, "c.wav", 8000, 2, 8000, 12000);
    struct Case {
        int32_t volume, panning;
        int left, right;
    } cases[] = {
        {16384, 0, 12000, -12000},
        {32768, 0, 24000, -24000},
        {8192, 0, 6000, -6000},
        {16384, -32768, 12000, 0},
        {16384, 32768, 0, -12000},
        {16384, -16384, 12000, -6000},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.panning);
        TMMAudioFile audio;
        audio.SetFileName(path);
        audio.SetVolume(c.volume);
        audio.SetPanning(c.panning);
        Play(audio);
        const auto s = ReadAll(audio);
        // 8000 frames of two channels are 16000 samples.
        ASSERT_EQ(s.samples.size(), 16000u);
        for (size_t i = 0; i < s.samples.size(); i += 2) {
            ASSERT_NEAR(s.samples[i], c.left, 1) << i;
            ASSERT_NEAR(s.samples[i + 1], c.right, 1) << i;
        }
    }
    // Above unity the samples saturate instead of wrapping.
    const std::string loud = WriteConstantWave(dir, "loud.wav", 8000, 1, 800, 30000);
    TMMAudioFile audio;
    audio.SetFileName(loud);
    // Doubling 30000 would give 60000; every sample must stop at 32767.
    audio.SetVolume(32768);
    Play(audio);
    for (int16_t v : ReadAll(audio).samples)
        ASSERT_EQ(v, 32767);
}

TEST(MMAudioFile, FadesFollowTheFileLength) {
    TempFolder dir;
    // 80000 frames at 8000 Hz give the 10000 ms checked below.
    const std::string path = WriteConstantWave(dir, "ten.wav", 8000, 1, 80000, 16000); // 10 s
    TMMAudioFile audio;
    audio.SetFileName(path);
    ASSERT_EQ(audio.Length(), 10000);
    audio.SetFades(0, 2000, 12345); // the start argument is not used
    // A 2000 ms fade-out on a 10000 ms file starts at 10000 - 2000 = 8000 ms.
    EXPECT_EQ(audio.FadeOutStart(), 8000);
    Play(audio);
    const auto out = ReadAll(audio, 1000).samples;
    ASSERT_EQ(out.size(), 80000u); // the stream ends at 10 s
    // The first 8 s, 64000 samples, are untouched.
    for (size_t i = 0; i < 64000; ++i)
        ASSERT_EQ(out[i], 16000) << i;
    EXPECT_NEAR(out[72000], 8000, 80); // half way down at 9 s
    EXPECT_LT(std::abs(out[79999]), 20);
    for (size_t i = 64001; i < out.size(); ++i)
        ASSERT_LE(out[i], out[i - 1]) << i;
    audio.CloseChain();

    // A fade-in rises from silence over its length.
    TMMAudioFile in;
    in.SetFileName(path);
    // A 1000 ms fade-in covers 8000 samples: half level (8000) at sample 4000, full level a little
    // after sample 8000.
    in.SetFades(1000, 0, 0);
    Play(in);
    const auto rising = ReadAll(in, 1000).samples;
    ASSERT_EQ(rising.size(), 80000u);
    EXPECT_LT(std::abs(rising[0]), 50);
    EXPECT_NEAR(rising[4000], 8000, 100);
    for (size_t i = 8016; i < rising.size(); ++i)
        ASSERT_EQ(rising[i], 16000) << i;
}

TEST(MMAudioFile, PlayRangeDeliversExactlyItsFrames) {
    REQUIRE_FIXTURES();
    TempFolder dir;
    // The file is written empty here and overwritten below with a counting signal.
    const std::string path = WriteConstantWave(dir, "r.wav", 8000, 1, 0, 0);
    // Samples counting up, so every position is visible.
    std::vector<uint8_t> data;
    for (int i = 0; i < 48000; ++i)
        PutU16(data, static_cast<uint16_t>(i));
    WriteBytes(path,
               RiffImage({Chunk("fmt ", FormatBytes(PcmBuildFormat(16, 1, 8000))), Chunk("data", data)}));
    TMMAudioFile audio;
    audio.SetFileName(path);
    audio.SetPosition(2000);
    audio.SetPlayEnd(5000);
    Play(audio);
    // 2000 ms to 5000 ms at 8000 Hz are samples 16000 to 40000, so 24000 samples, each 16000 plus
    // its index.
    const auto s = ReadAll(audio, 3000);
    ASSERT_EQ(s.samples.size(), 24000u);
    for (size_t i = 0; i < s.samples.size(); ++i)
        ASSERT_EQ(s.samples[i], static_cast<int16_t>(16000 + i));
    EXPECT_EQ(s.tails, 1);
    // The position ends on the end of the range.
    EXPECT_EQ(audio.GetPosition(), 5000);
    audio.CloseChain();

    // An MP3 starts on the frame nearest the position and delivers up to the end of the range.
    TMMAudioFile mp3;
    mp3.SetFileName(MpegFixture("cbr128.mp3"));
    mp3.SetPosition(500);
    mp3.SetPlayEnd(2000);
    Play(mp3);
    const int64_t start = mp3.GetPosition();
    EXPECT_EQ(start, 496); // frame 19
    const auto range = ReadAll(mp3, 4096).samples;
    ASSERT_EQ(static_cast<int64_t>(range.size()),
              (MsToSamples64(mp3.PWaveFormat(), 2000) - MsToSamples64(mp3.PWaveFormat(), start)) * 2);
    const auto reference = WavSamples(MpegFixture("cbr128.ref.wav"));
    // 2304 interleaved samples per frame, 1152 frames of two channels, so frame 19 starts at 19 ×
    // 2304 in the reference.
    EXPECT_TRUE(std::equal(range.begin(), range.end(), reference.begin() + 19 * 2304));
}

TEST(MMAudioFile, FadeOutWhilePlayingEndsTheStreamAndIsForgottenOnStop) {
    TempFolder dir;
    const std::string path = WriteConstantWave(dir, "f.wav", 8000, 1, 40000, 10000); // 5 s
    TMMAudioFile audio;
    audio.SetFileName(path);
    Play(audio);
    std::vector<uint8_t> buffer(16000); // 1 s
    bool more = false;
    // 16000 bytes are 8000 mono 16-bit samples, one second at 8000 Hz.
    ASSERT_EQ(audio.ReadBuffer(buffer.data(), 16000, more), 16000);
    EXPECT_EQ(audio.GetPosition(), 1000);
    audio.FadeOut(500);
    const auto rest = ReadAll(audio, 1600).samples;
    // 500 ms more at 8000 Hz is about 4000 samples.
    EXPECT_NEAR(static_cast<double>(rest.size()), 4000.0, 800.0); // about 500 ms more
    EXPECT_LT(std::abs(rest.back()), 300);
    audio.StopChain();
    // Stopping resets the fade: the start returns to the largest int32 and the length to 0.
    EXPECT_EQ(audio.FadeOutStart(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(audio.FadeOutLength(), 0);
}

TEST(MMAudioFile, LoopingPlaysTheFileAgain) {
    TempFolder dir;
    const std::string path = WriteConstantWave(dir, "l.wav", 8000, 1, 8000, 777);
    TMMAudioFile audio;
    audio.SetFileName(path);
    Play(audio);
    // A LoopCount of 2 plays the file three times: 3 × 8000 = 24000 samples, with a single tail
    // after the last pass.
    TMMAudioBuffer loop{};
    loop.LoopEnabled = -1;
    loop.LoopCount = 2;
    loop.LoopsLeft = 2;
    const auto s = ReadAll(audio, 3000, &loop);
    EXPECT_EQ(s.samples.size(), 24000u);
    EXPECT_EQ(s.tails, 1);
}

TEST(MMAudioFile, SettingsMayChangeWhileAnotherThreadPulls) {
    TempFolder dir;
    const std::string path = WriteConstantWave(dir, "t.wav", 8000, 2, 40000, 5000);
    TMMAudioFile audio;
    audio.SetFileName(path);
    Play(audio);
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, bytesRead{0}, beyondLevel{0};
    // The reader pulls 512-byte buffers and rewinds at each end, so it always has data while the
    // settings change under it.
    std::thread reader([&] {
        std::vector<uint8_t> buffer(512);
        bool more = true;
        for (int i = 0; i < 20000 && !done; ++i, ++reads) {
            const int32_t got = audio.ReadBuffer(buffer.data(), 512, more);
            bytesRead += std::max(got, 0);
            // The file holds ±5000 throughout; no setting more than doubles it (volume 32768).
            const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
            for (int32_t k = 0; k < got / 2; ++k)
                beyondLevel += std::abs(samples[k]) > 10000;
            if (!more) audio.SetPosition(0);
        }
        done = true;
    });
    // The settings change until the reader has been at work for a while (it may start late).
    for (int i = 0; !done && (i < 2000 || reads < 500); ++i) {
        // Volume stays in 0 to 32767 and panning in -32768 to 32767.
        audio.SetVolume(i % 32768);
        audio.SetPanning((i * 37) % 65536 - 32768);
        if (i % 100 == 0) audio.SetPosition(i % 5000);
    }
    // Stops the reader if it is still running.
    done = true;
    reader.join();
    EXPECT_GT(bytesRead.load(), 0);
    EXPECT_EQ(beyondLevel.load(), 0) << "a torn setting produced samples beyond any volume's level";
    // Once the writer is done, its last settings hold.
    audio.SetVolume(16384);
    audio.SetPanning(0);
    audio.SetPosition(0);
    std::vector<uint8_t> buffer(512);
    bool more = true;
    // One full read after the writer is done must carry exactly the last settings.
    ASSERT_EQ(audio.ReadBuffer(buffer.data(), 512, more), 512);
    const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
    for (int k = 0; k < 256; k += 2) { // 5000 left, -5000 right, as written
        ASSERT_EQ(samples[k], 5000) << k;
        ASSERT_EQ(samples[k + 1], -5000) << k;
    }
    audio.CloseChain();
}

// A file class for fault injection: takes names ending in ".fail" and fails every read.
class FailingFile : public TMMCustomFile {
public:
    static const char* ClassName() { return "FailingFile"; }
    static TMMAudioFileType ClassFileType() { return ftWave; }
    static bool ClassIsFileOfType(const std::string& name) {
        // Longer than the five-letter suffix alone, so a bare ".fail" is not taken.
        return name.size() > 5 && name.compare(name.size() - 5, 5, ".fail") == 0;
    }
    const TMMFileClass& FileClass() const override { return FileClassOf<FailingFile>(); }
    bool IsEmpty() const override { return name_.empty(); }
    int64_t GetTime() const override { return 1000; }
    std::string GetFileName() const override { return name_; }
    void SetFileName(const std::string& name) override {
        name_ = name;
        const WAVEFORMATEX format = PcmBuildFormat(16, 2, 8000);
        // Setting a format on every name lets the file load as a non-empty source.
        SetPWaveFormat(&format);
    }
    // Every read fails, which is what sends each pull to OnError.
    int BufferLoad(PWaveHdr, bool&) override { throw EMMWaveError("Error reading wave file"); }

private:
    std::string name_;
};

TEST(MMAudioFile, ReadFailuresGoToOnErrorWhichMayAbsorbThem) {
    TempFolder dir;
    WriteBytes(dir.File("x.fail"), {1, 2, 3});
    // The class is registered only while the name is set; the loaded object keeps using it after
    // the class is removed.
    FileClasses().Register(FileClassOf<FailingFile>(), 0);
    TMMAudioFile audio;
    audio.SetFileName(dir.File("x.fail"));
    FileClasses().Unregister(FileClassOf<FailingFile>());
    ASSERT_FALSE(audio.IsEmpty());
    Play(audio);
    std::vector<uint8_t> buffer(1024, 0x55);
    bool more = false;
    int errors = 0;
    audio.OnError = [&](TMMComponent* sender, bool& handled) {
        EXPECT_EQ(sender, &audio);
        ++errors;
        handled = true;
    };
    // A handled error gives four zero bytes, and the stream reports more data to come.
    EXPECT_EQ(audio.ReadBuffer(buffer.data(), 1024, more), 4);
    EXPECT_TRUE(more);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 4, 0), 4);
    // This handler leaves `handled` false, so the exception reaches the caller, and the handler
    // still runs first.
    audio.OnError = [&](TMMComponent*, bool&) { ++errors; };
    try {
        audio.ReadBuffer(buffer.data(), 1024, more);
        FAIL() << "absorbed";
    } catch (const EMMWaveError& e) {
        EXPECT_STREQ(e.what(), "Error reading wave file");
    }
    EXPECT_EQ(errors, 2);
    audio.CloseChain();
}

TEST(MMAudioFile, EightBitStreamsEndOnTheirOwnSilence) {
    TempFolder dir;
    std::vector<uint8_t> data(800, 200);
    WriteBytes(dir.File("8.wav"),
               RiffImage({Chunk("fmt ", FormatBytes(PcmBuildFormat(8, 1, 8000))), Chunk("data", data)}));
    TMMAudioFile audio;
    audio.SetFileName(dir.File("8.wav"));
    Play(audio);
    std::vector<uint8_t> buffer(4096);
    bool more = true;
    // 800 bytes of 8-bit mono pass at unity gain unchanged.
    EXPECT_EQ(audio.ReadBuffer(buffer.data(), 4096, more), 800);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 800, 200), 800); // unity gain
    EXPECT_FALSE(more);
    EXPECT_EQ(audio.ReadBuffer(buffer.data(), 4096, more), 4);
    // The tail of an 8-bit stream is four bytes of 128, the midpoint of unsigned 8-bit samples;
    // the next read gives nothing.
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 4, 128), 4);
    EXPECT_EQ(audio.ReadBuffer(buffer.data(), 4096, more), 0);
}

TEST(MMAudioFile, FilterListsEveryRegisteredClass) {
    TMMAudioFile audio;
    const std::string filter = audio.GetFilter();
    // The filter must begin with the combined entry.
    EXPECT_EQ(filter.rfind("All Audio Files (", 0), 0u) << filter;
    EXPECT_NE(filter.find("MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx"), std::string::npos) << filter;
    EXPECT_NE(filter.find("*.wav"), std::string::npos) << filter;
    EXPECT_LT(filter.find("MPEG Files"), filter.find("Wave Files")); // MPEG is tried first
}

} // namespace
