#pragma once
// The arithmetic behind the main window's displays, without widgets: the 32 display bands the
// spectrum is divided into, the band bars made from the fine analyser's bins, the loudest bar,
// the peak-hold text, the envelope of a level meter's history and the stereo phase correlation
// with its running mean. The window feeds these from its connectors' readings and draws the
// results; each function is a fixed loop that allocates nothing, as they run once per buffer.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

constexpr int DisplayBandCount = 32;

// The frequency printed at each of the 33 ticks of the big spectrum's scale (tick i is where bar i
// begins); the peak frequency of bar i is entry i.
constexpr std::array<int32_t, DisplayBandCount + 1> BandScaleLabels = {
    20,   25,   31,   40,   50,   63,   80,   100,  125,  160,  200,   250,   315,   400,   500,   630,  800,
    1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000, 22050, 24000};

// Centre, lower and upper frequency in Hz of the display bands.
struct ScanBands {
    std::array<int32_t, DisplayBandCount> Freq{};
    std::array<int32_t, DisplayBandCount> Low{};
    std::array<int32_t, DisplayBandCount> High{};
};

// The display bands from a start and end frequency and a quality term in tenths; 31 bands
// between start and end, and one more above the end. Start and end must be positive and
// different (EBandLayoutError otherwise).
ScanBands CalcScanBands(int startFrequency, int endFrequency, int quality10);

// The 32 bars of the big spectrum from the fine analyser's bars: bars 10 to 30 are the loudest
// bin inside each display band (`binOf` maps a frequency to a bin), the ten lowest come from the
// first eight bins, bar 31 is half of band 30.
std::array<int32_t, DisplayBandCount> SpectrumBars(const ScanBands& bands, std::span<const int32_t> bins,
                                                   const std::function<int(double)>& binOf);

// The first index of the largest bar (0 when every bar is 0 or below).
int LoudestBar(std::span<const int32_t> bars);

// A peak magnitude as the peak-hold panel shows it: decibels below full scale minus 0.01, with
// two decimals ("-0.01" at 32768), or "-Inf" for 0.
std::string PeakHoldText(int32_t peak);

// The envelope of a level meter's peak history (entries 2 to 58 walked in order): rises fast,
// falls slowly. The white meters show it.
int32_t EnvelopeValue(std::span<const int32_t> history);

// Pearson correlation of two equally long runs of samples; 0 when either run is constant.
double Correlation(std::span<const double> left, std::span<const double> right);

// The correlation meter's reading: during the warm-up the mean of what came so far, then the
// mean of the last 145 correlations; in thousandths, truncated.
class CorrelationMean {
public:
    static constexpr int Length = 144;
    // Adds one correlation; returns the value to draw (the last one drawn in this call).
    int Add(double rho);
    int Count() const { return count_; }
    void Reset();

private:
    std::array<long double, Length + 2> history_{};
    int count_ = 1;
};

// Where the correlation meter draws its marker for a reading in thousandths: x 50 at -1000,
// 300 at 0, 550 at +1000.
int CorrelationMarkerX(int value);
