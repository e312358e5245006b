#pragma once
// A pass-through chain component that measures every buffer flowing through it: the largest
// sample magnitude of each channel, and the largest FFT magnitude of each frequency bin over the
// buffer's blocks. The audio is never changed.
//
// Threads. Buffers are analysed on whatever thread carries them; property changes come from the
// main thread. `lock_` keeps every analysis on one plan, window table and format (format changes
// take it too, and pass the format on while holding it). The application reads
// the results from the main thread without a lock (they are atomics), so a read may see values of
// a buffer being analysed.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/fft/FFTWindow.h"
#include "dsp/fft/RealFFTPlan.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMDSPComponent.h"
#include "stream/MMTypes.h"

class TMMPeakDetect : public TMMDSPComponent {
public:
    static constexpr int32_t MaxFFTLength = 32768;

    using TMMPeakEvent = std::function<void(TMMPeakDetect* sender, int32_t index, int32_t value)>;

    TMMPeakDetect();
    ~TMMPeakDetect() override;

    bool Enabled() const { return enabled_.load(); }
    void SetEnabled(bool value) { enabled_.store(value); }
    int32_t FFTLength() const { return fftLength_.load(); }
    void SetFFTLength(int32_t value); // 8 .. 32768, rounded down to a power of two
    TMMFFTWindow Window() const { return window_; }
    void SetWindow(TMMFFTWindow value);
    TMMChannel Channel() const { return channel_.load(); }
    void SetChannel(TMMChannel value);
    bool DetectPeaks() const { return detectPeaks_.load(); }
    void SetDetectPeaks(bool value) { detectPeaks_.store(value); }
    // Called for every bin of every analysed block, on the analysing thread.
    TMMPeakEvent OnPeakReady;

    int32_t BinCount() const { return FFTLength() / 2; }
    // Sample rate / FFTLength; 0 without a format.
    float BinWidth() const;
    // min(trunc(frequency / BinWidth), BinCount); 0 without a format.
    int32_t FreqToBin(float frequency) const;
    // The largest magnitude of bin `index` in the latest buffer; 0 outside the bins.
    int32_t BinValue(int32_t index) const;
    void ResetPeaks();
    // Magnitudes of the largest sample of the first and second channel (the same for mono), on
    // the sample's own scale: 0 is silence for 8-bit data too.
    int32_t LeftPeak() const { return leftPeak_.load(std::memory_order_relaxed); }
    int32_t RightPeak() const { return rightPeak_.load(std::memory_order_relaxed); }
    uint8_t SilenceByte() const { return silenceByte_; }

    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // Analyses `bytes` bytes of data in the current format (what a push or pull does).
    void Analyse(const uint8_t* data, int32_t bytes);

private:
    void rebuildWindow();

    std::atomic<bool> enabled_{true};
    std::atomic<int32_t> fftLength_{128};
    TMMFFTWindow window_ = fwHamming;
    std::atomic<TMMChannel> channel_{chBoth};
    std::atomic<bool> detectPeaks_{true};
    std::atomic<bool> prepared_{false};
    bool started_ = false;
    uint8_t silenceByte_ = 0;

    mutable TMMCriticalSection lock_; // plan, window table, block buffers, format
    TRealFFTPlan* plan_ = nullptr;
    std::vector<uint8_t> blockBuffer_;
    std::vector<int32_t> windowTable_;
    std::vector<float> block_;
    std::unique_ptr<std::atomic<int32_t>[]> binPeaks_;
    std::atomic<int32_t> leftPeak_{0}, rightPeak_{0};
};
