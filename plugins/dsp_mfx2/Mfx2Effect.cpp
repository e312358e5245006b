/*
 * Boosts bass with a low-shelf filter on every channel, widens each adjacent channel pair by
 * scaling its side signal, and soft-clips every sample before writing it back as 16-bit PCM. When
 * the rate differs from the last one used, process rebuilds and clears the filters through
 * configure, so the first buffer at a new rate starts from empty filter state.
 */
#include "plugins/dsp_mfx2/Mfx2Effect.h"

#include <algorithm>
#include <cmath>

#include "plugins/common/DenormalGuard.h"
#include "plugins/common/Pcm16.h"

void Mfx2Effect::configure(int rate) {
    rate_ = rate;
    for (Biquad& b : shelf_) {
        b.setLowShelf(rate, BassFrequency, BassGainDb);
        b.reset();
    }
}

float Mfx2Effect::saturate(float x) {
    constexpr float knee = 0.7071f; // -3 dBFS
    const float a = std::fabs(x);
    // Above the knee, tanh squeezes the excess into the remaining headroom, so magnitudes approach
    // 1.0 but never reach it: x = 1.0 gives 0.7071 + 0.2929 × tanh(1) ≈ 0.930.
    if (a <= knee) return x;
    const float room = 1.0f - knee;
    return std::copysign(knee + room * std::tanh((a - knee) / room), x);
}

void Mfx2Effect::process(int16_t* samples, int frames, int channels, int rate) {
    if (!samples || frames <= 0 || channels < 1 || channels > MaxChannels || rate < 1000) return;
    if (rate != rate_) configure(rate);
    DenormalGuard guard;
    for (int f = 0; f < frames; ++f) {
        int16_t* frame = samples + static_cast<size_t>(f) * static_cast<size_t>(channels);
        for (int c = 0; c < channels; c += 2) {
            if (c + 1 < channels) {
                const float l = shelf_[c].process(frame[c] * Pcm16ToFloat);
                const float r = shelf_[c + 1].process(frame[c + 1] * Pcm16ToFloat);
                const float mid = 0.5f * (l + r);
                // With Width 0, mid + side and mid - side give back l and r unchanged.
                const float side = 0.5f * (l - r) * (1.0f + Width);
                frame[c] = FloatToPcm16(saturate(mid + side), 32767.0f);
                frame[c + 1] = FloatToPcm16(saturate(mid - side), 32767.0f);
            } else {
                frame[c] = FloatToPcm16(saturate(shelf_[c].process(frame[c] * Pcm16ToFloat)), 32767.0f);
            }
        }
    }
    for (Biquad& b : shelf_)
        b.flushTiny();
}
