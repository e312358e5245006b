// Both MP3 encoder variants in a chain: signals made by sox are encoded and decoded again by
// mpg123 and ffmpeg, the files are taken apart, and the failure paths are forced.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "EncoderTestSupport.h"
#include "files/encoder/ClassicMP3Encoder.h"
#include "files/encoder/EncoderOutput.h"
#include "files/encoder/MMMP3Encoder.h"
#include "files/mpeg/MMMpeg.h"
#include "files/mpeg/MpegFrameHeader.h"
#include "files/riff/RiffWave.h"
#include "stream/MMTrigger.h"
#include "stream/MainThreadDispatcher.h"

using namespace encodertest;

namespace {

// Each test gets its own TempFolder and is skipped unless sox and mpg123 can be found. TearDown
// restores the free-space query and the default library name in case a test changed them.
class EncoderComponent : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("sox") || !HaveTool("mpg123")) GTEST_SKIP() << "sox and mpg123 are needed";
    }
    void TearDown() override {
        SetEncoderFreeSpaceQuery({});
        BladeEncoderLibrary::Instance().SetLibraryName(BladeEncoderLibrary::DefaultName);
    }
    TempFolder folder;
};

// The header of the second frame (the first one is the Info/VBR frame when there is one).
MpegFrameInfo secondFrame(const std::vector<uint8_t>& mp3, size_t start = 0) {
    MpegFrameInfo first, second;
    EXPECT_TRUE(ParseMpegFrameHeader(mp3.data() + start, mp3.size() - start, first));
    EXPECT_TRUE(ParseMpegFrameHeader(mp3.data() + start + first.FrameBytes,
                                     mp3.size() - start - first.FrameBytes, second));
    return second;
}

// A first frame that carries the text Info or Xing is taken as the Info/VBR frame; a first header
// that does not parse means no such frame.
bool hasInfoFrame(const std::vector<uint8_t>& mp3, size_t start = 0) {
    MpegFrameInfo first;
    if (!ParseMpegFrameHeader(mp3.data() + start, mp3.size() - start, first)) return false;
    const std::string frame(reinterpret_cast<const char*>(mp3.data() + start), size_t(first.FrameBytes));
    return frame.find("Info") != std::string::npos || frame.find("Xing") != std::string::npos;
}

TEST_F(EncoderComponent, EncodedSignalsDecodeToTheirExactLengthAndLevel) {
    struct Case {
        const char* name;
        int rate, channels;
        std::string effect;
        uint32_t bitrate;
        bool vbr;
        TMMMpegVersion version;
        int expectedVersion, expectedMode;
        double minSnr; // 0: not measured (noise, sweeps)
    } cases[] = {
        {"1 kHz sine, 128 kbit/s", 44100, 2, "sine 1000 vol 0.5", 128, false, TMMMpegVersion::v1, 1, 1, 40},
        {"1 kHz sine, 320 kbit/s", 44100, 2, "sine 1000 vol 0.5", 320, false, TMMMpegVersion::v1, 1, 0, 40},
        {"sweep, mono 48 kHz", 48000, 1, "sine 100-8000 vol 0.5", 128, false, TMMMpegVersion::v1, 1, 3, 0},
        {"noise, VBR 32 kHz", 32000, 2, "whitenoise vol 0.3", 128, true, TMMMpegVersion::v1, 1, 1, 0},
        {"MPEG-2 asked at 44.1 kHz", 44100, 2, "sine 440 vol 0.5", 320, false, TMMMpegVersion::v2, 1, 0, 0},
        {"22.05 kHz mono is MPEG-2", 22050, 1, "sine 440 vol 0.5", 64, false, TMMMpegVersion::v2, 2, 3, 0},
    };
    // expectedMode follows the MPEG header field: 0 stereo, 1 joint stereo, 3 mono. MPEG-2
    // requested at 44.1 kHz still yields version 1, since 44.1 kHz is not an MPEG-2 rate, while
    // 22.05 kHz mono is written as MPEG-2.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // 1.3 s of signal at the case's rate and channel count.
        const auto input = SoxSignal(folder, k.rate, k.channels, 1.3, k.effect);
        const std::string mp3 = folder.File("out.mp3");
        TMMMP3Encoder encoder;
        encoder.Bitrate = k.bitrate;
        encoder.VBREnabled = k.vbr;
        encoder.VBRQuality = 2;
        if (k.vbr) encoder.Bitrate = 32;
        encoder.MpegVersion = k.version;
        encoder.SetFileName(mp3);
        RunEncoder(encoder, PcmBuildFormat(16, k.channels, k.rate), AsBytes(input));
        EXPECT_FALSE(encoder.WriteFailed());
        // FramesEncoded counts PCM frames, which is samples divided by channels.
        EXPECT_EQ(encoder.FramesEncoded(), int64_t(input.size()) / k.channels);

        const auto bytes = ReadBytes(mp3);
        ASSERT_GT(bytes.size(), 1000u);
        // A file written by this variant starts with the Info frame.
        EXPECT_TRUE(hasInfoFrame(bytes));
        const MpegFrameInfo frame = secondFrame(bytes);
        EXPECT_EQ(frame.Version, k.expectedVersion);
        EXPECT_EQ(frame.ChannelMode, k.expectedMode);
        EXPECT_EQ(frame.SampleRate, k.rate);

        // The finished Info frame lets the decoder drop the codec's delay and padding exactly.
        const auto decoded = DecodeWithMpg123(mp3, folder);
        EXPECT_EQ(decoded.size(), input.size());
        const double inLevel = Rms(input), outLevel = Rms(decoded);
        // The decoded level stays within 1 dB of the input.
        EXPECT_NEAR(20 * std::log10(outLevel / inLevel), 0.0, 1.0);
        if (k.minSnr > 0) {
            EXPECT_GT(BestSnr(input, decoded, k.channels, 50), k.minSnr);
        }
    }
}

TEST_F(EncoderComponent, SilenceStaysSilent) {
    const auto input = SoxSignal(folder, 44100, 2, 0.5, "sine 1000 vol 0");
    TMMMP3Encoder encoder;
    encoder.Bitrate = 128;
    encoder.SetFileName(folder.File("silence.mp3"));
    RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), AsBytes(input));
    const auto decoded = DecodeWithMpg123(folder.File("silence.mp3"), folder);
    EXPECT_EQ(decoded.size(), input.size());
    EXPECT_LT(Rms(decoded), 1.0);
}

TEST_F(EncoderComponent, ResamplesToTheRequestedOutputRate) {
    const auto input = SoxSignal(folder, 22050, 2, 1.0, "sine 1000 vol 0.5");
    TMMMP3Encoder encoder;
    encoder.Bitrate = 128;
    encoder.SampleRate = 44100;
    encoder.SetFileName(folder.File("up.mp3"));
    RunEncoder(encoder, PcmBuildFormat(16, 2, 22050), AsBytes(input));
    const auto bytes = ReadBytes(folder.File("up.mp3"));
    // The output rate, not the input's, sets the header: 44100 Hz and MPEG version 1.
    EXPECT_EQ(secondFrame(bytes).SampleRate, 44100);
    EXPECT_EQ(secondFrame(bytes).Version, 1);
    const auto decoded = DecodeWithMpg123(folder.File("up.mp3"), folder);
    // Upsampling from 22050 Hz to 44100 Hz doubles the sample count, within one 1152-sample frame
    // per channel.
    EXPECT_NEAR(double(decoded.size()), 2.0 * input.size(), 2 * 1152.0);
    EXPECT_NEAR(20 * std::log10(Rms(decoded) / Rms(input)), 0.0, 1.0);
}

TEST_F(EncoderComponent, OutputDoesNotDependOnHowTheInputIsCut) {
    // 1.1 s does not fill a whole number of chunks: the staged rest is encoded at the stop.
    const auto pcm = AsBytes(SoxSignal(folder, 44100, 2, 1.1, "sine 300-3000 vol 0.5"));
    std::vector<uint8_t> reference;
    // Pieces range from one byte to the whole input in one call; 4608 and 4609 sit on, and one
    // past, 1152 frames of 16-bit stereo.
    for (size_t piece :
         {size_t(1) << 20, size_t(4608), size_t(1), size_t(333), size_t(4609), size_t(10000)}) {
        SCOPED_TRACE(piece);
        TMMMP3Encoder encoder;
        encoder.Bitrate = 128;
        encoder.SetFileName(folder.File("cut.mp3"));
        RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), pcm, piece);
        const auto bytes = ReadBytes(folder.File("cut.mp3"));
        if (reference.empty()) {
            reference = bytes;
        } else {
            // Every cut must give the same bytes as the first.
            EXPECT_TRUE(bytes == reference);
        }
    }
    // pcm.size() / 2 is the number of 16-bit samples, which the decode must match exactly.
    EXPECT_EQ(DecodeWithMpg123(folder.File("cut.mp3"), folder).size(), pcm.size() / 2);
}

TEST_F(EncoderComponent, WithoutFileNameTheEncodedStreamGoesDownstream) {
    const auto input = SoxSignal(folder, 44100, 2, 1.0, "sine 1000 vol 0.5");
    const auto pcm = AsBytes(input);
    TMMMP3Encoder toFile;
    toFile.Bitrate = 128;
    toFile.SetFileName(folder.File("file.mp3"));
    RunEncoder(toFile, PcmBuildFormat(16, 2, 44100), pcm);

    TMMMP3Encoder streaming;
    streaming.Bitrate = 128;
    CollectingSink sink;
    // With no file name, the encoder sends its MPEG stream to the sink, fed with the input in
    // 4096-byte pieces, and creates no file of its own.
    RunEncoder(streaming, PcmBuildFormat(16, 2, 44100), pcm, 4096, &sink);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2)
        << "signal and file.mp3 only";

    // The same stream, except that only a file gets the finished Info frame over its first frame.
    const auto file = ReadBytes(folder.File("file.mp3"));
    ASSERT_EQ(sink.bytes.size(), file.size());
    MpegFrameInfo first;
    ASSERT_TRUE(ParseMpegFrameHeader(file.data(), file.size(), first));
    // Past the first frame, the streamed bytes equal the file's.
    EXPECT_TRUE(
        std::equal(file.begin() + first.FrameBytes, file.end(), sink.bytes.begin() + first.FrameBytes));
    WriteBytes(folder.File("streamed.mp3"), sink.bytes);
    const auto decoded = DecodeWithMpg123(folder.File("streamed.mp3"), folder);
    EXPECT_GT(BestSnr(input, decoded, 2), 40);
}

TEST_F(EncoderComponent, WavWrappedFileCarriesTheLayer3RecordFactAndInfoFrame) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const auto input = SoxSignal(folder, 44100, 2, 1.5, "sine 1000 vol 0.5");
    const std::string wav = folder.File("wrapped.wav");
    WriteBytes(wav, std::vector<uint8_t>(5000, 0x55)); // an existing file is replaced, not appended to
    TMMMP3Encoder encoder;
    encoder.Bitrate = 128;
    encoder.SetFileType(TMMFileType::ftWAV);
    encoder.SetFileName(wav);
    RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), AsBytes(input));

    const auto b = ReadBytes(wav);
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size field counts everything after its own eight bytes.
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
    auto [fmt, fmtSize] = FindChunk(b, "fmt ");
    // The fmt chunk comes straight after the 12-byte RIFF header and holds 30 bytes: the 18-byte
    // format record with cbSize 12, then 12 bytes of layer-3 fields.
    ASSERT_EQ(fmt, 12);
    ASSERT_EQ(fmtSize, 30u);
    const size_t f = size_t(fmt) + 8;
    EXPECT_EQ(U16(b, f), 0x55);
    EXPECT_EQ(U16(b, f + 2), 2);
    EXPECT_EQ(U32(b, f + 4), 44100u);
    // 16000 bytes a second is 128 kbit/s.
    EXPECT_EQ(U32(b, f + 8), 16000u);
    EXPECT_EQ(U16(b, f + 12), 1);
    EXPECT_EQ(U16(b, f + 14), 0);
    EXPECT_EQ(U16(b, f + 16), 12);
    EXPECT_EQ(U16(b, f + 18), 1);
    EXPECT_EQ(U32(b, f + 20), 2u);
    // The frame size at 128 kbit/s and 44100 Hz is 144 × 128000 / 44100 = 417.96, stored as 417.
    // One frame per block and a codec delay of 0 follow.
    EXPECT_EQ(U16(b, f + 24), 417);
    EXPECT_EQ(U16(b, f + 26), 1);
    EXPECT_EQ(U16(b, f + 28), 0);

    auto [data, dataSize] = FindChunk(b, "data");
    auto [fact, factSize] = FindChunk(b, "fact");
    ASSERT_GT(data, 0);
    ASSERT_GT(fact, data) << "fact follows the data";
    EXPECT_EQ(factSize, 4u);
    // The fact chunk holds PCM frames: input samples over two channels.
    EXPECT_EQ(U32(b, size_t(fact) + 8), input.size() / 2) << "PCM frames fed in";
    // The data chunk holds exactly the bytes the encoder counts as encoded.
    EXPECT_EQ(int64_t(dataSize), encoder.BytesEncoded());
    EXPECT_TRUE(hasInfoFrame(b, size_t(data) + 8)) << "the Info frame sits at the start of the data";
    EXPECT_EQ(secondFrame(b, size_t(data) + 8).Bitrate, 128);

    // Our reader takes it as a WAVE file of MPEG data, ffmpeg plays it.
    PRiffWaveInfo info;
    ASSERT_EQ(RiffWaveOpen(wav, info), rcOK);
    // The unary plus promotes the 16-bit tag so a failure prints it as a number.
    EXPECT_EQ(+info->Format->wFormatTag, 0x55);
    EXPECT_EQ(info->DataSize, int64_t(dataSize));
    const auto decoded = DecodeWithFfmpeg(wav, folder);
    // ffmpeg may keep the codec's delay and padding, so the length is checked with a tolerance of
    // two frames per channel plus a further allowance.
    EXPECT_NEAR(double(decoded.size()), double(input.size()), 2 * 2 * 1152.0 + 2 * 1105.0);
    EXPECT_GT(BestSnr(input, decoded, 2), 40);

    TMMMpeg mpeg;
    mpeg.SetFileName(wav);
    // The MPEG reader also opens the WAV wrapper and reads rate and bitrate from the stream inside
    // it.
    ASSERT_FALSE(mpeg.Empty());
    EXPECT_EQ(mpeg.SampleRate(), 44100);
    EXPECT_EQ(mpeg.BitRate(), 128);
    mpeg.Open();
    std::vector<int16_t> ours;
    std::vector<uint8_t> block(65536);
    // Reads until ReadDecoded returns zero or less, with up to 64 KiB per call.
    for (int32_t n; (n = mpeg.ReadDecoded(block.data(), int32_t(block.size()))) > 0;)
        ours.insert(ours.end(), reinterpret_cast<int16_t*>(block.data()),
                    reinterpret_cast<int16_t*>(block.data() + n));
    mpeg.Close();
    EXPECT_NEAR(double(ours.size()), double(input.size()), 2 * 2 * 1152.0 + 2 * 1105.0);
    EXPECT_GT(BestSnr(input, ours, 2), 40);
}

TEST_F(EncoderComponent, ClassicVariantEncodesAndPassesThePcmOn) {
    const auto input = SoxSignal(folder, 48000, 2, 1.0, "sine 1000 vol 0.5");
    const auto pcm = AsBytes(input);
    classic::TMMMP3Encoder encoder;
    encoder.Bitrate = classic::TMMBitrates::br192;
    encoder.SetFileName(folder.File("classic.mp3"));
    CollectingSink sink;
    RunEncoder(encoder, PcmBuildFormat(16, 2, 48000), pcm, 3000, &sink);
    EXPECT_TRUE(sink.bytes == pcm) << "the PCM goes on unchanged";

    const auto bytes = ReadBytes(folder.File("classic.mp3"));
    EXPECT_FALSE(hasInfoFrame(bytes)) << "the classic stream is frames only";
    MpegFrameInfo first;
    ASSERT_TRUE(ParseMpegFrameHeader(bytes.data(), bytes.size(), first));
    // The first header already shows the requested 192 kbit/s and stereo mode 0, since no Info
    // frame precedes it.
    EXPECT_EQ(first.Bitrate, 192);
    EXPECT_EQ(first.ChannelMode, 0);
    const auto decoded = DecodeWithMpg123(folder.File("classic.mp3"), folder);
    // Without an Info frame the decode keeps the codec's delay and padding: at most three frames.
    EXPECT_NEAR(double(decoded.size()), double(input.size()), 3 * 2 * 1152.0);
    EXPECT_GT(BestSnr(input, decoded, 2), 40);
}

TEST_F(EncoderComponent, ClassicVariantWavWrappedFileStatesItsCodecDelay) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const auto input = SoxSignal(folder, 44100, 2, 1.0, "sine 1000 vol 0.5");
    const std::string wav = folder.File("classic.wav");
    classic::TMMMP3Encoder encoder;
    encoder.SetFileType(TMMFileType::ftWAV);
    encoder.SetFileName(wav);
    RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), AsBytes(input));

    const auto b = ReadBytes(wav);
    auto [fmt, fmtSize] = FindChunk(b, "fmt ");
    ASSERT_EQ(fmtSize, 30u);
    const size_t f = size_t(fmt) + 8;
    // Left at its default, the classic variant writes 128 kbit/s: 16000 bytes a second and
    // 417-byte frames, with a codec delay of 1393 stated in the record.
    EXPECT_EQ(U32(b, f + 8), 16000u);
    EXPECT_EQ(U32(b, f + 20), 2u);
    EXPECT_EQ(U16(b, f + 24), 417);
    EXPECT_EQ(U16(b, f + 28), 1393);
    auto [data, dataSize] = FindChunk(b, "data");
    auto [fact, factSize] = FindChunk(b, "fact");
    ASSERT_GT(fact, data);
    EXPECT_EQ(U32(b, size_t(fact) + 8), input.size() / 2);
    // There is no Info frame here either, so the first data frame is a plain 128 kbit/s frame.
    EXPECT_FALSE(hasInfoFrame(b, size_t(data) + 8));
    EXPECT_EQ(secondFrame(b, size_t(data) + 8).Bitrate, 128);
    EXPECT_GT(BestSnr(input, DecodeWithFfmpeg(wav, folder), 2), 40);
}

TEST_F(EncoderComponent, ClassicVariantWithoutFileNameStaysClosedAndPassesPcm) {
    classic::TMMMP3Encoder encoder;
    CollectingSink sink;
    const std::vector<uint8_t> pcm(10000, 7);
    RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), pcm, 1000, &sink);
    EXPECT_EQ(sink.bytes, pcm);
    // With no file name nothing is encoded, yet all 10000 bytes reach the sink.
    EXPECT_EQ(encoder.FramesEncoded(), 0);
}

TEST_F(EncoderComponent, UnsupportedInputFormatsAreRefusedAtOpening) {
    WAVEFORMATEX adpcm = PcmBuildFormat(16, 2, 44100);
    adpcm.wFormatTag = 0x11;
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        bool classic;
    } cases[] = {
        {"8-bit", PcmBuildFormat(8, 2, 44100), false},
        {"8-bit, classic", PcmBuildFormat(8, 1, 44100), true},
        {"not PCM", adpcm, false},
        {"four channels", PcmBuildFormat(16, 4, 44100), false},
        {"22.05 kHz, classic", PcmBuildFormat(16, 2, 22050), true},
    };
    // 8-bit input, a non-PCM tag, four channels, and 22050 Hz for the classic variant are each
    // refused in Opened, before any file exists.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<TMMCustomMP3Encoder> encoder;
        if (k.classic)
            encoder = std::make_unique<classic::TMMMP3Encoder>();
        else
            encoder = std::make_unique<TMMMP3Encoder>();
        encoder->SetFileName(folder.File("refused.mp3"));
        FormatSource source(k.format);
        encoder->SetInput(&source);
        try {
            encoder->Opened();
            ADD_FAILURE() << "opened";
        } catch (const EMMEncoderError& e) {
            EXPECT_STREQ(e.what(), "Unsupported Input Format");
        }
        EXPECT_FALSE(encoder->EncoderOpened());
        EXPECT_FALSE(std::filesystem::exists(folder.File("refused.mp3")));
        // Detaches the input before the loop's source goes out of scope.
        encoder->SetInput(nullptr);
    }
    // The library variant takes 22.05 kHz.
    TMMMP3Encoder library;
    FormatSource source(PcmBuildFormat(16, 2, 22050));
    library.SetInput(&source);
    EXPECT_NO_THROW(library.Opened());
    EXPECT_TRUE(library.EncoderOpened());
    library.Closed();
    library.SetInput(nullptr);
}

TEST_F(EncoderComponent, UncreatableFilesRaiseAndLeaveNothing) {
    std::filesystem::create_directory(folder.File("sub"));
    // A file inside a missing folder and a name that is an existing folder cannot be created.
    std::vector<std::string> names = {folder.File("missing/out.mp3"), folder.File("sub")};
    std::filesystem::create_directory(folder.File("readonly"));
    ::chmod(folder.File("readonly").c_str(), 0555);
    // Permission bits do not hold back root; the read-only folder counts only where they apply.
    if (::access(folder.File("readonly").c_str(), W_OK) != 0)
        names.push_back(folder.File("readonly/out.mp3"));
    for (const auto& name : names) {
        // Each name is tried as a bare stream and as a WAV wrapper, and both must raise the same
        // text.
        for (TMMFileType type : {TMMFileType::ftRAW, TMMFileType::ftWAV}) {
            SCOPED_TRACE(name + (type == TMMFileType::ftWAV ? " (WAV)" : " (raw)"));
            TMMMP3Encoder encoder;
            encoder.SetFileType(type);
            encoder.SetFileName(name);
            FormatSource source(PcmBuildFormat(16, 2, 44100));
            encoder.SetInput(&source);
            try {
                encoder.Opened();
                ADD_FAILURE() << "opened";
            } catch (const EMMEncoderError& e) {
                EXPECT_STREQ(e.what(), "Unable to create file");
            }
            EXPECT_FALSE(encoder.EncoderOpened());
            encoder.SetInput(nullptr);
        }
    }
    // No partial file is left behind in either folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.File("readonly")));
    EXPECT_TRUE(std::filesystem::is_empty(folder.File("sub")));
    ::chmod(folder.File("readonly").c_str(), 0755);
}

TEST_F(EncoderComponent, FullDiskClosesTheComponentAndKeepsWhatWasWritten) {
    const auto pcm = AsBytes(SoxSignal(folder, 44100, 2, 3.0, "sine 1000 vol 0.5"));
    for (TMMFileType type : {TMMFileType::ftRAW, TMMFileType::ftWAV}) {
        SCOPED_TRACE(type == TMMFileType::ftWAV ? "WAV" : "raw");
        // Counts the free-space queries so the answer can drop after the 40th.
        std::atomic<int> queries{0};
        // Plenty of room for 40 writes, then less than a result plus the spare bytes.
        SetEncoderFreeSpaceQuery(
            [&](const std::string&) -> int64_t { return ++queries <= 40 ? 1 << 30 : 10000; });
        const std::string name = folder.File(type == TMMFileType::ftWAV ? "full.wav" : "full.mp3");
        TMMMP3Encoder encoder;
        encoder.Bitrate = 128;
        encoder.SetFileType(type);
        encoder.SetFileName(name);
        CollectingSink sink;
        RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), pcm, 4096, &sink);
        SetEncoderFreeSpaceQuery({});
        // The write that finds too little room marks the failure and closes the encoder, while
        // finishing the file still succeeds.
        EXPECT_TRUE(encoder.WriteFailed());
        EXPECT_FALSE(encoder.EncoderOpened());
        EXPECT_FALSE(encoder.FinishFailed());
        // Everything written before the disk filled up is in a complete file.
        const auto decoded = DecodeWithMpg123(name, folder);
        // More than 30 frames of 1152 stereo samples made it out, yet less than half of the 3 s
        // input.
        EXPECT_GT(decoded.size(), 30u * 1152 * 2);
        EXPECT_LT(decoded.size(), pcm.size() / 2 / 2);
        // A WAV file also opens as WAVE with a non-empty data chunk.
        if (type == TMMFileType::ftWAV) {
            PRiffWaveInfo info;
            ASSERT_EQ(RiffWaveOpen(name, info), rcOK);
            EXPECT_GT(info->DataSize, 0);
        }
    }
}

TEST_F(EncoderComponent, FailingWritesOfABareStreamKeepWhatReachedTheDisk) {
    // A file size limit makes the file system refuse writes for real, past the free-space check.
    const auto pcm = AsBytes(SoxSignal(folder, 44100, 2, 10.0, "sine 1000 vol 0.5"));
    const std::string name = folder.File("limited.mp3");
    TMMMP3Encoder encoder;
    encoder.Bitrate = 128;
    encoder.SetFileName(name);
    // The limit drops to 100000 bytes and SIGXFSZ is ignored, so an oversize write fails with an
    // error instead of ending the process; both are restored right after the run.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlimit limit{100000, old.rlim_max};
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    RunEncoder(encoder, PcmBuildFormat(16, 2, 44100), pcm);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(encoder.WriteFailed());
    EXPECT_FALSE(encoder.EncoderOpened());
    // The file stops exactly at the limit.
    EXPECT_EQ(ReadBytes(name).size(), 100000u);
    const auto decoded = DecodeWithMpg123(name, folder);
    // At 128 kbit/s, 100000 bytes hold 100000 × 8 / 128000 = 6.25 s of audio.
    EXPECT_GT(decoded.size(), 6u * 44100 * 2) << "over six seconds survive";
    // No entry starting with a dot may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file is left";
}

TEST_F(EncoderComponent, MissingLibraryIsReportedWithTheVariantsTexts) {
    const std::string absent = "libmp3lame-absent.so.0";
    // The encoders try this library name, which cannot be found, so Opened fails.
    BladeEncoderLibrary::Instance().SetLibraryName(absent);
    TMMMP3Encoder library;
    classic::TMMMP3Encoder plain;
    plain.SetFileName(folder.File("never.mp3"));
    // The library variant names the library in its text, while the classic variant has a fixed
    // text of its own.
    const std::pair<TMMCustomMP3Encoder*, std::string> cases[] = {
        {&library, "Unable to load Lame Encoder library (libmp3lame-absent.so.0)"},
        {&plain, "Unable to load Blade Encoder DLL\n\rYou can download the BladeEncoder at:\n\r"
                 "https://lame.sourceforge.io"},
    };
    for (auto& [encoder, text] : cases) {
        FormatSource source(PcmBuildFormat(16, 2, 44100));
        encoder->SetInput(&source);
        try {
            encoder->Opened();
            ADD_FAILURE() << "opened";
        } catch (const EMMEncoderError& e) {
            EXPECT_EQ(e.what(), text);
        }
        EXPECT_FALSE(encoder->EncoderOpened());
        encoder->SetInput(nullptr);
    }
    // With the default name, the same text names libmp3lame.so.0.
    EXPECT_EQ(TMMMP3Encoder::LoadFailedText(BladeEncoderLibrary::DefaultName),
              "Unable to load Lame Encoder library (libmp3lame.so.0)");
    // The failed open created no file.
    EXPECT_FALSE(std::filesystem::exists(folder.File("never.mp3")));
}

TEST_F(EncoderComponent, FileNameAndTypeAreFixedWhileOpened) {
    TMMMP3Encoder encoder;
    encoder.SetFileName(folder.File("a.mp3"));
    FormatSource source(PcmBuildFormat(16, 2, 44100));
    encoder.SetInput(&source);
    encoder.Opened();
    // Setting the same name, or the type already in use, is allowed while open; only a real change
    // throws.
    EXPECT_NO_THROW(encoder.SetFileName(folder.File("a.mp3")));
    EXPECT_NO_THROW(encoder.SetFileType(TMMFileType::ftRAW));
    for (auto change :
         std::initializer_list<std::function<void()>>{[&] { encoder.SetFileName(folder.File("b.mp3")); },
                                                      [&] { encoder.SetFileType(TMMFileType::ftWAV); }}) {
        try {
            change();
            ADD_FAILURE() << "changed";
        } catch (const EMMEncoderError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
    }
    encoder.Closed();
    // Once closed, the name may change again.
    EXPECT_NO_THROW(encoder.SetFileName(folder.File("b.mp3")));
    encoder.SetInput(nullptr);
}

// A chain head that serves PCM through pulls, as a file reader does.
class PullSource : public TMMDSPComponent {
public:
    PullSource(const WAVEFORMATEX& format, std::vector<uint8_t> pcm) : pcm_(std::move(pcm)) {
        SetPWaveFormat(&format);
    }
    // Serves its PCM in order. The last call may give fewer bytes than the block holds, and more
    // goes false once all bytes are out.
    int BufferLoad(PWaveHdr b, bool& more) override {
        const size_t n = std::min<size_t>(b->dwBufferLength, pcm_.size() - at_);
        std::memcpy(b->lpData, pcm_.data() + at_, n);
        at_ += n;
        b->dwBytesRecorded = static_cast<uint32_t>(n);
        more = at_ < pcm_.size();
        return 0;
    }

private:
    std::vector<uint8_t> pcm_;
    size_t at_ = 0;
};

// The trigger sits between source and encoder with 32768-byte blocks. The loop serves Qt events
// and the dispatcher's queue until OnStop fires or 30 s pass.
TEST_F(EncoderComponent, TriggerDrivenChainEncodesTheWholeSource) {
    const auto input = SoxSignal(folder, 44100, 2, 2.0, "sine 1000 vol 0.5");
    PullSource source(PcmBuildFormat(16, 2, 44100), AsBytes(input));
    TMMTrigger trigger;
    TMMMP3Encoder encoder;
    encoder.Bitrate = 320;
    encoder.SetFileName(folder.File("trigger.mp3"));
    trigger.SetBufferSize(32768);
    trigger.SetInput(&source);
    trigger.SetOutput(&encoder);
    bool stopped = false;
    trigger.OnStop = [&](TMMComponent*) { stopped = true; };
    trigger.StartDevice();
    auto& dispatcher = MainThreadDispatcher::Instance();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        dispatcher.ProcessPending();
        dispatcher.WaitServing([&] { return stopped; }, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(stopped);
    // After closing, the encoder is closed and its file decodes to exactly the input length.
    trigger.CloseDevice();
    EXPECT_FALSE(encoder.EncoderOpened());
    EXPECT_EQ(encoder.FramesEncoded(), int64_t(input.size() / 2));
    const auto decoded = DecodeWithMpg123(folder.File("trigger.mp3"), folder);
    EXPECT_EQ(decoded.size(), input.size());
    EXPECT_GT(BestSnr(input, decoded, 2, 50), 40);
    // Unlinks both ends before the locals are destroyed.
    trigger.SetOutput(nullptr);
    trigger.SetInput(nullptr);
}

} // namespace

namespace {

// An encoder destroyed while open must still finish its file: the decode holds at least every
// input sample and at most three frames per channel more.
TEST_F(EncoderComponent, DestroyingAnOpenEncoderCompletesItsFile) {
    const auto pcm = AsBytes(SoxSignal(folder, 44100, 2, 0.5, "sine 1000"));
    for (bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "wav-wrapped" : "bare");
        const std::string file = folder.File(wrapped ? "open.wav" : "open.mp3");
        FormatSource source(PcmBuildFormat(16, 2, 44100));
        {
            TMMMP3Encoder encoder;
            encoder.SetFileName(file);
            if (wrapped) encoder.SetFileType(TMMFileType::ftWAV);
            encoder.SetInput(&source);
            encoder.Opened();
            encoder.Started();
            std::vector<uint8_t> buffer(pcm);
            TMMAudioBuffer header{};
            header.lpData = buffer.data();
            header.dwBufferLength = header.dwBytesRecorded = static_cast<uint32_t>(buffer.size());
            // The whole half second goes in as one pushed buffer just before the encoder is
            // destroyed.
            encoder.BufferReady(&header);
        } // destroyed while open
        const size_t samples = pcm.size() / 2;
        const size_t decoded =
            wrapped ? DecodeWithFfmpeg(file, folder).size() : DecodeWithMpg123(file, folder).size();
        EXPECT_GE(decoded, samples);
        EXPECT_LE(decoded, samples + 3 * 1152 * 2); // the codec's delay and padding at most
    }
}

} // namespace
