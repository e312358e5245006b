/*
 * Turns the classic encoder's settings into the plain MP3 form of the configuration record and
 * describes its output as an MPEG layer 3 format derived from the chosen bit rate alone.
 */
#include "files/encoder/ClassicMP3Encoder.h"

#include <cmath>
#include <cstring>

namespace classic {

uint16_t BitrateKbps(TMMBitrates value) {
    static constexpr uint16_t kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    return kbps[static_cast<int>(value)];
}

BE_CONFIG TMMMP3Encoder::BuildConfig(const WAVEFORMATEX& input) const {
    BE_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_MP3;
    BE_CONFIG_MP3_FORM& c = config.format.mp3;
    c.dwSampleRate = input.nSamplesPerSec;
    // One input channel always gives mono; with two, dual channel only when chosen, so cmMono with
    // stereo input is encoded as stereo.
    if (input.nChannels == 1)
        c.byMode = BE_MP3_MODE_MONO;
    else
        c.byMode =
            ChannelMode == TMMChannelMode::cmDualChannel ? BE_MP3_MODE_DUALCHANNEL : BE_MP3_MODE_STEREO;
    c.wBitrate = BitrateKbps(Bitrate);
    c.bPrivate = Privat ? BE_TRUE : 0;
    c.bCRC = CRC ? BE_TRUE : 0;
    c.bCopyright = Copyright ? BE_TRUE : 0;
    c.bOriginal = Original ? BE_TRUE : 0;
    return config;
}

WaveFormatPtr TMMMP3Encoder::WrappedFormat(const WAVEFORMATEX& input, const BE_STREAM_INFO&) const {
    const double rate = input.nSamplesPerSec;
    // At 128 kbit/s and 44.1 kHz a frame is 417.96 bytes (stored truncated as 417); the average,
    // 44100/1152 × 417.96, is 16000 bytes/s, which is always kbit/s × 125.
    const double frameSize = 144.0 * BitrateKbps(Bitrate) * 1000.0 / rate;
    const auto avg = static_cast<uint32_t>(std::lround(rate / 1152.0 * frameSize));
    return MpegLayer3Format(input.nChannels, input.nSamplesPerSec, avg, 2, static_cast<uint16_t>(frameSize),
                            1393);
}

std::string TMMMP3Encoder::LoadFailedText() {
    return "Unable to load Blade Encoder DLL\n\r"
           "You can download the BladeEncoder at:\n\r"
           "https://lame.sourceforge.io";
}

void TMMMP3Encoder::LoadFailed() const {
    throw EMMEncoderError(LoadFailedText());
}

} // namespace classic
