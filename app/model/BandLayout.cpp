/*
 * Spaces 31 band centres geometrically from the start to the end frequency and derives each band's
 * edges from a half-bandwidth that narrows as the quality term grows. It then copies those edges
 * into a filter list, maps the factory layouts to their parameters, and builds the fixed 32-entry
 * filter list used at start-up.
 */
#include "app/model/BandLayout.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "dsp/equalizer/MMEQFilter.h"

namespace {

// Round half to even, as the band edges are rounded.
int32_t roundHalfEven(double value) {
    // Saving and restoring the rounding mode lets nearbyint round half to even whatever mode the
    // caller set.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return static_cast<int32_t>(rounded);
}

} // namespace

BandLayout CalcLogFreq(int startFrequency, int endFrequency, int quality) {
    if (startFrequency <= 0 || endFrequency <= 0) throw EBandLayoutError("Invalid floating point operation");
    if (startFrequency == endFrequency) throw EBandLayoutError("Floating point division by zero");

    BandLayout layout;
    const double f0 = startFrequency;
    const double f1 = endFrequency;
    // Thirty steps span log2(end/start) octaves. For 20 to 20000 Hz that is 30/9.966 = 3.01 bands
    // per octave, k = 1.2589 and the label "1/3".
    const double r = (BandCount - 1) / (std::log2(f1) - std::log2(f0));
    const double k = std::pow(2.0, 1.0 / r);
    const double o = r + quality;
    // H solves for the edge ratio that a quality-shifted o implies. With r = 3.01 and quality 3, o
    // = 6.01, giving H ≈ 0.12 octave.
    const double h = std::log((1 + std::sqrt(1 + 4 * o * o)) / (2 * o)) / std::log(2.0);
    layout.BandsPerOctave = r;
    layout.HalfBandwidth = h;
    layout.OctaveLabel = "1/" + std::to_string(static_cast<long long>(std::trunc(r)));

    const double below = std::pow(2.0, -h);
    const double above = std::pow(2.0, h);
    // Starting one step below f0 makes the first multiplication land exactly on the start
    // frequency.
    double s = f0 / k;
    for (int i = 0; i < BandCount; ++i) {
        s *= k;
        char label[32];
        std::snprintf(label, sizeof label, "%5.0f", s);
        layout.Labels[i] = label;
        EqualizerBand& band = layout.Bands[i];
        // The centre is truncated while its label is rounded, so the two can differ by one. The
        // edges are computed from the truncated centre.
        band.Freq = static_cast<int32_t>(std::trunc(s));
        // Example: centre 20 with H = 0.12 gives 18.40 → 18 and 21.73 → 22.
        band.Low = roundHalfEven(below * band.Freq);
        band.High = roundHalfEven(above * band.Freq);
    }
    return layout;
}

void ApplyBandLayout(const BandLayout& layout, TMMEQFilterList& filters) {
    // Bounding by both counts lets a short list take only its first entries.
    for (int i = 0; i < BandCount && i < filters.Count(); ++i)
        filters.Items(i)->SetParams(static_cast<float>(layout.Bands[i].Low),
                                    static_cast<float>(layout.Bands[i].High), 0.0f);
}

LayoutParameters FactoryLayoutParameters(FactoryLayout layout) {
    switch (layout) {
    case FactoryLayout::Default:
        return {20, 20000, 3};
    case FactoryLayout::StartUp:
        return {20, 20000, 6};
    case FactoryLayout::Subwoofer:
        return {20, 125, 6};
    case FactoryLayout::NoiseField:
        return {10000, 13000, 6};
    case FactoryLayout::SpeechLevel:
        return {80, 4000, 6};
    }
    // Reached only for a value outside the named layouts, which get the start-up parameters.
    return {20, 20000, 6};
}

void SetUpMainFilterList(TMMEQFilterList& filters) {
    filters.Clear();
    // This extra leading filter plus the 31 table rows give MainFilterCount entries.
    filters.Add(new TMMEQFilter(20.0f, 25.0f, 0.0f));
    static constexpr int table[][2] = {
        {20, 40},      {45, 55},       {55, 70},       {70, 90},       {90, 110},      {110, 135},
        {150, 170},    {190, 210},     {240, 260},     {300, 330},     {390, 410},     {490, 515},
        {620, 640},    {780, 820},     {990, 1010},    {1230, 1270},   {1580, 1620},   {1980, 2020},
        {2480, 2520},  {3130, 3170},   {3980, 4020},   {4980, 5020},   {6100, 6400},   {7900, 8100},
        {9800, 10900}, {11800, 13000}, {15000, 17000}, {15000, 17000}, {15000, 17000}, {15000, 17000},
        {17000, 20000}};
    static_assert(std::size(table) == BandCount);
    for (const auto& row : table)
        filters.Add(new TMMEQFilter(static_cast<float>(row[0]), static_cast<float>(row[1]), 0.0f));
}
