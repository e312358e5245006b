/*
 * Fills in the encoder variant's side of the shared base. BuildConfig turns the public settings
 * into the LHV1 form of the library's configuration record, using small helpers that map each enum
 * onto the library's constants. WrappedFormat derives the MPEG Layer-3 header of a WAV-wrapped
 * file from the stream information the library reports after initialising. LoadFailed raises an
 * error naming the library file when it cannot be loaded.
 */
#include "files/encoder/MMMP3Encoder.h"

#include <cstring>

namespace {

// Maps each preset one to one onto the library's preset constant; a value outside the enum falls
// out of the switch and gives no preset.
int32_t presetValue(TMMPreset preset) {
    switch (preset) {
    case TMMPreset::prNoPreset:
        return LQP_NOPRESET;
    case TMMPreset::prNormalQuality:
        return LQP_NORMAL_QUALITY;
    case TMMPreset::prLowQuality:
        return LQP_LOW_QUALITY;
    case TMMPreset::prHighQuality:
        return LQP_HIGH_QUALITY;
    case TMMPreset::prVoiceQuality:
        return LQP_VOICE_QUALITY;
    case TMMPreset::prR3Mix:
        return LQP_R3MIX;
    case TMMPreset::prVeryHighQuality:
        return LQP_VERYHIGH_QUALITY;
    case TMMPreset::prStandard:
        return LQP_STANDARD;
    case TMMPreset::prFastStandard:
        return LQP_FAST_STANDARD;
    case TMMPreset::prExtreme:
        return LQP_EXTREME;
    case TMMPreset::prFastExtreme:
        return LQP_FAST_EXTREME;
    case TMMPreset::prInsane:
        return LQP_INSANE;
    case TMMPreset::prABR:
        return LQP_ABR;
    case TMMPreset::prCBR:
        return LQP_CBR;
    case TMMPreset::prPhone:
        return LQP_PHONE;
    case TMMPreset::prSW:
        return LQP_SW;
    case TMMPreset::prAM:
        return LQP_AM;
    case TMMPreset::prFM:
        return LQP_FM;
    case TMMPreset::prVoice:
        return LQP_VOICE;
    case TMMPreset::prRadio:
        return LQP_RADIO;
    case TMMPreset::prTape:
        return LQP_TAPE;
    case TMMPreset::prHifi:
        return LQP_HIFI;
    case TMMPreset::prCD:
        return LQP_CD;
    case TMMPreset::prStudio:
        return LQP_STUDIO;
    }
    return LQP_NOPRESET;
}

// In auto mode the bit rate picks the mode: the default 160 kbit/s gives plain stereo, while 128
// or less gives joint stereo.
int32_t modeValue(TMMChannelMode mode, uint32_t bitrate) {
    switch (mode) {
    case TMMChannelMode::cmAuto:
        return bitrate > 128 ? BE_MP3_MODE_STEREO : BE_MP3_MODE_JSTEREO;
    case TMMChannelMode::cmStereo:
        return BE_MP3_MODE_STEREO;
    case TMMChannelMode::cmJointStereo:
        return BE_MP3_MODE_JSTEREO;
    case TMMChannelMode::cmDualChannel:
        return BE_MP3_MODE_DUALCHANNEL;
    // Only a 1-channel input is encoded as mono; a stereo input asked for mono stays stereo.
    case TMMChannelMode::cmMono:
        return BE_MP3_MODE_STEREO;
    }
    return BE_MP3_MODE_STEREO;
}

uint32_t mpegVersionValue(TMMMpegVersion version) {
    switch (version) {
    case TMMMpegVersion::v1:
        return MPEG1;
    case TMMMpegVersion::v2:
        return MPEG2;
    case TMMMpegVersion::v25:
        return MPEG25;
    }
    return MPEG1;
}

// Relies on the enum order: vbrNone (0) becomes -1, vbrDefault 0, and vbrABR (5) becomes 4.
int32_t vbrMethodValue(TMMVBRMethod method) {
    return static_cast<int32_t>(method) - 1; // vbrNone -1 ... vbrABR 4
}

int32_t flag(bool value) {
    return value ? BE_TRUE : 0;
}

} // namespace

BE_CONFIG TMMMP3Encoder::BuildConfig(const WAVEFORMATEX& input) const {
    BE_CONFIG config;
    // Zeroing first leaves every field not set below at 0.
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_LAME;
    BE_CONFIG_LHV1_FORM& c = config.format.LHV1;
    c.dwStructVersion = 1;
    c.dwStructSize = sizeof(BE_CONFIG);
    c.dwSampleRate = input.nSamplesPerSec;
    c.dwReSampleRate = SampleRate;
    // A one-channel input is always configured as mono, whatever ChannelMode says.
    c.nMode = input.nChannels == 1 ? BE_MP3_MODE_MONO : modeValue(ChannelMode, Bitrate);
    c.dwBitrate = Bitrate;
    c.dwMaxBitrate = BitrateMax;
    c.nPreset = presetValue(Preset);
    c.dwMpegVersion = mpegVersionValue(MpegVersion);
    c.dwPsyModel = 0;
    c.dwEmphasis = 0;
    c.bPrivate = flag(Privat);
    c.bCRC = flag(CRC);
    c.bCopyright = flag(Copyright);
    c.bOriginal = flag(Original);
    c.bWriteVBRHeader = flag(WriteVBRHeader);
    c.bEnableVBR = flag(VBREnabled);
    c.nVBRQuality = VBRQuality;
    // The average bit rate takes Bitrate only for the ABR preset or the ABR method, and is 0
    // otherwise.
    c.dwVbrAbr_bps = Preset == TMMPreset::prABR || VBRMethod == TMMVBRMethod::vbrABR ? Bitrate : 0;
    c.nVbrMethod = vbrMethodValue(VBRMethod);
    c.bNoRes = flag(NoBitRes);
    c.bStrictIso = flag(StrictISO);
    c.nQuality = Quality;
    return config;
}

WaveFormatPtr TMMMP3Encoder::WrappedFormat(const WAVEFORMATEX& input, const BE_STREAM_INFO& stream) const {
    // The header describes the stream written: the encoder's output rate, and for a constant bit
    // rate the rate it really uses (it moves a rate the MPEG version cannot carry).
    const bool vbr = stream.bVBR != 0;
    const uint32_t rate = stream.dwOutSampleRate ? stream.dwOutSampleRate : input.nSamplesPerSec;
    // With VBR, or when the library reports no bit rate, the configured Bitrate is used for the
    // average.
    const uint32_t kbps = vbr || stream.dwBitrate == 0 ? Bitrate : stream.dwBitrate;
    const uint32_t avg = kbps * 1000 / 8;
    // Samples per frame are 1152 at 32 kHz and above and 576 below. For example, 44100 Hz at a
    // constant 128 kbit/s gives avg 16000 bytes/s and a block of 1152 × 16000 / 44100 = 417 bytes
    // after truncation; the product is taken in 64 bits.
    const uint32_t frame = rate >= 32000 ? 1152 : 576;
    const auto blockSize = static_cast<uint16_t>(uint64_t{frame} * avg / rate);
    return MpegLayer3Format(input.nChannels, rate, avg, vbr ? 0 : 2, blockSize, 0);
}

std::string TMMMP3Encoder::LoadFailedText(const std::string& libraryName) {
    return "Unable to load Lame Encoder library (" + libraryName + ")";
}

void TMMMP3Encoder::LoadFailed() const {
    throw EMMEncoderError(LoadFailedText(BladeEncoderLibrary::Instance().LibraryName()));
}
