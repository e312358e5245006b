/*
 * Measures each buffer that passes through a chain component, leaving the audio unchanged.
 * BufferReady and BufferLoad hand the buffer's bytes to Analyse, which clears the previous results
 * under lock_. Analyse then records each channel's largest sample magnitude and runs a windowed
 * real FFT over successive FFTLength-frame blocks, keeping each bin's largest magnitude. The
 * length and window setters replace the plan and window table under the same lock, so an analysis
 * never sees them half-changed; each setting change clears the results.
 */
#include "dsp/displays/MMPeakDetect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "stream/MMErrors.h"
#include "stream/PcmRoutines.h"

namespace {
// The bin array is sized for the largest FFT, so changing the length never reallocates it; only
// the first BinCount entries are used.
constexpr int32_t MaxBins = TMMPeakDetect::MaxFFTLength / 2;
}

// Four bytes per frame covers a block of stereo 16-bit frames at the largest length.
TMMPeakDetect::TMMPeakDetect()
    : blockBuffer_(MaxFFTLength * 4), windowTable_(MaxFFTLength), block_(MaxFFTLength),
      binPeaks_(new std::atomic<int32_t>[MaxBins]) {
    for (int32_t i = 0; i < MaxBins; ++i)
        binPeaks_[i].store(0, std::memory_order_relaxed);
    // A plan of 2^7 = 128 points, matching the initial fftLength_.
    plan_ = CreateRealFFTPlan(7);
    rebuildWindow();
}

TMMPeakDetect::~TMMPeakDetect() {
    std::lock_guard guard(lock_);
    FreeRealFFTPlan(plan_);
}

void TMMPeakDetect::rebuildWindow() {
    // For a power of two, countr_zero gives its exponent: 128 gives 7.
    CreateWindowTable(windowTable_, window_, std::countr_zero(static_cast<uint32_t>(fftLength_.load())));
}

void TMMPeakDetect::SetFFTLength(int32_t value) {
    value = std::clamp(value, 8, MaxFFTLength);
    // Clamped, then rounded down to a power of two: 1000 becomes 512, 5 becomes 8, and 40000
    // becomes 32768.
    value = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(value)));
    {
        std::lock_guard guard(lock_);
        // Compared after rounding, so asking for 600 while at 512 changes nothing.
        if (value == fftLength_.load()) return;
        TRealFFTPlan* plan = CreateRealFFTPlan(std::countr_zero(static_cast<uint32_t>(value)));
        // If no plan can be made, the old length, plan and window stay in use.
        if (!plan) return;
        FreeRealFFTPlan(plan_);
        plan_ = plan;
        fftLength_.store(value);
        rebuildWindow();
    }
    ResetPeaks();
}

void TMMPeakDetect::SetWindow(TMMFFTWindow value) {
    {
        std::lock_guard guard(lock_);
        if (value == window_) return;
        window_ = value;
        rebuildWindow();
    }
    ResetPeaks();
}

void TMMPeakDetect::SetChannel(TMMChannel value) {
    if (value == channel_.load()) return;
    channel_.store(value);
    ResetPeaks();
}

float TMMPeakDetect::BinWidth() const {
    const WAVEFORMATEX* format = PWaveFormat();
    if (!format) return 0.0f;
    return static_cast<float>(format->nSamplesPerSec) / static_cast<float>(FFTLength());
}

int32_t TMMPeakDetect::FreqToBin(float frequency) const {
    const float width = BinWidth();
    if (width <= 0.0f) return 0;
    // Example: at 44100 Hz and length 128, a bin is about 344.5 Hz wide, so 1000 Hz gives bin 2. A
    // frequency at or above half the rate gives BinCount, which BinValue answers with 0.
    const double bin = std::trunc(static_cast<double>(frequency) / width);
    return static_cast<int32_t>(std::clamp(bin, 0.0, static_cast<double>(BinCount())));
}

int32_t TMMPeakDetect::BinValue(int32_t index) const {
    if (index < 0 || index >= BinCount()) return 0;
    return binPeaks_[index].load(std::memory_order_relaxed);
}

void TMMPeakDetect::ResetPeaks() {
    leftPeak_.store(0, std::memory_order_relaxed);
    rightPeak_.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < MaxBins; ++i)
        binPeaks_[i].store(0, std::memory_order_relaxed);
}

void TMMPeakDetect::SetPWaveFormat(const WAVEFORMATEX* format) {
    // The format check is skipped while loading or destroying, and a null format always passes.
    if (format && !LoadingOrDestroying() && (!PcmFormatSupported(format) || format->nChannels > 2))
        throw EMMPeakDetectError(MMText::InvalidWaveFormat);
    // Under the lock: an analysis on the audio thread never sees the old format being freed.
    std::lock_guard guard(lock_);
    // The silence byte pads the short last block in Analyse.
    silenceByte_ = SilenceValue(format);
    ResetPeaks();
    TMMDSPComponent::SetPWaveFormat(format);
}

void TMMPeakDetect::Opened() {
    const WAVEFORMATEX* format = PWaveFormat();
    // Only a format Analyse can handle marks the component prepared; buffers are analysed only
    // while it is.
    prepared_.store(format && PcmFormatSupported(format) && format->nChannels <= 2);
    TMMDSPComponent::Opened();
}

void TMMPeakDetect::Closed() {
    prepared_.store(false);
    TMMDSPComponent::Closed();
}

void TMMPeakDetect::Started() {
    // started_ limits the reset to the first Started call of a run; Stopped clears it again.
    if (prepared_.load() && !started_) {
        ResetPeaks();
        started_ = true;
    }
    TMMDSPComponent::Started();
}

void TMMPeakDetect::Stopped() {
    started_ = false;
    TMMDSPComponent::Stopped();
}

void TMMPeakDetect::BufferReady(PWaveHdr lpWaveHdr) {
    if (lpWaveHdr && enabled_.load() && prepared_.load())
        Analyse(lpWaveHdr->lpData, static_cast<int32_t>(lpWaveHdr->dwBytesRecorded));
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

int TMMPeakDetect::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // The base fills the buffer first, so the analysis sees the loaded data. This returns 0
    // whatever the base returned.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    if (lpWaveHdr && enabled_.load() && prepared_.load())
        Analyse(lpWaveHdr->lpData, static_cast<int32_t>(lpWaveHdr->dwBytesRecorded));
    return 0;
}

void TMMPeakDetect::Analyse(const uint8_t* data, int32_t bytes) {
    std::lock_guard guard(lock_);
    const WAVEFORMATEX* format = PWaveFormat();
    if (!format || !PcmFormatSupported(format) || format->nChannels > 2) return;
    ResetPeaks(); // the peaks always describe the latest buffer only
    // Empty data still leaves the results cleared.
    if (!data || bytes <= 0) return;

    const bool sixteen = format->wBitsPerSample == 16;
    const bool stereo = format->nChannels == 2;
    const int32_t align = format->nBlockAlign;
    if (detectPeaks_.load()) {
        int32_t left, right;
        PcmFindPeak(format, data, bytes, left, right);
        // 8-bit samples are unsigned around 128, so a sample of 200 gives a peak of 72.
        const int32_t centre = sixteen ? 0 : 128;
        leftPeak_.store(std::abs(left - centre), std::memory_order_relaxed);
        rightPeak_.store(std::abs(right - centre), std::memory_order_relaxed);
    }
    if (!plan_) return;

    const int32_t n = fftLength_.load();
    const int32_t bins = n / 2;
    // Example: stereo 16-bit at length 128 gives 512-byte blocks. A 1000-byte buffer then makes
    // one full block, then 488 bytes plus 24 bytes of silence.
    const int32_t blockBytes = align * n;
    const TMMChannel channel = channel_.load();
    const float scale = static_cast<float>(n / 2);
    for (int32_t at = 0; at < bytes; at += blockBytes) {
        const int32_t take = std::min(blockBytes, bytes - at);
        std::memcpy(blockBuffer_.data(), data + at, static_cast<size_t>(take));
        std::memset(blockBuffer_.data() + take, silenceByte_, static_cast<size_t>(blockBytes - take));
        const uint8_t* b = blockBuffer_.data();
        for (int32_t i = 0; i < n; ++i) {
            const int64_t w = windowTable_[static_cast<size_t>(i)];
            int64_t x;
            if (sixteen) {
                int16_t l, r = 0;
                std::memcpy(&l, b + i * align, 2);
                if (stereo) std::memcpy(&r, b + i * align + 2, 2);
                // Both channels selected means the average of left and right; mono data ignores
                // the channel setting.
                const int32_t s = !stereo ? l : channel == chLeft ? l : channel == chRight ? r : (l + r) / 2;
                x = s * w / 32768;
            } else {
                const int32_t l = b[i * align];
                const int32_t r = stereo ? b[i * align + 1] : 0;
                const int32_t s = !stereo ? l : channel == chLeft ? l : channel == chRight ? r : (l + r) >> 1;
                // Both branches map full scale to about ±w, so the bins do not depend on bit
                // depth. For example, 16-bit 16384 and 8-bit 192 both give w/2.
                x = (s - 128) * w / 128;
            }
            block_[static_cast<size_t>(i)] = static_cast<float>(x);
        }
        DoRealFFT(plan_, std::span<float>(block_.data(), static_cast<size_t>(n)), 1);
        for (int32_t k = 0; k < bins; ++k) {
            // Each bin k is read from entries 2k and 2k+1, then scaled by n/2.
            const float re = block_[static_cast<size_t>(2 * k)] / scale;
            const float im = block_[static_cast<size_t>(2 * k + 1)] / scale;
            const float sum = re * re + im * im;
            // A non-finite or negative sum gives 0 instead of an undefined conversion.
            const int32_t m = std::isfinite(sum) && sum >= 0.0f ? static_cast<int32_t>(std::sqrt(sum)) : 0;
            // Called for every bin of every block while lock_ is held.
            if (OnPeakReady) OnPeakReady(this, k, m);
            if (m > binPeaks_[k].load(std::memory_order_relaxed))
                binPeaks_[k].store(m, std::memory_order_relaxed);
        }
    }
}
