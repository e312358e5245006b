/*
 * Computes the spectrum display's readings. It builds band edges from a frequency range, takes bar
 * heights from analyser bins, finds the loudest bar, formats the peak-hold text and computes a
 * decaying envelope over a history. It also computes a stereo correlation, its running mean and
 * the screen position of the correlation marker. The functions share no state except the running
 * mean held in CorrelationMean.
 */
#include "app/model/DisplayReadings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "app/model/BandLayout.h"

namespace {
// Unlike BandLayout's helper, this one uses the current rounding mode. It rounds half to even only
// while the default mode is in effect.
int32_t roundHalfEven(double value) {
    return static_cast<int32_t>(std::nearbyint(value));
}
} // namespace

ScanBands CalcScanBands(int startFrequency, int endFrequency, int quality10) {
    if (startFrequency <= 0 || endFrequency <= 0 || startFrequency == endFrequency)
        throw EBandLayoutError("Invalid band range " + std::to_string(startFrequency) + " to " +
                               std::to_string(endFrequency) + " Hz");
    const int n = BandCount;
    const double r = (n - 1) / (std::log2(endFrequency) - std::log2(startFrequency));
    const double k = std::pow(2.0, 1.0 / r);
    // The quality is given in tenths, so 30 acts like a quality of 3.
    const double o = r + quality10 / 10.0;
    const double h = std::log((1 + std::sqrt(1 + 4 * o * o)) / (2 * o)) / std::log(2.0);
    ScanBands bands;
    double s = startFrequency / k;
    // The geometric steps continue for every display entry, not only the 31 bands.
    for (int i = 0; i < DisplayBandCount; ++i) {
        s *= k;
        bands.Freq[i] = static_cast<int32_t>(s);
        bands.Low[i] = roundHalfEven(std::pow(2.0, -h) * bands.Freq[i]);
        bands.High[i] = roundHalfEven(std::pow(2.0, h) * bands.Freq[i]);
    }
    return bands;
}

std::array<int32_t, DisplayBandCount> SpectrumBars(const ScanBands& bands, std::span<const int32_t> bins,
                                                   const std::function<int(double)>& binOf) {
    std::array<int32_t, DisplayBandCount> level{};
    const int count = static_cast<int>(bins.size());
    for (int i = 0; i < DisplayBandCount; ++i) {
        // A band whose bin range is empty after clamping stays at level 0.
        const int lo = std::max(binOf(bands.Low[i]), 0);
        // A bin at the analyser's end has no value: the band stops before it.
        const int hi = std::min(binOf(bands.High[i]), count - 1);
        for (int b = lo; b <= hi; ++b)
            level[i] = std::max(level[i], bins[b]);
    }
    auto bin = [&](int b) { return b < count ? bins[b] : 0; };
    std::array<int32_t, DisplayBandCount> bars{};
    // Bars 10 to 30 come from the band maxima. The low bars read single bins directly: bar 0 is
    // half of bin 0, bar 4 averages bins 2 and 3, and bar 31 is half of band 30.
    for (int i = 10; i <= 30; ++i)
        bars[i] = level[i];
    bars[0] = bin(0) / 2;
    bars[1] = bin(0);
    bars[2] = bin(1);
    bars[3] = bin(2);
    bars[4] = (bin(2) + bin(3)) / 2;
    bars[5] = bin(3);
    bars[6] = bin(4);
    bars[7] = bin(5);
    bars[8] = bin(6);
    bars[9] = bin(7);
    bars[31] = level[30] / 2;
    return bars;
}

// Ties keep the earliest bar. If no bar is above 0, the result is index 0.
int LoudestBar(std::span<const int32_t> bars) {
    int index = 0;
    int32_t loudest = 0;
    for (int i = 0; i < static_cast<int>(bars.size()); ++i)
        if (bars[i] > loudest) {
            loudest = bars[i];
            index = i;
        }
    return index;
}

std::string PeakHoldText(int32_t peak) {
    if (peak == 0) return "-Inf";
    char text[32];
    // Example: a peak of 16384 gives -6.0206 - 0.01 = -6.0306, shown as "-6.03".
    std::snprintf(text, sizeof text, "%2.*f", 2, 20 * std::log10(std::abs(peak) / 32768.0) - 0.01);
    return text;
}

int32_t EnvelopeValue(std::span<const int32_t> history) {
    float c = 0;
    // Only history entries 2 to 58 contribute. Each magnitude above the running value uses the
    // 1.0094 coefficient; otherwise the value keeps 99.997% of its distance from the new
    // magnitude.
    for (int i = 2; i <= 58 && i < static_cast<int>(history.size()); ++i) {
        const float m = static_cast<float>(std::abs(history[i]));
        c = m > c ? m + (c - m) * 1.0094186827f : m + (c - m) * 0.99997f;
    }
    return static_cast<int32_t>(c);
}

// Pearson correlation over the common length. Example: right = -left gives -1, and a constant
// channel (zero variance) gives 0.
double Correlation(std::span<const double> left, std::span<const double> right) {
    const size_t n = std::min(left.size(), right.size());
    if (n == 0) return 0;
    const double ml = std::accumulate(left.begin(), left.begin() + n, 0.0) / n;
    const double mr = std::accumulate(right.begin(), right.begin() + n, 0.0) / n;
    double sll = 0, srr = 0, slr = 0;
    for (size_t i = 0; i < n; ++i) {
        const double l = left[i] - ml, r = right[i] - mr;
        sll += l * l;
        srr += r * r;
        slr += l * r;
    }
    const double product = sll * srr;
    return product == 0 ? 0 : slr / std::sqrt(product);
}

int CorrelationMean::Add(double rho) {
    int drawn = 0;
    // Until the count reaches Length, the newest value goes to entry count_ and the mean of
    // entries 1..count_ is returned ×1000. Example: Add(0.5) right after Reset returns 500.
    if (count_ <= Length) {
        history_[count_] = rho;
        long double sum = 0;
        for (int i = 1; i <= count_; ++i)
            sum += history_[i];
        drawn = static_cast<int>(sum / count_ * 1000);
        ++count_;
    }
    // Once the count reaches Length, the history shifts up, the newest value takes entry 0, and
    // this average replaces any value the first block drew.
    if (count_ >= Length) {
        // The count reaches 145 and stays: the newest value in entry 0, the oldest falls off.
        for (int i = count_; i >= 1; --i)
            history_[i] = history_[i - 1];
        history_[0] = rho;
        long double sum = 0;
        for (int i = 0; i <= Length; ++i)
            sum += history_[i];
        drawn = static_cast<int>(sum / count_ * 1000);
    }
    return drawn;
}

void CorrelationMean::Reset() {
    history_.fill(0);
    // Starting at 1 makes the first Add write entry 1, which the warm-up average reads from.
    count_ = 1;
}

int CorrelationMarkerX(int value) {
    // The clamp limits the marker to x = 50..550. Example: 500 gives 425.
    return 300 + std::clamp(value, -1000, 1000) / 4;
}
