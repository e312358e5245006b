#include "app/jobs/OfflinePcm16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/riff/FormatNames.h"

namespace {

// A sample as a signed value of 32 bits (8-bit PCM is stored offset by 128; 64 bits keep their top).
int64_t loadWide(const uint8_t* p, int bits) {
    switch (bits) {
    case 8:
        return (int64_t{p[0]} - 128) << 24;
    case 24:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24));
    case 32:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t{p[3]}
                                                                                               << 24);
    default: // 64
        return static_cast<int32_t>(static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16) | uint32_t{p[7]}
                                                                                               << 24);
    }
}

} // namespace

int TMMPcmTo16::DitheredFrom() const {
    return inBits_ > 16 ? inBits_ : 0;
}

void TMMPcmTo16::InputFormatChanged(const WAVEFORMATEX* format) {
    input_ = CopyWaveFormat(format);
    inBits_ = 0;
    if (format && format->wFormatTag == WAVE_FORMAT_PCM && format->nChannels > 0 &&
        (format->wBitsPerSample == 8 || format->wBitsPerSample == 24 || format->wBitsPerSample == 32 ||
         format->wBitsPerSample == 64) &&
        format->nBlockAlign == format->wBitsPerSample / 8 * format->nChannels) {
        inBits_ = format->wBitsPerSample;
        const WAVEFORMATEX out = PcmBuildFormat(16, format->nChannels, format->nSamplesPerSec);
        SetPWaveFormat(&out);
        return;
    }
    SetPWaveFormat(format);
}

void TMMPcmTo16::Started() {
    random_ = 1;
    TMMDSPComponent::Started();
}

// One TPDF value in 1/2^16 of a 16-bit step: the sum of two uniform values of one step each,
// centred on 0.
int32_t TMMPcmTo16::ditherStep() {
    auto next = [this] {
        random_ = random_ * 1664525u + 1013904223u;
        return static_cast<int32_t>(random_ >> 16);
    };
    return next() - next();
}

void TMMPcmTo16::BufferReady(PWaveHdr lpWaveHdr) {
    if (inBits_ == 0) {
        TMMDSPComponent::BufferReady(lpWaveHdr);
        return;
    }
    const int inBytes = inBits_ / 8;
    const uint32_t samples = lpWaveHdr->dwBytesRecorded / static_cast<uint32_t>(inBytes);
    out_.resize(size_t{samples} * 2);
    for (uint32_t i = 0; i < samples; ++i) {
        const int64_t wide = loadWide(lpWaveHdr->lpData + size_t{i} * inBytes, inBits_);
        int64_t v;
        if (inBits_ == 8) {
            v = wide >> 16;
        } else {
            // Rounded after the dither is added: the 16 bits below the step decide with the noise.
            v = (wide + ditherStep() + 0x8000) >> 16;
            v = std::clamp<int64_t>(v, -32768, 32767);
        }
        const auto s = static_cast<int16_t>(v);
        std::memcpy(out_.data() + size_t{i} * 2, &s, 2);
    }
    TMMAudioBuffer piece = *lpWaveHdr;
    piece.lpData = out_.data();
    piece.dwBufferLength = piece.dwBytesRecorded = samples * 2;
    TMMDSPComponent::BufferReady(&piece);
}

std::string EqualizerFormatRefusal(const WAVEFORMATEX* format) {
    if (!format) return {};
    if (format->nChannels > 2) return FormatDescription(format) + ": the equalizer takes 1 or 2 channels";
    if (format->nSamplesPerSec < 4000 || format->nSamplesPerSec > 100000)
        return FormatDescription(format) + ": the equalizer takes rates from 4000 to 100000 Hz";
    return {};
}
