/*
 * Decodes IEEE float samples of 32 or 64 bits into 16-bit PCM for the codec framework. isFloat
 * gates Supports, Suggest and Describe. Open does not check the format again: it builds a
 * FloatStream from the sample width alone. The stream keeps no state between calls, since each
 * sample converts on its own, so Reset has nothing to clear.
 */
#include "files/codecs/FloatDriver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/codecs/CodecFormats.h"
#include "files/codecs/CodecService.h"
#include "files/codecs/SampleIO.h"

namespace {

constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

bool isFloat(const WAVEFORMATEX& f) {
    // The block size must equal the bytes of one sample times the channel count, so 32-bit stereo
    // needs an nBlockAlign of 8.
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && (f.wBitsPerSample == 32 || f.wBitsPerSample == 64) &&
           f.nChannels >= 1 && f.nChannels <= 8 && f.nBlockAlign == f.wBitsPerSample / 8 * f.nChannels &&
           f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= 1000000;
}

int16_t toSample(double v) {
    // NaN has no defined rounding, so it is taken as silence.
    if (std::isnan(v)) return 0;
    // Scaling by 32768 puts 0.5 at 16384. The clamp to plus or minus 40000 keeps llrint in range
    // for huge or infinite values, and Saturate16 then narrows the result to 16 bits.
    return Saturate16(std::llrint(std::clamp(v * 32768.0, -40000.0, 40000.0)));
}

class FloatStream : public CodecStream {
public:
    explicit FloatStream(int bytes) : bytes_(bytes) {}
    uint32_t DestinationBytes(uint32_t sourceBytes) const override {
        // Counts whole input samples only. For example, 10 bytes of 32-bit float are 2 samples,
        // giving 4 output bytes.
        return sourceBytes / static_cast<uint32_t>(bytes_) * 2;
    }
    uint32_t SourceBytes(uint32_t destinationBytes) const override {
        return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{destinationBytes} / 2 * bytes_, UINT32_MAX));
    }
    bool Convert(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination, uint32_t destinationBytes,
                 bool, uint32_t& used, uint32_t& produced) override {
        // n is bounded by both buffers. A short destination, or a trailing partial sample, leaves
        // source bytes unconsumed, and used reports this to the caller.
        const uint32_t n = std::min(sourceBytes / static_cast<uint32_t>(bytes_), destinationBytes / 2);
        for (uint32_t i = 0; i < n; ++i) {
            double v;
            if (bytes_ == 4) {
                float f;
                // memcpy reads the sample whatever the alignment of source.
                std::memcpy(&f, source + size_t{i} * 4, 4);
                v = f;
            } else {
                std::memcpy(&v, source + size_t{i} * 8, 8);
            }
            StoreS16(destination + size_t{i} * 2, toSample(v));
        }
        used = n * static_cast<uint32_t>(bytes_);
        produced = n * 2;
        return true;
    }
    void Reset() override {}

private:
    int bytes_;
};

} // namespace

std::vector<CodecTagInfo> FloatDriver::Tags() const {
    return {{WAVE_FORMAT_IEEE_FLOAT, "IEEE Float", sizeof(WAVEFORMATEX), ACMDRIVERDETAILS_SUPPORTF_CODEC}};
}

bool FloatDriver::Supports(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) const {
    return isFloat(source) && IsDecodedPcm(source, destination);
}

bool FloatDriver::Suggest(const WAVEFORMATEX& source, WAVEFORMATEX& d, uint32_t bytes, uint32_t flags) const {
    return isFloat(source) && SuggestDecodedPcm(source, d, bytes, flags);
}

std::unique_ptr<CodecStream> FloatDriver::Open(const WAVEFORMATEX& source, const WAVEFORMATEX&, bool) const {
    return std::make_unique<FloatStream>(source.wBitsPerSample / 8);
}

std::string FloatDriver::Describe(const WAVEFORMATEX& format) const {
    return isFloat(format) ? DescribeCodecFormat(format) : std::string();
}
