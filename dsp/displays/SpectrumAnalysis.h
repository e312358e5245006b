#pragma once
// The numbers behind the spectrum analyser: one windowed real transform of a block of PCM
// samples turned into per-bin values (linear with optional decay, or decibels), the mapping of
// display columns onto bins on a linear or logarithmic frequency axis, the column heights on a
// linear or decibel amplitude axis, the segments that merge columns sharing a bin, and their
// peak-hold markers. No painting and no locking: the widget owns one of these under its lock.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/displays/LevelMeterAnalysis.h"
#include "dsp/fft/FFTWindow.h"
#include "dsp/fft/RealFFTPlan.h"
#include "stream/MMTypes.h"

enum TMMSpectrumKind { skDots, skLines, skVLines, skBars, skPeaks, skScroll };
enum TMMSpectrumGain { sgNone, sg3db, sg6db, sg9db, sg12db };

struct SpectrumSegment {
    int start = -1; // first column; -1 ends the list
    int end = -1;   // last column
    int height = 0;
    int peakHeight = 0;
    int peakCountdown = 0;
};

class SpectrumAnalysis {
public:
    static constexpr int32_t MaxFFTLength = 4096;
    static constexpr int ScaleLabelCount = 33;

    SpectrumAnalysis();
    ~SpectrumAnalysis();
    SpectrumAnalysis(const SpectrumAnalysis&) = delete;
    SpectrumAnalysis& operator=(const SpectrumAnalysis&) = delete;

    // --- properties (clamped, or ignored when out of range, as each says) ---
    TMMSpectrumKind Kind() const { return kind_; }
    void SetKind(TMMSpectrumKind value);
    int32_t FFTLength() const { return fftLength_; }
    void SetFFTLength(int32_t value); // 8 .. 4096, rounded down to a power of two
    TMMFFTWindow Window() const { return window_; }
    void SetWindow(TMMFFTWindow value);
    int32_t SampleRate() const { return sampleRate_; }
    void SetSampleRate(int32_t value); // 8000 .. 100000
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits value) { bitLength_ = value; }
    TMMMode Mode() const { return mode_; }
    void SetMode(TMMMode value) { mode_ = value; }
    TMMChannel Channel() const { return channel_; }
    void SetChannel(TMMChannel value) { channel_ = value; }
    bool LogFreq() const { return logFreq_; }
    void SetLogFreq(bool value);
    bool LogAmp() const { return logAmp_; }
    void SetLogAmp(bool value);
    TMMSpectrumGain Gain() const { return gain_; }
    void SetGain(TMMSpectrumGain value);
    int32_t RefFreq() const { return refFreq_; }
    void SetRefFreq(int32_t value); // 1 .. 44100
    int32_t VerticalScale() const { return verticalScale_; }
    void SetVerticalScale(int32_t value); // 1 .. 500
    int32_t FrequencyScale() const { return frequencyScale_; }
    void SetFrequencyScale(int32_t value); // 1 .. 16, rounded down to a power of two
    TMMDecayMode DecayMode() const { return decayMode_; }
    void SetDecayMode(TMMDecayMode value);
    int Decay() const { return decay_; }
    void SetDecay(int value); // 1 .. 16
    int NumPeaks() const { return numPeaks_; }
    void SetNumPeaks(int value); // 0 .. 5, else ignored
    int PeakDelay() const { return peakDelay_; }
    void SetPeakDelay(int value); // 0 .. 50, else ignored
    int PeakSpeed() const { return peakSpeed_; }
    void SetPeakSpeed(int value); // 0 .. 50, else ignored
    float StartFrequency() const { return startFrequency_; }
    void SetStartFrequency(float hz);

    // Drawing size in columns and rows (at least 4 each).
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    void SetSize(int columns, int rows);

    // Bytes one analysis consumes.
    int32_t RefreshBytes() const;
    // One analysis of FFTLength frames at `data`; frames beyond `bytes` count as silence.
    void Analyse(const uint8_t* data, int32_t bytes);
    // Column heights and segment peaks from the current BarValues (done while drawing).
    void UpdateSegments();
    // One 25 ms tick of the peak markers; true when a marker vanished.
    bool Tick();
    // Clears BarValues, the decay state, and the segment heights and peaks.
    void ResetData();
    void ClearPeaks();

    std::vector<int32_t>& BarValues() { return barValues_; }
    const std::vector<int32_t>& BarValues() const { return barValues_; }
    int BinCount() const { return fftLength_ / 2; }

    // Supplies the column-to-bin tables instead of the computed axis when set.
    std::function<void(std::vector<int32_t>& firstBins, std::vector<int32_t>& lastBins)> OnGetXScale;
    void RebuildAxis();

    // Axis state, for drawing and for checks.
    const std::vector<int32_t>& ColumnFirstBin() const { return firstBin_; }
    const std::vector<int32_t>& ColumnLastBin() const { return lastBin_; }
    const std::vector<int32_t>& ColumnScale() const { return columnScale_; }
    int Shift() const { return shift_; }
    int32_t BinOffset(int bin) const { return binOffset_[static_cast<size_t>(bin)]; }
    const std::vector<SpectrumSegment>& Segments() const { return segments_; }
    int ColumnHeight(int column) const { return columnHeight_[static_cast<size_t>(column)]; }
    // The strongest column after UpdateSegments.
    int StrongestHeight() const { return strongestHeight_; }
    int StrongestBin() const { return strongestBin_; }
    int StrongestColumn() const { return strongestColumn_; }
    // The frequency of a bin as the read-out prints it.
    double BinFrequency(int bin) const;
    // Column to frequency and row to level, for the cursor read-out.
    double ColumnFrequency(int column) const;
    double RowLevel(int row) const; // decibels below the top, or a fraction of full scale
    int PreEmphasisOrder() const;
    // Analyses so far (the scrolling picture moves once per analysis).
    uint64_t AnalysisCount() const { return analysisCount_; }

    bool pcmOverflow = false;
    bool gainOverflow = false;

private:
    void rebuildWindow();
    void rebuildAmplitude();
    void rebuildSegments();
    void clampStartFrequency();

    TMMSpectrumKind kind_ = skBars;
    int32_t fftLength_ = 128;
    TMMFFTWindow window_ = fwHamming;
    int32_t sampleRate_ = 11025;
    TMMBits bitLength_ = b8Bit;
    TMMMode mode_ = mMono;
    TMMChannel channel_ = chBoth;
    bool logFreq_ = false;
    bool logAmp_ = false;
    TMMSpectrumGain gain_ = sgNone;
    int32_t refFreq_ = 1000;
    int32_t verticalScale_ = 100;
    int32_t frequencyScale_ = 1;
    TMMDecayMode decayMode_ = dmNone;
    int decay_ = 1;
    int numPeaks_ = 1;
    int peakDelay_ = 20;
    int peakSpeed_ = 0;
    float startFrequency_ = 1.0f;
    int columns_ = 4;
    int rows_ = 4;

    TRealFFTPlan* plan_ = nullptr;
    std::vector<int32_t> windowTable_;
    std::vector<float> block_;
    std::vector<int32_t> samples_;
    std::vector<int32_t> barValues_;
    std::vector<LevelDecay> decayState_;

    std::vector<int32_t> firstBin_, lastBin_, columnScale_, columnHeight_, binOffset_;
    int shift_ = 0;
    double pixelsPerUnit_ = 0; // decibel axis: rows per value unit
    std::vector<SpectrumSegment> segments_;
    int strongestHeight_ = 0, strongestBin_ = 0, strongestColumn_ = 0;
    uint64_t analysisCount_ = 0;
};
