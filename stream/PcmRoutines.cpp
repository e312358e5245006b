/*
 * Applies gain, mixing, bit-depth conversion, peak and min/max searches, and a frame-copying
 * resampler to blocks of 8-bit unsigned or 16-bit signed PCM. Each block routine checks the format
 * and then picks a template instantiation: int32_t arithmetic when the gains are small enough that
 * no product overflows, int64_t otherwise. The stand-alone sample functions report saturation
 * through PcmClipped, while the block routines return whether anything clipped and leave that flag
 * alone.
 */
#include "stream/PcmRoutines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Relaxed stores suffice because the flag is only a sticky marker and orders no other data.
std::atomic<bool> PcmClipped{false};

int32_t PcmClip8(int32_t v) {
    if (v > 127) {
        PcmClipped.store(true, std::memory_order_relaxed);
        return 127;
    }
    if (v < -128) {
        PcmClipped.store(true, std::memory_order_relaxed);
        return -128;
    }
    return v;
}

int32_t PcmClip16(int32_t v) {
    if (v > 32767) {
        PcmClipped.store(true, std::memory_order_relaxed);
        return 32767;
    }
    if (v < -32768) {
        PcmClipped.store(true, std::memory_order_relaxed);
        return -32768;
    }
    return v;
}

int32_t PcmScaleSample8(int32_t storedByte, int32_t gain) {
    // The stored byte is centred on 0 before scaling and moved back after: byte 200 at gain 8192
    // (half) gives (72 * 8192) >> 14 = 36, returned as 164.
    const int64_t v = (static_cast<int64_t>(storedByte - 128) * gain) >> 14;
    // Clamping to 32 bits before narrowing keeps a huge gain from wrapping, so PcmClip8 still sees
    // the sign and saturates.
    return PcmClip8(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))) + 128;
}

int32_t PcmScaleSample16(int32_t sample, int32_t gain) {
    const int64_t v = (static_cast<int64_t>(sample) * gain) >> 14;
    return PcmClip16(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

namespace {

// Gains up to 2^16 keep |sample * gain| inside 32 bits, which lets the loops vectorise.
constexpr int32_t FastGainLimit = 65536;

// Blocks of this many samples with a repeating per-sample gain pattern let the loops vectorise.
constexpr int32_t Lane = 32;

// The gain table is gl everywhere for mono and alternates gl, gr for stereo; since Lane is even,
// each block starts on a left sample, so gains[j] matches the channel of s[i + j]. Clipping is
// gathered with OR instead of an early exit, keeping the inner loop free of branches.
template <typename Wide> bool scale16(int16_t* s, int32_t frames, int channels, int32_t gl, int32_t gr) {
    // n counts samples, not frames.
    const int32_t n = frames * channels;
    int32_t gains[Lane];
    for (int j = 0; j < Lane; ++j)
        gains[j] = (channels == 2 && (j & 1)) ? gr : gl;
    Wide over = 0;
    int32_t i = 0;
    for (; i + Lane <= n; i += Lane)
        for (int j = 0; j < Lane; ++j) {
            Wide v = (static_cast<Wide>(s[i + j]) * gains[j]) >> 14;
            over |= (v > 32767) | (v < -32768);
            s[i + j] = static_cast<int16_t>(std::clamp<Wide>(v, -32768, 32767));
        }
    // The tail restarts j at 0; i is a multiple of Lane here, so j's parity still gives the
    // channel, and fewer than Lane samples remain, so gains[j] stays in bounds.
    for (int j = 0; i < n; ++i, ++j) {
        Wide v = (static_cast<Wide>(s[i]) * gains[j]) >> 14;
        over |= (v > 32767) | (v < -32768);
        s[i] = static_cast<int16_t>(std::clamp<Wide>(v, -32768, 32767));
    }
    return over != 0;
}

// Unlike scale16, the gain is picked per sample from the parity of i, with no blocks.
template <typename Wide> bool scale8(uint8_t* s, int32_t frames, int channels, int32_t gl, int32_t gr) {
    Wide over = 0;
    const int32_t n = frames * channels;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t g = (channels == 2 && (i & 1)) ? gr : gl;
        // Stored 0 at gain 32768 (double): (-128 * 32768) >> 14 = -256, clamped to -128, stored as
        // 0 and reported as clipped.
        Wide v = (static_cast<Wide>(static_cast<int32_t>(s[i]) - 128) * g) >> 14;
        over |= (v > 127) | (v < -128);
        s[i] = static_cast<uint8_t>(std::clamp<Wide>(v, -128, 127) + 128);
    }
    return over != 0;
}

// For each block of up to Lane samples, sums every source into 32-bit sums, copies the raw sums to
// the accumulator when one is given, then scales unless unity and saturates into output.
template <typename Wide>
bool mix16(int32_t samples, const int16_t* const* sources, int count, bool unity, int32_t gl, int32_t gr,
           int32_t* accumulator, int16_t* output) {
    Wide over = 0;
    for (int32_t i = 0; i < samples; i += Lane) {
        // The last block may be short; m bounds every inner loop, so nothing past `samples` is
        // read or written.
        const int32_t m = std::min(Lane, samples - i);
        int32_t sum[Lane] = {};
        for (int k = count - 1; k >= 0; --k)
            for (int j = 0; j < m; ++j)
                sum[j] += sources[k][i + j];
        if (accumulator) std::memcpy(accumulator + i, sum, static_cast<size_t>(m) * 4);
        for (int j = 0; j < m; ++j) {
            // i is a multiple of Lane (even), so j's parity is the channel.
            Wide v = sum[j];
            if (!unity) v = (v * ((j & 1) ? gr : gl)) >> 14;
            over |= (v > 32767) | (v < -32768);
            output[i + j] = static_cast<int16_t>(std::clamp<Wide>(v, -32768, 32767));
        }
    }
    return over != 0;
}

} // namespace

bool PcmScaleVolume(const WAVEFORMATEX* f, uint8_t* data, int32_t bytes, int32_t leftGain,
                    int32_t rightGain) {
    // Returns false with data untouched for null or non-PCM formats, more than two channels,
    // widths other than 8 and 16, and when every gain in use is unity.
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || !data || bytes <= 0) return false;
    const int channels = f->nChannels;
    if (channels != 1 && channels != 2) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    // Mono ignores rightGain, so only leftGain decides whether there is work.
    if (leftGain == UnityGain && (channels == 1 || rightGain == UnityGain)) return false;
    const bool fast = std::abs(leftGain) <= FastGainLimit && std::abs(rightGain) <= FastGainLimit;
    if (f->wBitsPerSample == 16) {
        // A trailing partial frame is left unscaled: 7 bytes of 16-bit stereo make 1 frame, and
        // the last 3 bytes stay as they are.
        const int32_t frames = bytes / (2 * channels);
        auto* s = reinterpret_cast<int16_t*>(data);
        return fast ? scale16<int32_t>(s, frames, channels, leftGain, rightGain)
                    : scale16<int64_t>(s, frames, channels, leftGain, rightGain);
    }
    const int32_t frames = bytes / channels;
    return fast ? scale8<int32_t>(data, frames, channels, leftGain, rightGain)
                : scale8<int64_t>(data, frames, channels, leftGain, rightGain);
}

bool PcmMixStereo16(int32_t bytes, const int16_t* const* sources, int count, int32_t leftGain,
                    int32_t rightGain, int32_t* accumulator, int16_t* output) {
    // bytes is rounded down to whole stereo frames: 10 bytes give 2 frames, that is 4 samples.
    const int32_t samples = (bytes / 4) * 2;
    if (samples <= 0) return false;
    // Without sources, output and accumulator are set to silence and nothing is reported as
    // clipped.
    if (count <= 0 || !sources) {
        std::memset(output, 0, static_cast<size_t>(samples) * 2);
        if (accumulator) std::memset(accumulator, 0, static_cast<size_t>(samples) * 4);
        return false;
    }
    const bool unity = leftGain == UnityGain && rightGain == UnityGain;
    // 32-bit products suffice while count * 32768 * |gain| stays below 2^31.
    const int64_t worst =
        static_cast<int64_t>(count) * 32768 * std::max(std::abs(leftGain), std::abs(rightGain));
    // Example: 4 sources at gain 16384 give 4 * 32768 * 16384 = 2^31, which is not below the
    // limit, so 64-bit products are used.
    return worst < (int64_t{1} << 31)
               ? mix16<int32_t>(samples, sources, count, unity, leftGain, rightGain, accumulator, output)
               : mix16<int64_t>(samples, sources, count, unity, leftGain, rightGain, accumulator, output);
}

int32_t PcmConvertBits(int sourceBits, uint8_t* output, int outputBits, int32_t bytes,
                       const uint8_t* source) {
    if (bytes <= 0) return 0;
    // Equal widths are copied with memmove, so overlapping or identical buffers are allowed.
    if (sourceBits == outputBits) {
        std::memmove(output, source, static_cast<size_t>(bytes));
        return bytes;
    }
    if (sourceBits == 16 && outputBits == 8) {
        const int32_t n = bytes / 2;
        for (int32_t i = 0; i < n; ++i) {
            int16_t s;
            std::memcpy(&s, source + 2 * i, 2);
            // Division truncates toward zero: -1 gives 0 + 128 = 128, -32768 gives 0 and 32767
            // gives 255.
            output[i] = static_cast<uint8_t>(s / 256 + 128);
        }
        // Returns half the input size; an odd trailing byte is dropped.
        return n;
    }
    if (sourceBits == 8 && outputBits == 16) {
        // Backwards, so the conversion may run in place when output == source.
        for (int32_t i = bytes - 1; i >= 0; --i) {
            // Byte b becomes (b - 128) * 256: 128 gives 0, 0 gives -32768 and 255 gives 32512.
            const int16_t s = static_cast<int16_t>(source[i] * 256 - 32768);
            std::memcpy(output + 2 * i, &s, 2);
        }
        return bytes * 2;
    }
    // Any other pair of widths writes nothing and returns 0.
    return 0;
}

namespace {

// bias is the silence value of the sample type (0 for 16-bit, 128 for 8-bit). Magnitudes are
// measured from it, while peak receives the stored value.
template <typename Sample, int Channels>
void findPeak(const Sample* s, int32_t frames, int32_t bias, int32_t peak[2]) {
    // First pass finds the largest magnitude (vectorises); the second finds its first position.
    for (int c = 0; c < Channels; ++c) {
        int32_t best = 0;
        for (int32_t i = 0; i < frames; ++i) {
            int32_t m = static_cast<int32_t>(s[i * Channels + c]) - bias;
            m = m < 0 ? -m : m;
            best = m > best ? m : best;
        }
        peak[c] = bias;
        // A channel with no sample away from silence keeps peak[c] at the bias and skips the
        // second pass.
        if (best == 0) continue;
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t v = static_cast<int32_t>(s[i * Channels + c]);
            if (std::abs(v - bias) == best) {
                peak[c] = v;
                break;
            }
        }
    }
}

} // namespace

void PcmFindPeak(const WAVEFORMATEX* f, const uint8_t* data, int32_t bytes, int32_t& left, int32_t& right) {
    const int32_t silence = SilenceValue(f);
    left = right = silence;
    // Invalid formats leave both results at silence.
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || !data || bytes <= 0) return;
    const int channels = f->nChannels;
    if (channels != 1 && channels != 2) return;
    int32_t peak[2] = {silence, silence};
    if (f->wBitsPerSample == 16) {
        auto* s = reinterpret_cast<const int16_t*>(data);
        const int32_t frames = bytes / (2 * channels);
        channels == 1 ? findPeak<int16_t, 1>(s, frames, 0, peak) : findPeak<int16_t, 2>(s, frames, 0, peak);
    } else if (f->wBitsPerSample == 8) {
        const int32_t frames = bytes / channels;
        channels == 1 ? findPeak<uint8_t, 1>(data, frames, 128, peak)
                      : findPeak<uint8_t, 2>(data, frames, 128, peak);
    } else {
        // Widths other than 8 and 16 also leave both results at silence.
        return;
    }
    left = peak[0];
    // Mono copies its one channel into both results.
    right = channels == 1 ? peak[0] : peak[1];
}

void PcmFindMinMax(const WAVEFORMATEX* f, const uint8_t* data, int32_t bytes, PcmMinMaxPair& left,
                   PcmMinMaxPair& right) {
    left = right = PcmMinMaxPair{};
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || !data || bytes <= 0) return;
    const int channels = f->nChannels;
    if (channels != 1 && channels != 2) return;
    const int width = f->wBitsPerSample / 8;
    if (width != 1 && width != 2) return;
    const int32_t frames = bytes / (width * channels);
    // Less than one whole frame of data leaves both pairs at zero.
    if (frames == 0) return;
    auto sample = [&](int32_t i, int c) -> int32_t {
        if (width == 1) return data[i * channels + c];
        int16_t s;
        std::memcpy(&s, data + 2 * (i * channels + c), 2);
        return s;
    };
    PcmMinMaxPair result[2];
    for (int c = 0; c < channels; ++c) {
        // Positions start at frame 0, and only strict comparisons move them, so ties keep the
        // earliest position.
        int32_t minV = sample(0, c), maxV = minV, minAt = 0, maxAt = 0;
        for (int32_t i = 1; i < frames; ++i) {
            const int32_t v = sample(i, c);
            if (v < minV) minV = v, minAt = i;
            if (v > maxV) maxV = v, maxAt = i;
        }
        // The pair is ordered by first occurrence: a min at frame 5 and a max at frame 2 give
        // {max, min}; a constant channel has both at frame 0 and gives {v, v}.
        result[c] = minAt <= maxAt ? PcmMinMaxPair{minV, maxV} : PcmMinMaxPair{maxV, minV};
    }
    left = result[0];
    right = channels == 1 ? result[0] : result[1];
}

// The position is 16.16 fixed point. Step 0x8000 (half) copies each input frame twice, and step
// 0x20000 (two) skips every other frame. The source advances only by whole frames carried out of
// fraction, and the remainder is written back so the next call continues from the same position.
int32_t PcmResampleCopy(const WAVEFORMATEX* f, const uint8_t* source, uint8_t* output, uint32_t step,
                        uint32_t& fraction, int32_t& outputBytesLeft, int32_t& inputBytesLeft) {
    if (!f || f->nBlockAlign == 0) return 0;
    const int32_t frame = f->nBlockAlign;
    int32_t written = 0;
    // Stops as soon as either side has less than a whole frame; the frame at source is copied
    // before the position moves.
    while (outputBytesLeft >= frame && inputBytesLeft >= frame) {
        std::memcpy(output + written, source, static_cast<size_t>(frame));
        written += frame;
        outputBytesLeft -= frame;
        fraction += step;
        if (fraction > 65534) {
            const int64_t consumed = static_cast<int64_t>(fraction >> 16) * frame;
            fraction &= 0xFFFF;
            // The skip is capped at the input left, so inputBytesLeft never drops below 0.
            const int32_t take = static_cast<int32_t>(std::min<int64_t>(consumed, inputBytesLeft));
            source += take;
            inputBytesLeft -= take;
        }
    }
    return written;
}
