/*
 * Handles WAVEFORMATEX audio format blocks: sizing them, making heap copies, building and checking
 * plain PCM formats, and converting between bytes, samples and milliseconds from the format's
 * rates. Block sizes come from WaveFormatSize, which ignores cbSize for PCM, so copies and
 * comparisons of PCM formats cover only the fixed header. Conversions multiply in 128 bits before
 * dividing. The 32-bit versions round to nearest, the 64-bit versions truncate, and byte results
 * are rounded up to whole blocks.
 */
#include "stream/WaveFormat.h"

#include <cstring>

int WaveFormatSize(const WAVEFORMATEX* format) {
    if (!format) return 0;
    // A PCM block's size is the fixed header alone, so its cbSize is never read here.
    if (format->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
    return sizeof(WAVEFORMATEX) + format->cbSize;
}

WaveFormatPtr AllocWaveFormat(int bytes) {
    // Requests smaller than the header are raised to it. calloc zero-fills the memory, so unset
    // fields, including cbSize, read as 0.
    if (bytes < static_cast<int>(sizeof(WAVEFORMATEX))) bytes = sizeof(WAVEFORMATEX);
    auto* raw = static_cast<WAVEFORMATEX*>(std::calloc(1, bytes));
    if (!raw) throw std::bad_alloc();
    return WaveFormatPtr(raw);
}

WaveFormatPtr CopyWaveFormat(const WAVEFORMATEX* format) {
    if (!format) return nullptr;
    const int size = WaveFormatSize(format);
    auto* raw = static_cast<WAVEFORMATEX*>(std::malloc(size));
    if (!raw) throw std::bad_alloc();
    std::memcpy(raw, format, size);
    // memcpy copied whatever cbSize the source held. It is cleared for PCM to match the
    // header-only size that was copied.
    if (raw->wFormatTag == WAVE_FORMAT_PCM) raw->cbSize = 0;
    return WaveFormatPtr(raw);
}

WAVEFORMATEX PcmBuildFormat(int bits, int channels, uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    // For example, 2 channels × 16 bits = 32 / 8 = 4 bytes per block, and at 44100 Hz
    // nAvgBytesPerSec becomes 176400.
    f.nBlockAlign = static_cast<uint16_t>(static_cast<uint16_t>(channels * bits) / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    f.cbSize = 0;
    return f;
}

bool PcmFormatSupported(const WAVEFORMATEX* f) {
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    if (f->nChannels != 1 && f->nChannels != 2 && f->nChannels != 4) return false;
    // Only 8- or 16-bit PCM in 1, 2 or 4 channels at 4000 to 100000 Hz inclusive passes.
    return f->nSamplesPerSec >= 4000 && f->nSamplesPerSec <= 100000;
}

bool IsSameWaveFormat(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    // Two nulls compare equal; one null never equals a format.
    if (!a || !b) return a == b;
    const int size = WaveFormatSize(a);
    // Sizes are compared first, so memcmp never reads past the shorter block.
    return size == WaveFormatSize(b) && std::memcmp(a, b, size) == 0;
}

int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
    // A zero divisor yields 0, so a format with a zero rate converts every amount to 0.
    if (c == 0) return 0;
    __int128 p = static_cast<__int128>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    __int128 ap = p < 0 ? -p : p;
    __int128 ac = c < 0 ? -static_cast<__int128>(c) : c;
    // For example, 7/2: (7 + 1) / 2 = 4. For −7/2 the magnitude is also 4 and the sign gives −4.
    // For 5/3: (5 + 1) / 3 = 2.
    __int128 q = (ap + ac / 2) / ac; // halves away from zero
    return static_cast<int64_t>(negative ? -q : q);
}

int64_t MulDivTrunc(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return 0;
    // Division truncates toward zero, so −7/2 gives −3.
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

namespace {
int64_t roundUpToBlock64(const WAVEFORMATEX* f, int64_t n) {
    // For example, with block 4 and n 10: 10 + (4 − 2) = 12. Zero and negative n pass unchanged.
    if (f->nBlockAlign > 0 && n > 0 && n % f->nBlockAlign != 0) n += f->nBlockAlign - n % f->nBlockAlign;
    return n;
}
int32_t roundUpToBlock(const WAVEFORMATEX* f, int64_t n) {
    return static_cast<int32_t>(roundUpToBlock64(f, n));
}
} // namespace

int32_t BytesToSamples(const WAVEFORMATEX* f, int32_t bytes) {
    if (!f) return 0;
    // For example, 16-bit stereo at 44100 Hz: 1000 × 44100 / 176400 = 250 samples.
    return static_cast<int32_t>(MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec));
}
int32_t BytesToMs(const WAVEFORMATEX* f, int32_t bytes) {
    if (!f) return 0;
    return static_cast<int32_t>(MulDivRound(bytes, 1000, f->nAvgBytesPerSec));
}
int32_t SamplesToBytes(const WAVEFORMATEX* f, int32_t samples) {
    if (!f) return 0;
    int64_t n = MulDivRound(samples, f->nAvgBytesPerSec, f->nSamplesPerSec);
    return roundUpToBlock(f, n);
}
int32_t SamplesToMs(const WAVEFORMATEX* f, int32_t samples) {
    if (!f) return 0;
    return static_cast<int32_t>(MulDivRound(samples, 1000, f->nSamplesPerSec));
}
int32_t MsToSamples(const WAVEFORMATEX* f, int32_t ms) {
    if (!f) return 0;
    return static_cast<int32_t>(MulDivRound(ms, f->nSamplesPerSec, 1000));
}
int32_t MsToBytes(const WAVEFORMATEX* f, int32_t ms) {
    if (!f) return 0;
    int64_t n = MulDivRound(ms, f->nAvgBytesPerSec, 1000);
    return roundUpToBlock(f, n);
}

int64_t BytesToSamples64(const WAVEFORMATEX* f, int64_t bytes) {
    if (!f) return 0;
    // Truncation can differ from the rounding versions. With 176400 bytes per second at 44100 Hz,
    // 3 bytes give 3 × 44100 / 176400 = 0.75, so 0 samples here but 1 from BytesToSamples.
    return MulDivTrunc(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec);
}
int64_t SamplesToBytes64(const WAVEFORMATEX* f, int64_t samples) {
    if (!f) return 0;
    return roundUpToBlock64(f, MulDivTrunc(samples, f->nAvgBytesPerSec, f->nSamplesPerSec));
}
int64_t SamplesToMs64(const WAVEFORMATEX* f, int64_t samples) {
    if (!f) return 0;
    return MulDivTrunc(samples, 1000, f->nSamplesPerSec);
}
int64_t MsToSamples64(const WAVEFORMATEX* f, int64_t ms) {
    if (!f) return 0;
    return MulDivTrunc(ms, f->nSamplesPerSec, 1000);
}

int32_t RealBufferSize(const WAVEFORMATEX* f, int32_t requested) {
    if (!f || f->nBlockAlign == 0) return requested;
    const int32_t align = f->nBlockAlign;
    // Rounds down to whole blocks, with a minimum of one block. With align 4, 10 becomes 8 and 3
    // becomes 4.
    const int32_t whole = requested - requested % align;
    return whole > align ? whole : align;
}

uint8_t SilenceValue(const WAVEFORMATEX* f) {
    // 8-bit PCM samples are unsigned with 128 as the midpoint; every other format is filled with
    // 0.
    return (f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8) ? 128 : 0;
}
