#pragma once
// The 31 equalizer bands of the main window: their frequencies from a start frequency, an end
// frequency and a quality term, the factory layouts, and the start table of the filter list.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

class TMMEQFilterList;

class EBandLayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int BandCount = 31;

struct EqualizerBand {
    int32_t Freq = 0; // centre, truncated
    int32_t Low = 0;
    int32_t High = 0;
};

struct BandLayout {
    double BandsPerOctave = 0; // r
    double HalfBandwidth = 0;  // H, in octaves
    std::array<EqualizerBand, BandCount> Bands{};
    // The frequency labels above the sliders: the exact centre as "%5.0f" (rounded, not truncated).
    std::array<std::string, BandCount> Labels{};
    // "1/" followed by the whole bands per octave.
    std::string OctaveLabel;
};

// Computes the bands. Start and end must be positive and different: equal ones would divide by
// zero and a zero frequency has no logarithm (both raise EBandLayoutError).
BandLayout CalcLogFreq(int startFrequency, int endFrequency, int quality);

// Entries 0 to 30 of the list get the bands' edges at 0 dB, each in one parameter change. The
// list must hold at least 31 entries.
void ApplyBandLayout(const BandLayout& layout, TMMEQFilterList& filters);

enum class FactoryLayout { Default, StartUp, Subwoofer, NoiseField, SpeechLevel };

struct LayoutParameters {
    int StartFrequency;
    int EndFrequency;
    int Quality;
};

LayoutParameters FactoryLayoutParameters(FactoryLayout layout);

// The filter list the main window starts with: its stored 20-25 Hz filter, then one filter per row
// of the start table (the last one 17000-20000 Hz), 32 entries at 0 dB. Entries 0 to 30 are the
// bands and are recomputed before use; the last entry is never driven by a slider.
void SetUpMainFilterList(TMMEQFilterList& filters);
constexpr int MainFilterCount = BandCount + 1;
