// The `be…` binding over libmp3lame: what it refuses, and the stream it reports.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/encoder/BladeEncoder.h"

namespace {

// Every test here goes through the same process-wide instance, so a library name set in one test
// stays in force for the tests after it.
BladeEncoderLibrary& lib() {
    return BladeEncoderLibrary::Instance();
}

// Builds a LAME-form record that is zeroed first, so reserved and unset fields read 0. It has no
// preset, quality 5 and the VBR header enabled, with only rate, mode and bitrate varying.
BE_CONFIG lhv1(uint32_t rate, int32_t mode, uint32_t kbps) {
    BE_CONFIG c;
    std::memset(&c, 0, sizeof c);
    c.dwConfig = BE_CONFIG_LAME;
    c.format.LHV1.dwStructVersion = 1;
    c.format.LHV1.dwStructSize = sizeof(BE_CONFIG);
    c.format.LHV1.dwSampleRate = rate;
    c.format.LHV1.nMode = mode;
    c.format.LHV1.dwBitrate = kbps;
    c.format.LHV1.nPreset = LQP_NOPRESET;
    c.format.LHV1.nQuality = 5;
    c.format.LHV1.bWriteVBRHeader = BE_TRUE;
    return c;
}

// A record with an unknown config kind or a size below the full record is refused as an invalid
// format. A bad mode, a zero rate, or a classic-form record at 22.05 kHz is refused for its
// parameters. In every refusal the stream handle stays 0.
TEST(EncoderLibrary, RefusesRecordsItCannotServe) {
    ASSERT_TRUE(lib().Load());
    BE_CONFIG unknown = lhv1(44100, BE_MP3_MODE_STEREO, 128);
    unknown.dwConfig = 7;
    BE_CONFIG shortRecord = lhv1(44100, BE_MP3_MODE_STEREO, 128);
    shortRecord.format.LHV1.dwStructSize = 100;
    BE_CONFIG badMode = lhv1(44100, 9, 128);
    BE_CONFIG noRate = lhv1(0, BE_MP3_MODE_STEREO, 128);
    BE_CONFIG classic22k;
    std::memset(&classic22k, 0, sizeof classic22k);
    classic22k.dwConfig = BE_CONFIG_MP3;
    classic22k.format.mp3.dwSampleRate = 22050;
    classic22k.format.mp3.wBitrate = 128;
    const std::pair<BE_CONFIG*, BE_ERR> cases[] = {
        {&unknown, BE_ERR_INVALID_FORMAT},
        {&shortRecord, BE_ERR_INVALID_FORMAT},
        {&badMode, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {&noRate, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {&classic22k, BE_ERR_INVALID_FORMAT_PARAMETERS},
    };
    for (auto [config, expected] : cases) {
        uint32_t samples = 0, size = 0;
        HBE_STREAM stream = 0;
        EXPECT_EQ(lib().beInitStream(config, &samples, &size, &stream), expected);
        EXPECT_EQ(stream, 0u);
    }
    uint8_t out[16];
    uint32_t bytes = 0;
    const int16_t pcm[4] = {};
    // 12345 was never handed out, so each call taking a handle rejects it.
    EXPECT_EQ(lib().beEncodeChunk(12345, 4, pcm, out, &bytes), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(lib().beDeinitStream(12345, out, &bytes), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(lib().beCloseStream(12345), BE_ERR_INVALID_HANDLE);
}

// The reported stream follows the rate: 44.1 kHz is MPEG-1 with 1152-sample frames, 22.05 kHz is
// MPEG-2 with 576, and 11.025 kHz is MPEG-2.5. The chunk size in samples is frame times channels,
// for example 1152 × 2 = 2304.
TEST(EncoderLibrary, ReportsTheStreamItProducesAndItsInfoFrameAfterTheFlush) {
    ASSERT_TRUE(lib().Load());
    struct Case {
        uint32_t rate;
        int32_t mode;
        uint32_t kbps;
        uint32_t channels, version, frame, expectedKbps;
    } cases[] = {
        {44100, BE_MP3_MODE_JSTEREO, 128, 2, MPEG1, 1152, 128},
        {22050, BE_MP3_MODE_MONO, 64, 1, MPEG2, 576, 64},
        {22050, BE_MP3_MODE_STEREO, 320, 2, MPEG2, 576, 160}, // MPEG-2 tops out at 160 kbit/s
        {11025, BE_MP3_MODE_MONO, 32, 1, MPEG25, 576, 32},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rate);
        BE_CONFIG config = lhv1(k.rate, k.mode, k.kbps);
        uint32_t samples = 0, size = 0;
        HBE_STREAM stream = 0;
        ASSERT_EQ(lib().beInitStream(&config, &samples, &size, &stream), BE_ERR_SUCCESSFUL);
        BE_STREAM_INFO info{};
        ASSERT_EQ(lib().beStreamInfo(stream, &info), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(info.dwOutSampleRate, k.rate);
        EXPECT_EQ(info.dwChannels, k.channels);
        EXPECT_EQ(info.dwMpegVersion, k.version);
        EXPECT_EQ(info.dwFrameSamples, k.frame);
        EXPECT_EQ(info.dwBitrate, k.expectedKbps);
        EXPECT_EQ(samples, k.frame * k.channels);

        // Twenty constant-valued chunks are fed in; each call can return zero bytes, so only the
        // total, including the flush, is checked.
        std::vector<int16_t> pcm(samples, 1000);
        std::vector<uint8_t> out(size);
        uint32_t bytes = 0, total = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(lib().beEncodeChunk(stream, samples, pcm.data(), out.data(), &bytes),
                      BE_ERR_SUCCESSFUL);
            total += bytes;
        }
        uint8_t tag[4096];
        uint32_t tagBytes = sizeof tag;
        // The Info frame exists only after beDeinitStream. Before then the call succeeds with 0
        // bytes.
        EXPECT_EQ(lib().beInfoTagFrame(stream, tag, &tagBytes), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(tagBytes, 0u) << "no Info frame before the flush";
        ASSERT_EQ(lib().beDeinitStream(stream, out.data(), &bytes), BE_ERR_SUCCESSFUL);
        total += bytes;
        EXPECT_GT(total, 0u);
        EXPECT_NE(lib().beEncodeChunk(stream, samples, pcm.data(), out.data(), &bytes), BE_ERR_SUCCESSFUL)
            << "a flushed stream takes no more samples";
        tagBytes = sizeof tag;
        EXPECT_EQ(lib().beInfoTagFrame(stream, tag, &tagBytes), BE_ERR_SUCCESSFUL);
        EXPECT_GT(tagBytes, 100u);
        uint32_t tooSmall = 10;
        // A buffer that is too small is refused, and the needed size is written back through the
        // length argument.
        EXPECT_EQ(lib().beInfoTagFrame(stream, tag, &tooSmall), BE_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(tooSmall, tagBytes);
        EXPECT_EQ(lib().beCloseStream(stream), BE_ERR_SUCCESSFUL);
        // Closing releases the handle, so a second close sees an unknown handle.
        EXPECT_EQ(lib().beCloseStream(stream), BE_ERR_INVALID_HANDLE);
    }
    EXPECT_FALSE(lib().beVersion().empty());
}

// With a name that cannot load, Load and Loaded both report false and stream setup fails. The
// default name is then restored so the shared instance works again for later tests.
TEST(EncoderLibrary, AMissingLibraryIsNotLoadedAndTheRealOneComesBack) {
    lib().SetLibraryName("libmp3lame-absent.so.0");
    EXPECT_FALSE(lib().Load());
    EXPECT_FALSE(lib().Loaded());
    uint32_t samples = 0, size = 0;
    HBE_STREAM stream = 0;
    BE_CONFIG config = lhv1(44100, BE_MP3_MODE_STEREO, 128);
    EXPECT_NE(lib().beInitStream(&config, &samples, &size, &stream), BE_ERR_SUCCESSFUL);
    lib().SetLibraryName(BladeEncoderLibrary::DefaultName);
    EXPECT_TRUE(lib().Load());
    EXPECT_TRUE(lib().HasInfoTag());
}

} // namespace
