#pragma once
// The MP3 encoder of the file tools and the batch window: a fixed set of constant bit rates at
// 32, 44.1 or 48 kHz, the plain configuration record, and a file it must have. It passes the PCM
// it receives downstream unchanged, so meters can follow the encoding.
//
// It shares its class name with the library variant; the namespace tells them apart.

#include "files/encoder/MMCustomMP3Encoder.h"

namespace classic {

enum class TMMChannelMode { cmStereo, cmDualChannel, cmMono };
enum class TMMBitrates {
    br32,
    br40,
    br48,
    br56,
    br64,
    br80,
    br96,
    br112,
    br128,
    br160,
    br192,
    br224,
    br256,
    br320
};

// kbit/s of a bit-rate choice.
uint16_t BitrateKbps(TMMBitrates value);

class TMMMP3Encoder : public TMMCustomMP3Encoder {
public:
    static constexpr const char* ClassName = "TMMMP3Encoder";

    TMMMP3Encoder() = default;
    ~TMMMP3Encoder() override { CloseBeforeDestruction(); }

    TMMChannelMode ChannelMode = TMMChannelMode::cmStereo;
    TMMBitrates Bitrate = TMMBitrates::br128;

    BE_CONFIG BuildConfig(const WAVEFORMATEX& input) const override;
    WaveFormatPtr WrappedFormat(const WAVEFORMATEX& input, const BE_STREAM_INFO& stream) const override;

    // The three-line load failure text (lines joined by LF CR).
    static std::string LoadFailedText();

protected:
    [[noreturn]] void LoadFailed() const override;
    bool AcceptsRate(uint32_t rate) const override { return rate == 32000 || rate == 44100 || rate == 48000; }
    bool NeedsFileName() const override { return true; }
    bool PassesPcmDownstream() const override { return true; }
    bool FinishesInfoTag() const override { return false; }
};

} // namespace classic
