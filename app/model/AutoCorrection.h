#pragma once
// Band detection and automatic correction: the detection reads the output peak detector's level at
// each band's centre and edges and keeps each band's loudest level; the correction turns those
// levels into whole decibels, remembers each band's loudest since the last flattening, and moves
// the sliders toward the average: a band louder than the average is cut, a quieter one boosted,
// by one dB for every few dB of difference.
//
// No timers here: the windows call Detect every 150 ms and Scan every second of wall time, the
// offline jobs by stream time, so a job gives the same result on every machine.

#include <array>
#include <optional>

#include "app/model/BandLayout.h"
#include "app/model/PresetStore.h"

// What the detection needs of a peak detector.
class BandLevelSource {
public:
    virtual ~BandLevelSource() = default;
    virtual int BinCount() const = 0;
    virtual int FreqToBin(double frequency) const = 0;
    // The peak magnitude of a bin; 0 at or beyond BinCount.
    virtual int BinValue(int bin) const = 0;
};

class AutoCorrection {
public:
    AutoCorrection() { Reset(); }

    // Forgets everything, as flattening does: peaks and levels 0, maxima -99, mean 0.
    void Reset();
    // One detection tick over the bands of layout.
    void Detect(const BandLevelSource& source, const BandLayout& layout);
    // One correction tick. Returns the sliders' new positions (clamped to -12..12), or nothing
    // when the tick was abandoned (a level of 0 dB or more cannot be converted); `logarithmic`
    // is the "Logarithmic" layout choice.
    std::optional<FaderPositions> Scan(bool logarithmic);

    // Indexed by band number n = 1..31 (index 0 unused, as AutoMax[0] is only reset).
    std::array<int, BandCount + 1> DetectLevel{};
    std::array<int, BandCount + 1> DetectPeak{};
    std::array<int, BandCount + 1> AutoMax{};
    int AutoMean = 0;

    // The whole-decibel level of a magnitude below 32768: 0 gives -99; otherwise the level
    // rounded to two decimals, then cut toward 0 (-23.45 dB gives -23). Nothing for 32768 and up.
    static std::optional<int> WholeDecibels(int magnitude);
    // The slider step divisor of band n (1..31).
    static int Divisor(int band, bool logarithmic);
};
