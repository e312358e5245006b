#pragma once
// The design of the accurate equalizer. The target is a smooth curve through the slider points on
// a logarithmic frequency axis: a monotone piecewise cubic, which never rises above or falls below
// two neighbouring points between them. The cascade has one peaking second-order section on every
// point and one halfway (in log frequency) between every two neighbours, each with a bandwidth
// set by the spacing around it; the section gains are solved so that the cascade passes through
// the curve at all those places. Pinning the halfway places too is what keeps the response from
// rippling between the points.
//
// Neighbouring sections overlap, so a section's gain is not its target's: the solve works on the
// cascade's true response in dB (the sum of the sections' responses) and runs Newton steps until
// the largest error is below a ten-thousandth of a decibel. Nothing here allocates, locks or logs.

#include <array>
#include <cstdint>
#include <span>

constexpr int MaxAccuratePoints = 40;
constexpr int MaxAccurateSections = 2 * MaxAccuratePoints - 1;

// A slider point: its centre frequency in Hz and its gain in dB.
struct AccuratePoint {
    double Frequency = 0;
    double Gain = 0;
};

// A peaking section H(s) = (s^2 + s A/Q + 1) / (s^2 + s/(Q A) + 1), A = 10^(Gain/40), mapped to
// the sample rate by the bilinear transform with its centre kept in place. Boost and cut of the
// same size are exact inverses of each other.
struct AccurateSection {
    double Frequency = 1000; // Hz
    double Q = 1;
    double Gain = 0; // dB at the centre
};

struct AccurateDesign {
    double SampleRate = 44100;
    int Count = 0; // sections in use
    std::array<AccurateSection, MaxAccurateSections> Sections{};
    // The largest distance in dB between the cascade and the curve at the sections' centres.
    double LargestError = 0;
};

// Points may come in any order; points at 0 Hz or below, at 0.49 of the sample rate or above, and
// beyond the first MaxAccuratePoints are left out, and points closer than 0.1 % in frequency
// are merged (their gains averaged). No points: no sections, a flat response.
AccurateDesign DesignAccurateEqualizer(double sampleRate, std::span<const AccuratePoint> points);

// The gain in dB of one section, and of the whole cascade, at a frequency below half the rate.
double AccurateSectionResponse(const AccurateSection& section, double sampleRate, double frequency);
double AccurateDesignResponse(const AccurateDesign& design, double frequency);
