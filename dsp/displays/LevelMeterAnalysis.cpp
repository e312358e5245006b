/*
 * Turns blocks of PCM into the position of a level bar and a peak marker on a scale of spots_
 * steps. Reading finds a block's peak magnitude. SetLevelValue smooths that through LevelDecay and
 * maps it onto a logarithmic or linear scale. Tick, called repeatedly, holds the peak marker and
 * then lowers it. repaint, pcmOverflow and gainOverflow are only ever set here, never cleared.
 */
#include "dsp/displays/LevelMeterAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Rounds to the nearest integer, halves to even (the default rounding mode).
int32_t rnd(double x) {
    return static_cast<int32_t>(std::nearbyint(x));
}

} // namespace

// --- decay ---

float LevelDecay::Factor(int decay) {
    // The level falls to 0.0001 of itself over 2^decay calls: decay 4 gives 0.0001^(1/16) ≈ 0.562
    // per call.
    return static_cast<float>(std::pow(0.0001, 1.0 / std::ldexp(1.0, decay)));
}

int LevelDecay::RingLength(int decay) {
    // Decay 1 gives 1 (clamped up from 0), decay 5 gives 8 and decay 16 gives 30.
    return std::clamp(2 * decay - 2, 1, 32);
}

void LevelDecay::Configure(int decay) {
    factor = Factor(decay);
    ringLength = RingLength(decay);
    // Keeps the ring index inside a ring that may have become shorter.
    position = std::min(position, ringLength - 1);
}

void LevelDecay::Clear() {
    level = 0.0f;
    position = 0;
    fill = 0;
    sum = 0;
    ring.fill(0);
}

int32_t LevelDecay::Apply(TMMDecayMode mode, int32_t value) {
    if (mode == dmNone) return value;
    position = (position + 1) % ringLength;
    fill = std::min(fill + 1, ringLength);
    switch (mode) {
    case dmStepUp:
        // Step-up mode lets the level decay on every call but jump straight to any higher value,
        // so rises show at once and falls glide.
        level = level * factor;
        if (static_cast<float>(value) > level) {
            level = static_cast<float>(value);
            return value;
        }
        return static_cast<int32_t>(level);
    case dmExponential:
        // Exponential mode is a one-pole average: with factor 0.562, a step from 0 to 1000 reads
        // 437 after one call.
        level = level * factor + (1.0f - factor) * static_cast<float>(value);
        return static_cast<int32_t>(std::floor(level));
    case dmUniform:
        // Uniform mode keeps a moving sum over the last fill values; the value leaving the ring is
        // subtracted, so each call costs the same whatever the ring length.
        sum += static_cast<int64_t>(value) - ring[static_cast<size_t>(position)];
        ring[static_cast<size_t>(position)] = value;
        return static_cast<int32_t>(sum / fill);
    default:
        return value;
    }
}

// --- the meter ---

LevelMeterAnalysis::LevelMeterAnalysis() {
    decay_state_.Configure(decay_);
    recomputeRefreshBytes();
}

void LevelMeterAnalysis::recomputeRefreshBytes() {
    refreshBytes_ = (static_cast<int32_t>(bitLength_) + 1) * (static_cast<int32_t>(mode_) + 1) * samples_;
}

void LevelMeterAnalysis::SetBitLength(TMMBits value) {
    bitLength_ = value;
    recomputeRefreshBytes();
}

void LevelMeterAnalysis::SetMode(TMMMode value) {
    mode_ = value;
    recomputeRefreshBytes();
}

void LevelMeterAnalysis::SetChannel(TMMChannel value) {
    channel_ = value;
    recomputeRefreshBytes();
}

void LevelMeterAnalysis::SetSamples(int value) {
    samples_ = std::max(value, 1);
    recomputeRefreshBytes();
}

void LevelMeterAnalysis::SetSensitivy(int value) {
    // Sensitivity is the level in dB at the bottom of the scale, from −90 to −9.
    sensitivy_ = std::clamp(value, -90, -9);
}

void LevelMeterAnalysis::SetGain(int value) {
    // Out-of-range gains are ignored rather than clamped. (gain_ + 8) / 8 is the level multiplier,
    // so −8 mutes and 32 gives ×5.
    if (value < -8 || value > 32) return;
    gain_ = value;
}

void LevelMeterAnalysis::SetDecayMode(TMMDecayMode value) {
    decayMode_ = value;
    decay_state_.Clear();
}

void LevelMeterAnalysis::SetDecay(int value) {
    decay_ = std::clamp(value, 1, 16);
    decay_state_.Configure(decay_);
    if (decayMode_ == dmUniform) decay_state_.Clear();
}

void LevelMeterAnalysis::SetNumPeaks(int value) {
    numPeaks_ = std::clamp(value, 0, 5);
    peakCountdown_ = 0;
}

void LevelMeterAnalysis::SetPeakDelay(int value) {
    peakDelay_ = std::clamp(value, 0, 50);
    peakCountdown_ = 0;
}

void LevelMeterAnalysis::SetPeakSpeed(int value) {
    peakSpeed_ = std::clamp(value, 0, 50);
    peakCountdown_ = 0;
}

void LevelMeterAnalysis::SetSpots(int value) {
    spots_ = std::max(value, 1);
    // Keeps both positions on the new scale.
    barPosition_ = std::min(barPosition_, spots_);
    peakPosition_ = std::min(peakPosition_, spots_);
}

void LevelMeterAnalysis::Clear() {
    barPosition_ = 0;
    peakPosition_ = 0;
    peakCountdown_ = 0;
    currentPeak_ = 0;
    redrawPending_ = false;
    decay_state_.Clear();
    repaint = true;
}

void LevelMeterAnalysis::Reading(const uint8_t* data, int32_t bytes) {
    samples_ = 63; // the reading step stays as it was
    const bool sixteen = bitLength_ == b16Bit;
    const bool stereo = mode_ == mStereo;
    const int sampleBytes = sixteen ? 2 : 1;
    const int channels = static_cast<int>(mode_) + 1;
    const int frameBytes = sampleBytes * channels;
    int32_t frames = sixteen && stereo && channel_ != chBoth ? 945 : 63;
    if (!data || bytes <= 0) frames = 0;
    // Limited to the whole frames the block holds: 100 bytes of 16-bit stereo give 25.
    frames = std::min(frames, std::max(bytes, 0) / frameBytes);

    auto sample = [&](int32_t frame, int ch) -> int32_t {
        const uint8_t* p = data + static_cast<size_t>(frame) * frameBytes + ch * sampleBytes;
        if (!sixteen) return *p;
        int16_t s;
        std::memcpy(&s, p, 2);
        return s;
    };
    int32_t peak = 0;
    for (int32_t f = 0; f < frames; ++f) {
        int32_t v;
        if (!stereo) {
            v = sample(f, 0) - DCOffsetL;
        } else if (channel_ == chLeft) {
            v = sample(f, 0) - DCOffsetL;
        } else if (channel_ == chRight) {
            v = sample(f, 1) - DCOffsetR;
        } else {
            // With both channels, the value is the average of the two after each loses its DC
            // offset.
            v = (sample(f, 0) - DCOffsetL + sample(f, 1) - DCOffsetR) / 2;
        }
        // 8-bit samples are unsigned around 128 and are scaled to the 16-bit range: 200 becomes
        // (200 − 128) × 256 = 18432.
        if (!sixteen) v = (v - 128) * 256;
        peak = std::max(peak, std::abs(v));
    }
    if (peak >= FullScale) pcmOverflow = true;
    history_[static_cast<size_t>(historyIndex_)] = peak;
    // The index wraps to 1, not 0, so once it has passed slot 0 that slot is never written again.
    historyIndex_ = historyIndex_ >= HistorySize - 1 ? 1 : historyIndex_ + 1;
    SetLevelValue(peak);
}

void LevelMeterAnalysis::SetLevelValue(int32_t value) {
    int64_t v = std::abs(static_cast<int64_t>(value));
    currentPeak_ = static_cast<int32_t>(v);
    // Returns when the meter already rests at zero with no redraw owed; the decay state does not
    // advance in that case.
    if (v == 0 && barPosition_ == 0 && !redrawPending_) return;
    v = decay_state_.Apply(decayMode_, static_cast<int32_t>(v));

    // The gain is applied in integers: v = 16384 with gain 8 gives 16384 × 16 / 8 = 32768.
    const double g = static_cast<double>(v * (gain_ + 8) / 8);
    const double s = sensitivy_;
    int32_t position;
    if (logAmp_) {
        // The floor of 0.000001 is −120 dB, below any allowed sensitivity, so silence maps to a
        // negative position that is clamped to 0.
        const double dB = 20.0 * std::log10(std::max(0.000001, g / 32767.0));
        // With sensitivity −60 and 20 spots, −30 dBFS maps to (−30 + 60) × 20 / 60 = 10.
        position = rnd((dB - s) * spots_ / -s);
    } else {
        // t is the amplitude at the sensitivity level; it maps to 0, and 32767 maps to spots_.
        const double t = 32767.0 / std::pow(10.0, -s / 20.0);
        position = rnd((g - t) * spots_ / (32767.0 - t));
    }
    position = std::max(position, 0);
    if (Direction == dirSymetric) position /= 2;
    if (position > spots_) {
        gainOverflow = true;
        position = spots_;
    }
    // The marker follows any rise, or equal value, of the bar. It is then held for 2 × peakDelay_
    // + 1 ticks before Tick starts lowering it.
    if (position >= peakPosition_ && position > 0 && numPeaks_ > 0) {
        peakPosition_ = position;
        redrawPending_ = true;
        peakCountdown_ = 2 * peakDelay_ + 1;
    }
    if (position == barPosition_ && !redrawPending_) return;
    barPosition_ = position;
    redrawPending_ = false;
    repaint = true;
}

void LevelMeterAnalysis::Tick() {
    if (peakPosition_ <= 0) return;
    // A countdown cleared by a property change lets the marker fall at this tick rather than
    // leaving it stuck below zero.
    if (peakCountdown_ > 0) --peakCountdown_;
    if (peakCountdown_ > 0) return;
    if (peakSpeed_ != 0) {
        // The marker drops one spot every peakSpeed_ ticks; a speed of 0 drops it to the bottom at
        // once.
        peakPosition_ = std::max(peakPosition_ - 1, 0);
        peakCountdown_ = peakSpeed_;
    } else {
        peakPosition_ = 0;
    }
    redrawPending_ = true;
    repaint = true;
}

int LevelMeterAnalysis::Value() const {
    if (barPosition_ == 0) return 0;
    // On the linear scale the value is the percentage of the scale. On the log scale the position
    // is turned back into an amplitude percentage with the gain undone: with sensitivity −60, the
    // middle of the scale gives 3.
    if (!logAmp_) return rnd(static_cast<double>(barPosition_) * 100 / spots_);
    // A gain of −8 would divide by zero.
    if (gain_ + 8 == 0) return 0;
    const double s = sensitivy_;
    return rnd(std::pow(10.0, (s - s * barPosition_ / spots_) / 20.0) * 8 / (gain_ + 8) * 100);
}

void LevelMeterAnalysis::SetValue(int value) {
    value = std::clamp(value, 0, 100);
    // The percentage is read as an amplitude: 50 gives 16383.5, which rounds to even, 16384.
    SetLevelValue(rnd(value * 32767.0 / 100));
}
