// The configuration records both encoder variants fill and the MPEG Layer-3 format record of
// WAV-wrapped files.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "files/encoder/ClassicMP3Encoder.h"
#include "files/encoder/MMMP3Encoder.h"

namespace {

// Builds a 16-bit PCM input format with the given channel count and sample rate, so each test
// varies only those two values.
WAVEFORMATEX pcm(int channels, uint32_t rate) {
    return PcmBuildFormat(16, channels, rate);
}

// The expected offsets show the record is packed: byMode at 4 and wBitrate at 5 mean byMode takes
// one byte and no padding follows it, and the whole record is an odd 331 bytes.
TEST(EncoderConfig, RecordLayoutHasThePublishedOffsets) {
    EXPECT_EQ(sizeof(BE_CONFIG), 331u);
    EXPECT_EQ(offsetof(BE_CONFIG, format), 4u);
    EXPECT_EQ(offsetof(BE_CONFIG_MP3_FORM, byMode), 4u);
    EXPECT_EQ(offsetof(BE_CONFIG_MP3_FORM, wBitrate), 5u);
    EXPECT_EQ(offsetof(BE_CONFIG_MP3_FORM, bOriginal), 19u);
    EXPECT_EQ(offsetof(BE_CONFIG_LHV1_FORM, nMode), 16u);
    EXPECT_EQ(offsetof(BE_CONFIG_LHV1_FORM, dwMpegVersion), 32u);
    EXPECT_EQ(offsetof(BE_CONFIG_LHV1_FORM, bWriteVBRHeader), 60u);
    EXPECT_EQ(offsetof(BE_CONFIG_LHV1_FORM, nVbrMethod), 76u);
    EXPECT_EQ(offsetof(BE_CONFIG_LHV1_FORM, nQuality), 88u);
}

// The sample rate comes from the input format (44100), while the encoder's own SampleRate property
// (22050) goes into dwReSampleRate. Every field the encoder does not set, including the reserved
// bytes, must read zero.
TEST(EncoderConfig, LibraryVariantFillsTheFixedFieldsAndZeroesTheRest) {
    TMMMP3Encoder encoder;
    encoder.SampleRate = 22050;
    encoder.Bitrate = 192;
    encoder.BitrateMax = 256;
    encoder.Quality = 7;
    encoder.VBRQuality = 3;
    const BE_CONFIG c = encoder.BuildConfig(pcm(2, 44100));
    // The unary plus turns each packed field into a plain value before EXPECT_EQ takes it by
    // reference.
    EXPECT_EQ(+c.dwConfig, 256u);
    EXPECT_EQ(+c.format.LHV1.dwStructVersion, 1u);
    EXPECT_EQ(+c.format.LHV1.dwStructSize, 331u);
    EXPECT_EQ(+c.format.LHV1.dwSampleRate, 44100u);
    EXPECT_EQ(+c.format.LHV1.dwReSampleRate, 22050u);
    EXPECT_EQ(+c.format.LHV1.dwBitrate, 192u);
    EXPECT_EQ(+c.format.LHV1.dwMaxBitrate, 256u);
    EXPECT_EQ(+c.format.LHV1.nPreset, -1);
    EXPECT_EQ(+c.format.LHV1.dwPsyModel, 0u);
    EXPECT_EQ(+c.format.LHV1.dwEmphasis, 0u);
    EXPECT_EQ(+c.format.LHV1.nVBRQuality, 3);
    EXPECT_EQ(+c.format.LHV1.nQuality, 7);
    EXPECT_EQ(+c.format.LHV1.bWriteVBRHeader, -1) << "true is written with all bits set";
    EXPECT_EQ(+c.format.LHV1.bEnableVBR, 0);
    for (uint8_t b : c.format.LHV1.btReserved)
        ASSERT_EQ(b, 0);
}

// The input's channel count decides first: one channel always gives mono, whatever mode is asked
// for. With two channels, cmAuto gives joint stereo at 128 kbit/s and plain stereo at 160. A
// request for mono on stereo input stays stereo.
TEST(EncoderConfig, LibraryVariantModeFollowsChannelsThenChannelModeAndBitrate) {
    struct Case {
        int channels;
        TMMChannelMode mode;
        uint32_t bitrate;
        int32_t expected;
    } cases[] = {
        {1, TMMChannelMode::cmStereo, 320, BE_MP3_MODE_MONO}, // a mono input is always mono
        {1, TMMChannelMode::cmAuto, 128, BE_MP3_MODE_MONO},
        {2, TMMChannelMode::cmAuto, 128, BE_MP3_MODE_JSTEREO},
        {2, TMMChannelMode::cmAuto, 160, BE_MP3_MODE_STEREO},
        {2, TMMChannelMode::cmStereo, 64, BE_MP3_MODE_STEREO},
        {2, TMMChannelMode::cmJointStereo, 320, BE_MP3_MODE_JSTEREO},
        {2, TMMChannelMode::cmDualChannel, 128, BE_MP3_MODE_DUALCHANNEL},
        {2, TMMChannelMode::cmMono, 128, BE_MP3_MODE_STEREO}, // stereo input asked for mono stays stereo
    };
    for (const auto& k : cases) {
        TMMMP3Encoder encoder;
        encoder.ChannelMode = k.mode;
        encoder.Bitrate = k.bitrate;
        EXPECT_EQ(+encoder.BuildConfig(pcm(k.channels, 44100)).format.LHV1.nMode, k.expected)
            << k.channels << " channels, mode " << int(k.mode) << ", " << k.bitrate << " kbit/s";
    }
}

// The codes are not the enum order. Presets map to -1 for none, 0 to 12 for the named quality
// presets, and thousands (1000 to 10000) for the rest. MPEG versions map v1 to 1, v2 to 0 and v25
// to 2. VBR methods map vbrNone to -1 and the others to 0 through 4.
TEST(EncoderConfig, LibraryVariantPresetVersionAndVbrCodes) {
    const std::pair<TMMPreset, int32_t> presets[] = {
        {TMMPreset::prNoPreset, -1},
        {TMMPreset::prNormalQuality, 0},
        {TMMPreset::prLowQuality, 1},
        {TMMPreset::prHighQuality, 2},
        {TMMPreset::prVoiceQuality, 3},
        {TMMPreset::prR3Mix, 4},
        {TMMPreset::prVeryHighQuality, 5},
        {TMMPreset::prStandard, 6},
        {TMMPreset::prFastStandard, 7},
        {TMMPreset::prExtreme, 8},
        {TMMPreset::prFastExtreme, 9},
        {TMMPreset::prInsane, 10},
        {TMMPreset::prABR, 11},
        {TMMPreset::prCBR, 12},
        {TMMPreset::prPhone, 1000},
        {TMMPreset::prSW, 2000},
        {TMMPreset::prAM, 3000},
        {TMMPreset::prFM, 4000},
        {TMMPreset::prVoice, 5000},
        {TMMPreset::prRadio, 6000},
        {TMMPreset::prTape, 7000},
        {TMMPreset::prHifi, 8000},
        {TMMPreset::prCD, 9000},
        {TMMPreset::prStudio, 10000},
    };
    for (auto [preset, code] : presets) {
        TMMMP3Encoder encoder;
        encoder.Preset = preset;
        EXPECT_EQ(+encoder.BuildConfig(pcm(2, 44100)).format.LHV1.nPreset, code) << int(preset);
    }
    const std::pair<TMMMpegVersion, uint32_t> versions[] = {
        {TMMMpegVersion::v1, 1}, {TMMMpegVersion::v2, 0}, {TMMMpegVersion::v25, 2}};
    for (auto [version, code] : versions) {
        TMMMP3Encoder encoder;
        encoder.MpegVersion = version;
        EXPECT_EQ(+encoder.BuildConfig(pcm(2, 44100)).format.LHV1.dwMpegVersion, code);
    }
    const std::pair<TMMVBRMethod, int32_t> methods[] = {
        {TMMVBRMethod::vbrNone, -1}, {TMMVBRMethod::vbrDefault, 0}, {TMMVBRMethod::vbrOld, 1},
        {TMMVBRMethod::vbrNew, 2},   {TMMVBRMethod::vbrMTRH, 3},    {TMMVBRMethod::vbrABR, 4}};
    for (auto [method, code] : methods) {
        TMMMP3Encoder encoder;
        encoder.VBRMethod = method;
        EXPECT_EQ(+encoder.BuildConfig(pcm(2, 44100)).format.LHV1.nVbrMethod, code);
    }
}

// dwVbrAbr_bps carries Bitrate as given (192) only when the preset is prABR or the method is
// vbrABR. Any other combination, including a VBR preset with vbrNew, leaves it 0.
TEST(EncoderConfig, AbrRateIsTheBitrateOnlyForAbrPresetOrMethod) {
    struct Case {
        TMMPreset preset;
        TMMVBRMethod method;
        uint32_t expected;
    } cases[] = {
        {TMMPreset::prNoPreset, TMMVBRMethod::vbrDefault, 0},
        {TMMPreset::prABR, TMMVBRMethod::vbrDefault, 192},
        {TMMPreset::prNoPreset, TMMVBRMethod::vbrABR, 192},
        {TMMPreset::prStandard, TMMVBRMethod::vbrNew, 0},
    };
    for (const auto& k : cases) {
        TMMMP3Encoder encoder;
        encoder.Bitrate = 192;
        encoder.Preset = k.preset;
        encoder.VBRMethod = k.method;
        EXPECT_EQ(+encoder.BuildConfig(pcm(2, 44100)).format.LHV1.dwVbrAbr_bps, k.expected);
    }
}

// Both variants write true as -1 (all bits set) and false as 0. For the classic variant, flags
// left at their defaults come out 0.
TEST(EncoderConfig, BooleansAreWrittenWithAllBitsSet) {
    TMMMP3Encoder encoder;
    encoder.Privat = encoder.CRC = encoder.Copyright = encoder.Original = true;
    encoder.StrictISO = encoder.NoBitRes = encoder.VBREnabled = true;
    encoder.WriteVBRHeader = false;
    const BE_CONFIG_LHV1_FORM c = encoder.BuildConfig(pcm(2, 44100)).format.LHV1;
    for (int32_t v : {c.bPrivate, c.bCRC, c.bCopyright, c.bOriginal, c.bStrictIso, c.bNoRes, c.bEnableVBR})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(+c.bWriteVBRHeader, 0);

    classic::TMMMP3Encoder plain;
    plain.Privat = plain.Original = true;
    const BE_CONFIG_MP3_FORM m = plain.BuildConfig(pcm(2, 44100)).format.mp3;
    EXPECT_EQ(+m.bPrivate, -1);
    EXPECT_EQ(+m.bOriginal, -1);
    EXPECT_EQ(+m.bCRC, 0);
    EXPECT_EQ(+m.bCopyright, 0);
}

// The classic variant leaves dwConfig at 0 and fills the mp3 form. Its mode rule matches the
// library variant: mono input forces mono, and stereo input asked for mono stays stereo.
TEST(EncoderConfig, ClassicVariantFillsTheMp3Form) {
    using classic::TMMBitrates;
    using classic::TMMChannelMode;
    struct Case {
        int channels;
        TMMChannelMode mode;
        uint8_t expected;
    } modes[] = {
        {1, TMMChannelMode::cmDualChannel, BE_MP3_MODE_MONO},
        {2, TMMChannelMode::cmStereo, BE_MP3_MODE_STEREO},
        {2, TMMChannelMode::cmDualChannel, BE_MP3_MODE_DUALCHANNEL},
        {2, TMMChannelMode::cmMono, BE_MP3_MODE_STEREO},
    };
    for (const auto& k : modes) {
        classic::TMMMP3Encoder encoder;
        encoder.ChannelMode = k.mode;
        const BE_CONFIG c = encoder.BuildConfig(pcm(k.channels, 48000));
        EXPECT_EQ(+c.dwConfig, 0u);
        EXPECT_EQ(+c.format.mp3.dwSampleRate, 48000u);
        EXPECT_EQ(+c.format.mp3.byMode, k.expected);
    }
    // These are the fourteen bitrates the classic form can express, in kbit/s, indexed by the
    // TMMBitrates value.
    const uint16_t kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int i = 0; i < 14; ++i) {
        classic::TMMMP3Encoder encoder;
        // The cast assumes enumerator i stands for kbps[i], so the enum values must run
        // consecutively from 0. A default encoder yields 128.
        encoder.Bitrate = static_cast<TMMBitrates>(i);
        EXPECT_EQ(+encoder.BuildConfig(pcm(2, 44100)).format.mp3.wBitrate, kbps[i]);
    }
    classic::TMMMP3Encoder defaults;
    EXPECT_EQ(+defaults.BuildConfig(pcm(2, 44100)).format.mp3.wBitrate, 128);
}

// A flat view of the WAVEFORMATEX header followed by the 12 MPEG Layer-3 extension bytes: id,
// flags, block size, frames per block and codec delay.
struct WrappedFields {
    uint16_t tag, channels;
    uint32_t rate, avg;
    uint16_t align, bits, cbSize, id;
    uint32_t flags;
    uint16_t blockSize, framesPerBlock, codecDelay;
};

// The extension fields are read byte by byte in little-endian order from offset 18, the end of the
// packed 18-byte base header. This keeps the read independent of any struct alignment. The 32-bit
// flags are joined from the 16-bit halves at 20 (low) and 22 (high).
WrappedFields fields(const WAVEFORMATEX* f) {
    const auto* b = reinterpret_cast<const uint8_t*>(f);
    auto u16 = [&](int at) { return uint16_t(b[at] | b[at + 1] << 8); };
    return {f->wFormatTag,
            f->nChannels,
            f->nSamplesPerSec,
            f->nAvgBytesPerSec,
            f->nBlockAlign,
            f->wBitsPerSample,
            f->cbSize,
            u16(18),
            uint32_t(u16(20) | u16(22) << 16),
            u16(24),
            u16(26),
            u16(28)};
}

// Worked example for 128 kbit/s CBR at 44.1 kHz. The average rate is 128000 / 8 = 16000 bytes/s.
// The block size is frame samples times bytes per second over rate: 1152 × 16000 / 44100 = 417.96,
// truncated to 417. The total size is 18 + cbSize 12 = 30.
TEST(EncoderConfig, WrappedFormatRecordsOfBothVariants) {
    BE_STREAM_INFO cbr44{44100, 44100, 2, 128, MPEG1, 1152, 0};
    TMMMP3Encoder library;
    library.Bitrate = 128;
    WrappedFields f = fields(library.WrappedFormat(pcm(2, 44100), cbr44).get());
    EXPECT_EQ(WaveFormatSize(library.WrappedFormat(pcm(2, 44100), cbr44).get()), 30);
    EXPECT_EQ(f.tag, 0x55);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.rate, 44100u);
    EXPECT_EQ(f.avg, 16000u);
    EXPECT_EQ(f.align, 1);
    EXPECT_EQ(f.bits, 0);
    EXPECT_EQ(f.cbSize, 12);
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.flags, 2u);
    EXPECT_EQ(f.blockSize, 417);
    EXPECT_EQ(f.framesPerBlock, 1);
    EXPECT_EQ(f.codecDelay, 0);

    // A VBR stream is flagged 0; a 22.05 kHz stream has 576-sample frames.
    BE_STREAM_INFO vbr22{22050, 22050, 1, 64, MPEG2, 576, -1};
    // Here the block size is 576 × 8000 / 22050 = 208.98, truncated to 208, and the average rate
    // is 64000 / 8 = 8000.
    library.Bitrate = 64;
    f = fields(library.WrappedFormat(pcm(1, 22050), vbr22).get());
    EXPECT_EQ(f.flags, 0u);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.avg, 8000u);
    EXPECT_EQ(f.blockSize, 576 * 8000 / 22050);

    // The header states what is written: the output rate, and the bit rate the encoder really uses.
    BE_STREAM_INFO resampled{44100, 22050, 2, 160, MPEG2, 576, 0};
    // Bitrate asks for 320, but the stream info reports 160 at a 22050 output rate. The header
    // follows the stream info: 160000 / 8 = 20000 bytes/s at 22050.
    library.Bitrate = 320;
    f = fields(library.WrappedFormat(pcm(2, 44100), resampled).get());
    EXPECT_EQ(f.rate, 22050u);
    EXPECT_EQ(f.avg, 20000u);

    classic::TMMMP3Encoder plain;
    plain.Bitrate = classic::TMMBitrates::br128;
    // With the same CBR stream info, the classic variant gives the same rate and block size, but
    // writes a codec delay of 1393 where the library variant writes 0.
    f = fields(plain.WrappedFormat(pcm(2, 44100), cbr44).get());
    EXPECT_EQ(f.avg, 16000u);
    EXPECT_EQ(f.blockSize, 417);
    EXPECT_EQ(f.flags, 2u);
    EXPECT_EQ(f.codecDelay, 1393);
    plain.Bitrate = classic::TMMBitrates::br320;
    // The classic variant takes its rate from the PCM input (32000), not from the stream info
    // (44100). Its average rate comes from its own Bitrate: 320000 / 8 = 40000, and 1152 × 40000 /
    // 32000 = 1440.
    f = fields(plain.WrappedFormat(pcm(2, 32000), cbr44).get());
    EXPECT_EQ(f.avg, 40000u);
    EXPECT_EQ(f.blockSize, 1440);
}

} // namespace
