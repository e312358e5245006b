#pragma once
// The numbers behind a level meter: one reading of a window of PCM samples, the decay of the
// shown level, its mapping onto a bar of spots on a decibel or linear scale, and the peak-hold
// marker that the 25 ms ticks move. No painting and no locking: the widget owns one of these
// under its own lock.

#include <array>
#include <cstdint>

#include "stream/MMTypes.h"

enum TMMLevelKind { lkHorizontal, lkVertical };
enum TMMLevelDirection { dirNormal, dirReversed, dirSymetric };

// The decay shared by the level meter and the spectrum analyser's bins.
struct LevelDecay {
    // 0.0001^(1/2^decay) and a ring of 2 * decay - 2 entries (1 .. 32).
    static float Factor(int decay);
    static int RingLength(int decay);

    void Configure(int decay);
    void Clear();
    // One step of `mode` with the new raw value; returns the smoothed value.
    int32_t Apply(TMMDecayMode mode, int32_t value);

    float factor = 0.01f;
    float level = 0.0f;
    int ringLength = 1;
    int position = 0;
    int fill = 0;
    int64_t sum = 0;
    std::array<int32_t, 32> ring{};
};

class LevelMeterAnalysis {
public:
    static constexpr int32_t FullScale = 32767;
    static constexpr int HistorySize = 59;

    LevelMeterAnalysis();

    // --- properties, clamped as they are written ---
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits value);
    TMMMode Mode() const { return mode_; }
    void SetMode(TMMMode value);
    TMMChannel Channel() const { return channel_; }
    void SetChannel(TMMChannel value);
    int Samples() const { return samples_; }
    void SetSamples(int value); // at least 1
    int Sensitivy() const { return sensitivy_; }
    void SetSensitivy(int value); // -90 .. -9
    bool LogAmp() const { return logAmp_; }
    void SetLogAmp(bool value) { logAmp_ = value; }
    int Gain() const { return gain_; }
    void SetGain(int value); // a value outside -8 .. 32 is ignored
    TMMDecayMode DecayMode() const { return decayMode_; }
    void SetDecayMode(TMMDecayMode value);
    int Decay() const { return decay_; }
    void SetDecay(int value); // 1 .. 16
    int NumPeaks() const { return numPeaks_; }
    void SetNumPeaks(int value); // 0 .. 5
    int PeakDelay() const { return peakDelay_; }
    void SetPeakDelay(int value); // 0 .. 50
    int PeakSpeed() const { return peakSpeed_; }
    void SetPeakSpeed(int value); // 0 .. 50
    int DCOffsetL = 0;
    int DCOffsetR = 0;
    TMMLevelDirection Direction = dirNormal;

    // The number of spots on the bar; at least 1.
    int Spots() const { return spots_; }
    void SetSpots(int value);

    // Bytes the connector moves on between readings.
    int32_t RefreshBytes() const { return refreshBytes_; }

    // One reading from the samples at `data` (at most `bytes` bytes are examined).
    void Reading(const uint8_t* data, int32_t bytes);
    // Shows a raw level (0 .. 32767 scale).
    void SetLevelValue(int32_t value);
    // One 25 ms tick of the peak-hold marker.
    void Tick();
    // Empties the meter: bar, marker, countdown, current peak and decay state.
    void Clear();

    int Value() const; // 0 .. 100
    void SetValue(int value);

    int32_t CurrentPeak() const { return currentPeak_; }
    const std::array<int32_t, HistorySize>& PeakHistory() const { return history_; }
    int BarPosition() const { return barPosition_; }
    int PeakPosition() const { return peakPosition_; }
    int PeakCountdown() const { return peakCountdown_; }
    float DecayLevel() const { return decay_state_.level; }
    float DecayFactor() const { return decay_state_.factor; }

    // Set by a reading at full scale, a position past the top, or a change to draw; the owner
    // takes them (and clears them) after each call.
    bool pcmOverflow = false;
    bool gainOverflow = false;
    bool repaint = false;

private:
    void recomputeRefreshBytes();

    TMMBits bitLength_ = b8Bit;
    TMMMode mode_ = mMono;
    TMMChannel channel_ = chBoth;
    int samples_ = 50;
    int sensitivy_ = -35;
    bool logAmp_ = true;
    int gain_ = 0;
    TMMDecayMode decayMode_ = dmNone;
    int decay_ = 1;
    int numPeaks_ = 1;
    int peakDelay_ = 20;
    int peakSpeed_ = 0;
    int spots_ = 100;
    int32_t refreshBytes_ = 50;

    int32_t currentPeak_ = 0;
    std::array<int32_t, HistorySize> history_{};
    int historyIndex_ = 0;
    int barPosition_ = 0;
    int peakPosition_ = 0;
    int peakCountdown_ = 0;
    bool redrawPending_ = false;
    LevelDecay decay_state_;
};
