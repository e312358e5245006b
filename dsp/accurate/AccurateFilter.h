#pragma once
// Runs an accurate design (AccurateDesign.h) as a cascade of state-variable peaking sections over
// one or two channels, both channels side by side in one pair of doubles.
//
// The trapezoidal state-variable form keeps its poles well placed for narrow sections far below
// the sample rate and stays well behaved while its coefficients move, which is what a slider
// change does here: a new design does not replace the old one at once but glides to it over
// RampMs. Every 32 frames the sections' centre, bandwidth and gain step along the way (log
// frequency, log bandwidth, dB) and the coefficients are exact there; between those frames they
// move linearly, one small step per frame, so the output never jumps. The filter works sample by
// sample and holds nothing back: it adds no latency. Nothing here allocates, locks or logs.

#include <array>
#include <cstdint>
#include <limits>

#include "dsp/accurate/AccurateDesign.h"

class AccurateFilter {
public:
    static constexpr double RampMs = 20;
    static constexpr int RampStepFrames = 32;

    // A flat filter at the rate, state cleared.
    void Prepare(double sampleRate);
    // Moves to the design: at once when `glide` is false (a stream that has not started), else
    // over RampMs from wherever the sections are now, even in the middle of another glide. The
    // design's rate must be the rate prepared.
    void SetDesign(const AccurateDesign& design, bool glide);
    // Clears the sections' state (the stream starts afresh), keeping the design.
    void Reset();

    // Filters `frames` interleaved frames of `channels` (1 or 2) doubles in place.
    void Process(double* data, int frames, int channels);
    // Filters 16-bit interleaved frames in place, rounding and saturating. Channel select 0 filters
    // every channel, 1 the first only, 2 the second only of a stereo stream (the other keeps its
    // samples). True when an output sample had to be saturated.
    bool ProcessPcm16(int16_t* data, int frames, int channels, int channelSelect);

    int SectionCount() const { return count_; }
    bool Gliding() const { return gliding_; }

private:
    using Pair = double __attribute__((vector_size(16)));
    struct Params {
        double LogFrequency = 0;
        double LogQ = 0;
        double Gain = 0;
    };
    struct Coefficients {
        double a1 = 1, a2 = 0, a3 = 0, m1 = 0;
    };

    static constexpr int BlockFrames = 256;
    template <typename Load, typename Store> void run(int frames, Load load, Store store);
    template <int G, bool Glide> void runGroup(int first, Pair* x, int frames);
    template <bool Glide> void runBlock(Pair* block, int frames);
    struct Cache {
        double LogFrequency = std::numeric_limits<double>::quiet_NaN(), G = 0;
        double LogQ = std::numeric_limits<double>::quiet_NaN(), Q = 1;
    };
    // The coefficients of section i at now_[i].
    Coefficients coefficients(int i);
    void stepRamp();

    double sampleRate_ = 44100;
    int count_ = 0; // sections running
    std::array<Params, MaxAccurateSections> now_{}, step_{}, target_{};
    std::array<Coefficients, MaxAccurateSections> coef_{}, delta_{}, next_{};
    std::array<Cache, MaxAccurateSections> cache_{};
    std::array<Pair, MaxAccurateSections> ic1_{}, ic2_{};
    bool gliding_ = false;
    int rampLeft_ = 0;    // steps of RampStepFrames left in the glide
    int frameInStep_ = 0; // frames run since the last step
    int targetCount_ = 0; // sections of the design glided to
};
