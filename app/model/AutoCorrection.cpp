/*
 * Detect raises each band's peak magnitude over repeated ticks. Scan then rewrites those peaks in
 * place as whole decibels, adds them into the per-band maxima and their mean, and turns the gap
 * from the mean into slider positions. Reset restores the starting values. Every array is indexed
 * by band number 1..31.
 */
#include "app/model/AutoCorrection.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>

void AutoCorrection::Reset() {
    DetectPeak.fill(0);
    DetectLevel.fill(0);
    AutoMax.fill(-99);
    AutoMean = 0;
}

void AutoCorrection::Detect(const BandLevelSource& source, const BandLayout& layout) {
    // Frequencies that map outside the source's bins read as 0, so a band at the analyser's edge
    // cannot index past it.
    auto level = [&](double frequency) {
        const int bin = source.FreqToBin(frequency);
        return bin >= 0 && bin < source.BinCount() ? source.BinValue(bin) : 0;
    };
    for (int n = 1; n <= BandCount; ++n) {
        const EqualizerBand& band = layout.Bands[n - 1];
        DetectLevel[n] = std::max({level(band.Freq), level(band.Low), level(band.High)});
        DetectPeak[n] = std::max(DetectPeak[n], DetectLevel[n]);
    }
}

// Example: 16384 gives 20·log10(0.5) = -6.0206, which rounds to -6.02 at two decimals and is then
// cut to -6.
std::optional<int> AutoCorrection::WholeDecibels(int magnitude) {
    if (magnitude == 0) return -99;
    const double v = std::abs(static_cast<double>(magnitude));
    if (v >= 32768) return std::nullopt;
    // The caller's rounding mode is saved and restored, so nearbyint always rounds to nearest
    // here.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double d = std::nearbyint(20 * std::log10(v / 32768) * 100) / 100;
    std::fesetround(saved);
    return -static_cast<int>(std::trunc(-d));
}

int AutoCorrection::Divisor(int band, bool logarithmic) {
    if (band <= 7) return 5;
    if (band <= 24) return logarithmic ? 6 : 4;
    if (band <= 28) return 5;
    return 12;
}

std::optional<FaderPositions> AutoCorrection::Scan(bool logarithmic) {
    AutoMean = 0;
    for (int n = 1; n <= BandCount; ++n) {
        const auto level = WholeDecibels(DetectPeak[n]);
        // An abandoned tick leaves AutoMean at 0 and AutoMax untouched.
        if (!level) return std::nullopt; // bands converted so far keep their values
        DetectPeak[n] = *level;
    }
    for (int n = 1; n <= BandCount; ++n) {
        // The logarithmic layout lowers bands 1 to 9 by 18 dB before they enter the maxima.
        if (logarithmic && n <= 9) DetectPeak[n] -= 18;
        AutoMax[n] = std::max(AutoMax[n], DetectPeak[n]);
        AutoMean += AutoMax[n];
    }
    AutoMean /= BandCount; // truncates toward zero
    FaderPositions positions{};
    for (int n = 1; n <= BandCount; ++n)
        positions[n - 1] = std::clamp((AutoMean - AutoMax[n]) / Divisor(n, logarithmic), -12, 12);
    return positions;
}
