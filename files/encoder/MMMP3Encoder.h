#pragma once
// The MP3 encoder of the recording and refresh chains: encodes the 16-bit PCM reaching it with
// the full set of encoder settings (bit rates, VBR, presets, MPEG version, output rate), writes
// the result to a file when it has a file name, and always hands the encoded bytes downstream.
// At close the Info/VBR frame is finished over the first frame of the file while the encoder
// still holds the stream, so players know the exact length.

#include "files/encoder/MMCustomMP3Encoder.h"

enum class TMMMpegVersion { v1, v2, v25 };
enum class TMMChannelMode { cmAuto, cmStereo, cmJointStereo, cmDualChannel, cmMono };
enum class TMMPreset {
    prNoPreset,
    prNormalQuality,
    prLowQuality,
    prHighQuality,
    prVoiceQuality,
    prR3Mix,
    prVeryHighQuality,
    prStandard,
    prFastStandard,
    prExtreme,
    prFastExtreme,
    prInsane,
    prABR,
    prCBR,
    prPhone,
    prSW,
    prAM,
    prFM,
    prVoice,
    prRadio,
    prTape,
    prHifi,
    prCD,
    prStudio
};
enum class TMMVBRMethod { vbrNone, vbrDefault, vbrOld, vbrNew, vbrMTRH, vbrABR };
// Encoder quality, 0 (best, slowest) to 9.
using TMMQuality = uint16_t;

class TMMMP3Encoder : public TMMCustomMP3Encoder {
public:
    static constexpr const char* ClassName = "TMMMP3Encoder";

    TMMMP3Encoder() = default;
    ~TMMMP3Encoder() override { CloseBeforeDestruction(); }

    TMMMpegVersion MpegVersion = TMMMpegVersion::v1;
    TMMChannelMode ChannelMode = TMMChannelMode::cmAuto;
    uint32_t Bitrate = 160;    // kbit/s
    uint32_t BitrateMax = 320; // kbit/s
    uint32_t SampleRate = 0;   // output rate; 0 = the input's
    TMMQuality Quality = 2;
    bool StrictISO = false;
    bool NoBitRes = false;
    TMMPreset Preset = TMMPreset::prNoPreset;
    bool VBREnabled = false;
    bool WriteVBRHeader = true;
    int VBRQuality = 5;
    TMMVBRMethod VBRMethod = TMMVBRMethod::vbrDefault;

    BE_CONFIG BuildConfig(const WAVEFORMATEX& input) const override;
    WaveFormatPtr WrappedFormat(const WAVEFORMATEX& input, const BE_STREAM_INFO& stream) const override;

    // The load failure text naming the library file.
    static std::string LoadFailedText(const std::string& libraryName);

protected:
    [[noreturn]] void LoadFailed() const override;
    bool AcceptsRate(uint32_t) const override { return true; }
    bool NeedsFileName() const override { return false; }
    bool PassesPcmDownstream() const override { return false; }
    bool FinishesInfoTag() const override { return true; }
};
