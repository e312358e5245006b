/*
 * Turns a block of PCM samples into one value per transform bin and those values into column
 * heights on screen. Each setter clamps its input and rebuilds only the tables that depend on it.
 * RebuildAxis maps columns onto bins, then rebuildAmplitude derives the per-bin offsets and the
 * fixed-point column scales from that mapping, then rebuildSegments groups the columns. Analyse
 * fills barValues_ with one windowed, optionally pre-emphasised real transform. UpdateSegments
 * reads barValues_ through the tables into column and segment heights and raises peak markers,
 * which Tick then ages.
 */
#include "dsp/displays/SpectrumAnalysis.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

// One decibel in value units: the values count 8192 units per doubling of power.
const double UnitsPerDecibel = 819.2 * std::numbers::ln10 / std::numbers::ln2;

int32_t rnd(double x) {
    return static_cast<int32_t>(std::nearbyint(x));
}

// Truncates toward zero, then saturates to the 16-bit range: 40000.7 gives 32767 and -3.9 gives
// -3.
int32_t saturate16(double x) {
    return static_cast<int32_t>(std::clamp(std::trunc(x), -32768.0, 32767.0));
}

// The number of doublings that bring `base` to at least 4096 (0 for a base already there, or
// one that can never get there).
int doublingsTo4096(double base) {
    // A non-positive, NaN or infinite base gives 0 doublings.
    if (!(base > 0) || !std::isfinite(base)) return 0;
    int k = 0;
    // For a base of 0.01, 2^18 gives 2621 and 2^19 gives 5243, so k is 19; 60 bounds the loop.
    while (base * std::ldexp(1.0, k) < 4096.0 && k < 60)
        ++k;
    return k;
}

} // namespace

// Every buffer is sized for MaxFFTLength, so a later change of length never reallocates them.
SpectrumAnalysis::SpectrumAnalysis()
    : windowTable_(MaxFFTLength), block_(MaxFFTLength), samples_(MaxFFTLength), barValues_(MaxFFTLength / 2),
      decayState_(MaxFFTLength / 2), binOffset_(MaxFFTLength / 2) {
    // The argument is the log2 of the length, as SetFFTLength passes it: 7 gives the default
    // length of 128.
    plan_ = CreateRealFFTPlan(7);
    rebuildWindow();
    for (auto& d : decayState_)
        d.Configure(decay_);
    // Builds the column tables, amplitude tables and segments for the default size before any
    // analysis.
    RebuildAxis();
}

SpectrumAnalysis::~SpectrumAnalysis() {
    FreeRealFFTPlan(plan_);
}

// --- properties ---

void SpectrumAnalysis::SetKind(TMMSpectrumKind value) {
    kind_ = value;
    ClearPeaks();
}

void SpectrumAnalysis::SetFFTLength(int32_t value) {
    // The length is clamped to 8..4096 and rounded down to a power of two, so 1000 becomes 512 and
    // 5 becomes 8.
    value = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::clamp(value, 8, MaxFFTLength))));
    if (value == fftLength_) return;
    TRealFFTPlan* plan = CreateRealFFTPlan(std::countr_zero(static_cast<uint32_t>(value)));
    // If no plan can be made, the old plan and length stay in force.
    if (!plan) return;
    FreeRealFFTPlan(plan_);
    plan_ = plan;
    fftLength_ = value;
    rebuildWindow();
    RebuildAxis();
    // Old bar values and peaks belong to the old bin count, so they are cleared.
    ResetData();
}

void SpectrumAnalysis::SetWindow(TMMFFTWindow value) {
    window_ = value;
    rebuildWindow();
}

void SpectrumAnalysis::SetSampleRate(int32_t value) {
    sampleRate_ = std::clamp(value, 8000, 100000);
    RebuildAxis();
}

void SpectrumAnalysis::SetLogFreq(bool value) {
    logFreq_ = value;
    RebuildAxis();
}

void SpectrumAnalysis::SetLogAmp(bool value) {
    logAmp_ = value;
    rebuildAmplitude();
}

void SpectrumAnalysis::SetGain(TMMSpectrumGain value) {
    gain_ = value;
    rebuildAmplitude();
    ClearPeaks();
}

void SpectrumAnalysis::SetRefFreq(int32_t value) {
    refFreq_ = std::clamp(value, 1, 44100);
    rebuildAmplitude();
    ClearPeaks();
}

void SpectrumAnalysis::SetVerticalScale(int32_t value) {
    verticalScale_ = std::clamp(value, 1, 500);
    rebuildAmplitude();
    ClearPeaks();
}

void SpectrumAnalysis::SetFrequencyScale(int32_t value) {
    // A scale of 12 becomes 8.
    frequencyScale_ = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::clamp(value, 1, 16))));
    RebuildAxis();
}

void SpectrumAnalysis::SetDecayMode(TMMDecayMode value) {
    decayMode_ = value;
    // A decay state built under the old mode is discarded.
    for (auto& d : decayState_)
        d.Clear();
}

void SpectrumAnalysis::SetDecay(int value) {
    decay_ = std::clamp(value, 1, 16);
    for (auto& d : decayState_) {
        d.Configure(decay_);
        d.Clear();
    }
}

void SpectrumAnalysis::SetNumPeaks(int value) {
    // Out-of-range values leave the setting unchanged rather than clamping it.
    if (value < 0 || value > 5) return;
    numPeaks_ = value;
    ClearPeaks();
}

void SpectrumAnalysis::SetPeakDelay(int value) {
    if (value < 0 || value > 50) return;
    peakDelay_ = value;
    ClearPeaks();
}

void SpectrumAnalysis::SetPeakSpeed(int value) {
    if (value < 0 || value > 50) return;
    peakSpeed_ = value;
    ClearPeaks();
}

void SpectrumAnalysis::SetStartFrequency(float hz) {
    startFrequency_ = hz;
    RebuildAxis();
}

void SpectrumAnalysis::SetSize(int columns, int rows) {
    columns = std::max(columns, 4);
    rows = std::max(rows, 4);
    // An unchanged size skips the rebuild, which would otherwise reset the segments and their
    // peaks.
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    RebuildAxis();
}

int32_t SpectrumAnalysis::RefreshBytes() const {
    // The enum values plus one are taken as bytes per sample and as channels, so 16-bit stereo at
    // length 128 needs 2 × 2 × 128 = 512 bytes.
    return (static_cast<int32_t>(bitLength_) + 1) * (static_cast<int32_t>(mode_) + 1) * fftLength_;
}

// This gives the order of the difference that Analyse applies. sg3db applies no difference; its
// tilt comes from halfStep in rebuildAmplitude.
int SpectrumAnalysis::PreEmphasisOrder() const {
    switch (gain_) {
    case sg6db:
    case sg9db:
        return 1;
    case sg12db:
        return 2;
    default:
        return 0;
    }
}

void SpectrumAnalysis::rebuildWindow() {
    CreateWindowTable(windowTable_, window_, std::countr_zero(static_cast<uint32_t>(fftLength_)));
}

// --- the frequency axis ---

void SpectrumAnalysis::clampStartFrequency() {
    const double rate = sampleRate_;
    const double n = fftLength_;
    const double zoom = frequencyScale_;
    double f0 = startFrequency_;
    if (logFreq_) {
        // On the log axis the view spans a factor of (n/2)^(1/zoom), so high keeps its end at or
        // below Nyquist. The start is never below one bin width.
        const double low = rate / n;
        const double high = (rate / 2) / std::pow(n / 2, 1.0 / zoom);
        f0 = std::max(std::min(f0, high), low);
    } else {
        f0 = std::max(f0, 0.0);
        // On the linear axis the view spans rate/(2·zoom). With 11025 Hz and zoom 2, the start can
        // go no higher than 2756.25 Hz.
        if (f0 + rate / (2 * zoom) > rate / 2) f0 = rate / 2 - rate / (2 * zoom);
    }
    startFrequency_ = static_cast<float>(f0);
}

void SpectrumAnalysis::RebuildAxis() {
    clampStartFrequency();
    const int p = columns_;
    const double n = fftLength_;
    const double rate = sampleRate_;
    const double zoom = frequencyScale_;
    const double f0 = startFrequency_;
    const int32_t topBin = fftLength_ / 2 - 1;
    // The p + 10 entries are filled with -1, so columns that a callback leaves out count as
    // showing no bin.
    firstBin_.assign(static_cast<size_t>(p) + 10, -1);
    lastBin_.assign(static_cast<size_t>(p) + 10, -1);
    if (OnGetXScale) {
        OnGetXScale(firstBin_, lastBin_);
        firstBin_.resize(static_cast<size_t>(p) + 10, -1);
        lastBin_.resize(static_cast<size_t>(p) + 10, -1);
        for (auto& b : firstBin_)
            b = std::min(b, topBin);
        for (auto& b : lastBin_)
            b = std::min(b, topBin);
    } else {
        std::vector<int32_t> first(static_cast<size_t>(p) + 1);
        for (int i = 0; i <= p; ++i) {
            double bin;
            if (logFreq_)
                bin = std::floor((n * f0 / rate) * std::pow((n + 1) / 2, (i - 0.45) / (p * zoom)) + 0.51) - 1;
            else
                bin = std::floor(static_cast<double>(i) / p * (n / 2) / zoom + f0 * n / rate + 0.01);
            first[static_cast<size_t>(i)] =
                static_cast<int32_t>(std::clamp(bin, 0.0, static_cast<double>(topBin)));
        }
        for (int i = 0; i < p; ++i) {
            firstBin_[static_cast<size_t>(i)] = first[static_cast<size_t>(i)];
            const int32_t last = first[static_cast<size_t>(i) + 1];
            // A last bin of 0 means the column shows only its first bin. This happens when the
            // next boundary is at most one bin higher.
            lastBin_[static_cast<size_t>(i)] = last > first[static_cast<size_t>(i)] + 1 ? last : 0;
        }
        // A column that shows the same bin as its left neighbour joins the neighbour's segment.
        for (int i = p - 1; i >= 1; --i)
            if (firstBin_[static_cast<size_t>(i)] == first[static_cast<size_t>(i) - 1])
                firstBin_[static_cast<size_t>(i)] = -1;
    }
    // This order matters because both rebuilds read firstBin_, and only columns with a first bin
    // of 0 or more get a scale.
    rebuildAmplitude();
    rebuildSegments();
}

void SpectrumAnalysis::rebuildSegments() {
    segments_.clear();
    for (int i = 0; i < columns_; ++i) {
        // Column 0 always opens a segment, even when its first bin is -1, so every later column
        // has a segment to join.
        if (firstBin_[static_cast<size_t>(i)] >= 0 || segments_.empty())
            segments_.push_back({i, i, 0, 0, 0});
        else
            segments_.back().end = i;
    }
    // A value-initialised segment has start -1, which acts as the sentinel that UpdateSegments,
    // Tick and ClearPeaks stop at.
    segments_.push_back({}); // start -1 ends the list
    columnHeight_.assign(static_cast<size_t>(columns_), 0);
    // Rebuilding drops all heights and peak markers.
    strongestHeight_ = strongestBin_ = strongestColumn_ = 0;
}

// --- the amplitude axis ---

void SpectrumAnalysis::rebuildAmplitude() {
    const int order = PreEmphasisOrder();
    const double rate = sampleRate_;
    const double n = fftLength_;
    const double ref = refFreq_;
    const double rows = rows_;
    const bool halfStep = gain_ == sg3db || gain_ == sg9db;

    // c is the gain, in dB at the reference frequency, added by each order of difference. At 11025
    // Hz and 1000 Hz this is about 4.88 dB per order, and it is taken back out of the offset.
    const double c = order == 0 ? 0.0 : 20.0 * order * std::log10(rate / (2 * std::numbers::pi * ref));
    // The offset puts the bottom of a 60 dB range below 16-bit full scale (about 90.3 dB), in
    // value units.
    const double base = UnitsPerDecibel * (20.0 * std::log10(32768.0) - c - 60.0);
    for (int k = 0; k < fftLength_ / 2; ++k) {
        double offset = base;
        // The half-step gains tilt each bin by 10·log10(f/ref), with f = (k+1)·rate/n. A bin at
        // twice the reference loses about 3.01 dB.
        if (halfStep) offset -= UnitsPerDecibel * 10.0 * std::log10((k + 1) * rate / n / ref);
        binOffset_[static_cast<size_t>(k)] = static_cast<int32_t>(std::floor(offset + 0.5));
    }

    columnScale_.assign(static_cast<size_t>(columns_), 0);
    if (logAmp_) {
        // The decibel axis spreads 60 dB over all rows. The scale is a fixed-point factor of
        // pixelsPerUnit_ × 2^k with shift k.
        pixelsPerUnit_ = rows / (60.0 * UnitsPerDecibel);
        const int k = doublingsTo4096(pixelsPerUnit_);
        shift_ = k;
        const auto scale = static_cast<int32_t>(std::floor(pixelsPerUnit_ * std::ldexp(1.0, k) + 0.5));
        for (int i = 0; i < columns_; ++i)
            if (firstBin_[static_cast<size_t>(i)] >= 0) columnScale_[static_cast<size_t>(i)] = scale;
        return;
    }
    const double v = verticalScale_ / 100.0;
    // With order 0 and a scale of 100, the sqrt(ref) factors cancel, so a magnitude of 32768 fills
    // all rows.
    double e = rows / (std::sqrt(ref) * v * 32768.0);
    // These factors are (rate/(2π·ref))^order, which undo the gain of the difference at the
    // reference frequency.
    if (order == 1) e *= rate / (ref * 2 * std::numbers::pi);
    if (order == 2) e *= rate * rate / (ref * ref * 4 * std::numbers::pi * std::numbers::pi);
    if (!halfStep) {
        const int k = doublingsTo4096(std::sqrt(ref) * e);
        // The extra 4 bits of shift remove the factor of 16 that Analyse puts on each magnitude.
        shift_ = 4 + k;
        const auto scale = static_cast<int32_t>(std::floor(std::sqrt(ref) * e * std::ldexp(1.0, k) + 0.5));
        for (int i = 0; i < columns_; ++i)
            if (firstBin_[static_cast<size_t>(i)] >= 0) columnScale_[static_cast<size_t>(i)] = scale;
    } else {
        // The shift is chosen for sqrt(rate/2)·e, the largest per-column factor, at Nyquist, so
        // every column can share one shift.
        const int k = doublingsTo4096(std::sqrt(rate / 2) * e);
        shift_ = 4 + k;
        for (int i = 0; i < columns_; ++i) {
            const int32_t first = firstBin_[static_cast<size_t>(i)];
            if (first < 0) continue;
            columnScale_[static_cast<size_t>(i)] =
                rnd(e * std::ldexp(1.0, k) * std::sqrt((first + 1) * rate / n) + 0.5);
        }
    }
}

// --- one analysis ---

void SpectrumAnalysis::Analyse(const uint8_t* data, int32_t bytes) {
    // Without a plan there is no analysis, and the bar values stay as they were.
    if (!plan_) return;
    const int32_t n = fftLength_;
    const bool sixteen = bitLength_ == b16Bit;
    const bool stereo = mode_ == mStereo;
    const int sampleBytes = sixteen ? 2 : 1;
    const int frameBytes = sampleBytes * (static_cast<int>(mode_) + 1);
    // With null data or no bytes, every frame counts as silence, which is 128 for unsigned 8-bit
    // samples and 0 for 16-bit samples.
    const int32_t available = data && bytes > 0 ? bytes / frameBytes : 0;
    const int32_t silence = sixteen ? 0 : 128;
    const bool mix = stereo && channel_ == chBoth;
    const int32_t top = sixteen ? (mix ? 32766 : 32767) : (mix ? 254 : 255);
    // Only stereo data with the right channel selected reads the second sample of each frame. Mono
    // data and the left channel read the first.
    const int channelIndex = stereo && channel_ == chRight ? 1 : 0;

    auto read = [&](int32_t frame, int ch) -> int32_t {
        const uint8_t* p = data + static_cast<size_t>(frame) * frameBytes + ch * sampleBytes;
        if (!sixteen) return *p;
        int16_t s;
        // memcpy reads a native-order 16-bit sample from an address that need not be aligned.
        std::memcpy(&s, p, 2);
        return s;
    };
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = silence;
        if (i < available) s = mix ? (read(i, 0) + read(i, 1)) / 2 : read(i, channelIndex);
        if (s == top) pcmOverflow = true;
        samples_[static_cast<size_t>(i)] = s;
    }

    const int order = PreEmphasisOrder();
    for (int32_t i = 0; i < n; ++i) {
        const int64_t s = samples_[static_cast<size_t>(i)];
        // The indices are clamped at 0, so the first sample is differenced against itself; order 1
        // gives 0 there.
        const int64_t s1 = samples_[static_cast<size_t>(std::max(i - 1, 0))];
        const int64_t s2 = samples_[static_cast<size_t>(std::max(i - 2, 0))];
        const int64_t d = order == 0 ? s : order == 1 ? s - s1 : s + s2 - 2 * s1;
        const int64_t w = windowTable_[static_cast<size_t>(i)];
        int64_t x;
        if (sixteen)
            x = d * w / 32768;
        else
            x = (order == 0 ? s - 128 : d) * w / 128;
        block_[static_cast<size_t>(i)] = static_cast<float>(x);
    }
    DoRealFFT(plan_, std::span<float>(block_.data(), static_cast<size_t>(n)), 1);

    const double half = n / 2;
    for (int32_t k = 0; k < n / 2; ++k) {
        // The transform output is read as interleaved real and imaginary parts for each bin. Each
        // part is scaled by n/2 and saturated to 16 bits before the power is taken.
        const double re = saturate16(block_[static_cast<size_t>(2 * k)] / half);
        const double im = saturate16(block_[static_cast<size_t>(2 * k + 1)] / half);
        const double power = re * re + im * im;
        int32_t v;
        if (decayMode_ != dmNone || !logAmp_) {
            // A decaying or linear value is the magnitude times 16; the shift in rebuildAmplitude
            // removes that factor.
            v = static_cast<int32_t>(16.0 * std::sqrt(power));
            v = decayState_[static_cast<size_t>(k)].Apply(decayMode_, v);
        } else if (power == 0) {
            v = 0;
        } else {
            // log2(power) × 8192 gives the value units. A power of 2^20 gives 163840 before the
            // bin's offset is subtracted, and results below zero floor at 0.
            const double units =
                std::log(power) * 8192.0 / std::numbers::ln2 - binOffset_[static_cast<size_t>(k)];
            v = static_cast<int32_t>(std::max(0.0, std::trunc(units)));
        }
        barValues_[static_cast<size_t>(k)] = v;
    }
    // Counts every analysis, which is how the scrolling picture knows to move.
    ++analysisCount_;
}

// --- columns, segments and peaks ---

void SpectrumAnalysis::UpdateSegments() {
    // When the decay runs on magnitudes, the conversion to decibels for the decibel axis happens
    // here rather than in Analyse.
    const bool logDecay = logAmp_ && decayMode_ != dmNone;
    const int32_t bins = fftLength_ / 2;
    std::vector<int32_t> columnBin(static_cast<size_t>(columns_), 0);
    for (int i = 0; i < columns_; ++i) {
        const int32_t first = firstBin_[static_cast<size_t>(i)];
        if (first < 0 || first >= bins) {
            columnHeight_[static_cast<size_t>(i)] = 0;
            continue;
        }
        const int32_t last = lastBin_[static_cast<size_t>(i)];
        // A column covers its first bin up to one before its last bin, so first 16 and last 32
        // span bins 16 to 31; otherwise it covers its first bin only.
        const int32_t end = std::min(last > first ? last - 1 : first, bins - 1);
        int64_t height;
        int32_t bin = first;
        if (logDecay) {
            auto h = static_cast<int64_t>(barValues_[static_cast<size_t>(first)] * 2.5);
            for (int32_t b = first + 1; b <= end; ++b)
                if (barValues_[static_cast<size_t>(b)] > h) {
                    h = barValues_[static_cast<size_t>(b)];
                    bin = b;
                }
            // h/16 removes the factor of 16 from Analyse. Doubling the logarithm turns a magnitude
            // into a power in the same units, and a non-positive h gives height 0.
            height = h > 0 ? static_cast<int64_t>((std::log(h / 16.0) * 2 * 8192 / std::numbers::ln2 -
                                                   binOffset_[static_cast<size_t>(bin)]) *
                                                  pixelsPerUnit_)
                           : 0;
        } else {
            int32_t value = barValues_[static_cast<size_t>(first)];
            for (int32_t b = first + 1; b <= end; ++b)
                if (barValues_[static_cast<size_t>(b)] > value) {
                    value = barValues_[static_cast<size_t>(b)];
                    bin = b;
                }
            // The fixed-point height is value × scale shifted right by shift_.
            height = (static_cast<int64_t>(value) * columnScale_[static_cast<size_t>(i)]) >> shift_;
        }
        height = std::clamp<int64_t>(height, 0, std::numeric_limits<int32_t>::max());
        // A height at or above the row count reports gain overflow.
        if (height >= rows_) gainOverflow = true;
        columnHeight_[static_cast<size_t>(i)] = static_cast<int>(height);
        columnBin[static_cast<size_t>(i)] = bin;
    }
    strongestHeight_ = 0;
    for (auto& s : segments_) {
        if (s.start < 0) break;
        // A segment takes the height of its starting column only, and the strongest segment
        // records that column's winning bin.
        s.height = columnHeight_[static_cast<size_t>(s.start)];
        if (s.height > strongestHeight_) {
            strongestHeight_ = s.height;
            strongestBin_ = columnBin[static_cast<size_t>(s.start)];
            strongestColumn_ = s.start;
        }
        if (s.height >= s.peakHeight && s.height > 0) {
            s.peakHeight = s.height;
            // A marker reset with peakDelay_ 20 lasts 41 ticks of 25 ms, about one second.
            s.peakCountdown = 2 * peakDelay_ + 1;
        }
    }
}

bool SpectrumAnalysis::Tick() {
    // With no peaks enabled, markers are never aged.
    if (numPeaks_ < 1) return false;
    bool vanished = false;
    for (auto& s : segments_) {
        if (s.start < 0) break;
        if (s.peakHeight <= 0) continue;
        if (--s.peakCountdown > 0) continue;
        // With a speed the marker is held again rather than lowered.
        if (peakSpeed_ == 0) {
            s.peakHeight = 0;
            vanished = true;
        } else {
            s.peakCountdown = peakSpeed_;
        }
    }
    return vanished;
}

void SpectrumAnalysis::ClearPeaks() {
    for (auto& s : segments_) {
        s.peakHeight = 0;
        s.peakCountdown = 0;
    }
}

void SpectrumAnalysis::ResetData() {
    // The segment list is kept as it is; only the values, heights and peaks drop to zero.
    std::fill(barValues_.begin(), barValues_.end(), 0);
    for (auto& d : decayState_)
        d.Clear();
    for (auto& s : segments_)
        s.height = 0;
    std::fill(columnHeight_.begin(), columnHeight_.end(), 0);
    strongestHeight_ = 0;
    ClearPeaks();
}

// --- read-outs ---

double SpectrumAnalysis::BinFrequency(int bin) const {
    const double step = static_cast<double>(sampleRate_) / fftLength_;
    // A linear read-out gives the bin centre: at 11025 Hz and length 128, the step is about 86.13
    // Hz and bin 3 reads 301.5 Hz.
    if (!logFreq_) return (bin + 0.5) * step;
    // On the log axis, bins 0 and 1 are shifted by a quarter step (about 21.5 and 107.7 Hz);
    // higher bins read bin × step.
    return bin > 1 ? bin * step : (bin + 0.25) * step;
}

double SpectrumAnalysis::ColumnFrequency(int column) const {
    const double zoom = frequencyScale_;
    const double f0 = startFrequency_;
    // This inverts the log axis mapping, where the full row of columns spans a factor of
    // ((n+1)/2)^(1/zoom) above the start.
    if (logFreq_) return f0 * std::pow((fftLength_ + 1) / 2.0, column / (columns_ * zoom));
    return f0 + static_cast<double>(column) / columns_ * (sampleRate_ / 2.0) / zoom;
}

double SpectrumAnalysis::RowLevel(int row) const {
    // The row is turned into a fraction from the top, clamped to 0..1. The log scale reads 0 dB at
    // the top down to -60 dB at the bottom. The linear scale reads from verticalScale/100 down to
    // 0, so a scale of 200 gives 2.0 at row 0.
    const double fromTop = std::clamp(static_cast<double>(row) / rows_, 0.0, 1.0);
    if (logAmp_) return -60.0 * fromTop;
    return (1.0 - fromTop) * verticalScale_ / 100.0;
}
