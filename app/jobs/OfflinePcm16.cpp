/*
 * Converts 8, 24, 32 and 64-bit integer PCM streams to 16-bit PCM inside the DSP chain.
 * InputFormatChanged decides whether the input qualifies and announces the 16-bit format.
 * BufferReady converts each buffer into a reused member buffer and passes that on. ReducePcmTo16
 * does the per-sample work and carries the dither generator's state from buffer to buffer.
 */
#include "app/jobs/OfflinePcm16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "files/riff/FormatNames.h"

namespace {

// A sample as a signed value of 32 bits (8-bit PCM is stored offset by 128; 64 bits keep their top).
int64_t loadWide(const uint8_t* p, int bits) {
    const auto u = [p](int i) { return uint32_t{p[i]}; };
    // Every width lands where a 16-bit step is 2^16. 8-bit 255 gives 127·2^24, 24-bit bytes fill
    // the top three bytes, and 64-bit keeps only its upper four bytes.
    switch (bits) {
    case 8:
        return (int64_t{p[0]} - 128) * (int64_t{1} << 24);
    case 24:
        return static_cast<int32_t>(u(0) << 8 | u(1) << 16 | u(2) << 24);
    case 32:
        return static_cast<int32_t>(u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24);
    default: // 64
        return static_cast<int32_t>(u(4) | u(5) << 8 | u(6) << 16 | u(7) << 24);
    }
}

} // namespace

int TMMPcmTo16::DitheredFrom() const {
    return inBits_ > 16 ? inBits_ : 0;
}

void TMMPcmTo16::InputFormatChanged(const WAVEFORMATEX* format) {
    input_ = CopyWaveFormat(format);
    inBits_ = 0;
    // The samples must be packed: nBlockAlign has to equal bytes per sample times channels, e.g. 6
    // for 24-bit stereo.
    if (format && format->wFormatTag == WAVE_FORMAT_PCM && format->nChannels > 0 &&
        (format->wBitsPerSample == 8 || format->wBitsPerSample == 24 || format->wBitsPerSample == 32 ||
         format->wBitsPerSample == 64) &&
        format->nBlockAlign == format->wBitsPerSample / 8 * format->nChannels) {
        inBits_ = format->wBitsPerSample;
        const WAVEFORMATEX out = PcmBuildFormat(16, format->nChannels, format->nSamplesPerSec);
        SetPWaveFormat(&out);
        return;
    }
    // Anything else, including 16-bit PCM and a null format, leaves inBits_ at 0, so BufferReady
    // passes buffers untouched.
    SetPWaveFormat(format);
}

void TMMPcmTo16::Started() {
    // Reseeding for each stream makes the dither, and so the output, the same on every run.
    random_ = 1;
    TMMDSPComponent::Started();
}

void TMMPcmTo16::BufferReady(PWaveHdr lpWaveHdr) {
    if (inBits_ == 0) {
        TMMDSPComponent::BufferReady(lpWaveHdr);
        return;
    }
    // Counts samples over all channels; a trailing part sample is dropped.
    const size_t samples = lpWaveHdr->dwBytesRecorded / static_cast<uint32_t>(inBits_ / 8);
    out_.resize(samples * 2);
    ReducePcmTo16(lpWaveHdr->lpData, inBits_, samples, reinterpret_cast<int16_t*>(out_.data()), random_);
    // The forwarded header keeps the input's other fields but points at out_, which the next
    // buffer overwrites.
    TMMAudioBuffer piece = *lpWaveHdr;
    piece.lpData = out_.data();
    piece.dwBufferLength = piece.dwBytesRecorded = static_cast<uint32_t>(samples * 2);
    TMMDSPComponent::BufferReady(&piece);
}

void ReducePcmTo16(const uint8_t* in, int bits, size_t samples, int16_t* out, uint32_t& random) {
    // One TPDF value in 1/2^16 of a 16-bit step: the difference of two uniform values of one step.
    auto uniform = [&random] {
        random = random * 1664525u + 1013904223u;
        // The upper 16 bits give 0..65535, one 16-bit step in units of 2^-16. The difference of
        // two such values spans -65535..65535 with a triangular distribution.
        return static_cast<int32_t>(random >> 16);
    };
    const int inBytes = bits / 8;
    for (size_t i = 0; i < samples; ++i) {
        const int64_t wide = loadWide(in + i * inBytes, bits);
        int64_t v;
        if (bits == 8) {
            // 8-bit input widens exactly, with no dither; e.g. 255 becomes 32512.
            v = wide >> 16;
        } else {
            // Rounded after the dither is added: the 16 bits below the step decide with the noise.
            const int32_t dither = uniform() - uniform();
            // Adding 0x8000 before the arithmetic shift rounds to nearest: 1.5 steps (0x18000)
            // with zero dither gives 2. The clamp catches dither that pushes a full-scale sample
            // past the 16-bit range.
            v = std::clamp<int64_t>((wide + dither + 0x8000) >> 16, -32768, 32767);
        }
        const auto s = static_cast<int16_t>(v);
        std::memcpy(out + i, &s, 2);
    }
}

std::string EqualizerFormatRefusal(const WAVEFORMATEX* format) {
    if (!format) return {};
    // The channel count is checked before the rate, so a format failing both reports only the
    // channels.
    if (format->nChannels > 2) return FormatDescription(format) + ": the equalizer takes 1 or 2 channels";
    if (format->nSamplesPerSec < 4000 || format->nSamplesPerSec > 100000)
        return FormatDescription(format) + ": the equalizer takes rates from 4000 to 100000 Hz";
    return {};
}
