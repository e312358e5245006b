/*
 * Scans 8- or 16-bit PCM blocks for the sample farthest from silence and turns that peak into the
 * factor that brings it to full scale. The factor is then applied either sample by sample or
 * through a table of every sample value. Every block must go through Add before Gain is read. The
 * table is filled by running ApplyNormalizeGain on each value, so both ways give identical bytes.
 */
#include "app/jobs/Normalizer.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A channel count below 1 becomes 1, so the frame size in Add is never zero.
NormalizeScan::NormalizeScan(int bits, int channels) : bits_(bits), channels_(std::max(channels, 1)) {}

void NormalizeScan::Add(std::span<const uint8_t> block) {
    const size_t sampleBytes = bits_ == 16 ? 2 : 1;
    const size_t frameBytes = sampleBytes * channels_;
    // Integer division drops a trailing part frame, and a block shorter than one frame adds
    // nothing.
    const size_t frames = block.size() / frameBytes;
    if (frames == 0) return;
    for (int channel = 0; channel < channels_; ++channel) {
        NormalizePeak best;
        bool found = false;
        for (size_t frame = 0; frame < frames; ++frame) {
            const uint8_t* at = block.data() + frame * frameBytes + channel * sampleBytes;
            NormalizePeak candidate;
            if (bits_ == 16) {
                int16_t sample;
                std::memcpy(&sample, at, 2);
                // The magnitude is taken as int, so -32768 gives 32768, which is above full scale
                // and leaves Gain empty.
                candidate = {sample, std::abs(static_cast<int>(sample))};
            } else {
                candidate = {*at, std::abs(static_cast<int>(*at) - 128)};
            }
            // Both this and the file-wide comparison are strict, so on equal magnitudes the sample
            // met first in the order block, channel, frame stays.
            if (!found || candidate.Magnitude > best.Magnitude) best = candidate;
            found = true;
        }
        if (!seen_ || best.Magnitude > peak_.Magnitude) peak_ = best;
        seen_ = true;
    }
}

std::optional<long double> NormalizeScan::Gain() const {
    if (peak_.Magnitude == 0 || peak_.Magnitude >= FullScale()) return std::nullopt;
    // E.g. a 16-bit peak of 16384 gives 32767/16384 ≈ 1.99994, and an 8-bit peak of 64 gives
    // 127/64 = 1.984375.
    return static_cast<long double>(FullScale()) / peak_.Magnitude;
}

void ApplyNormalizeGain(std::span<uint8_t> block, int bits, long double gain) {
    // The caller's rounding mode is put back at the end. Here nearbyintl rounds halves to even,
    // e.g. 4.5 to 4.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    if (bits == 16) {
        // An odd trailing byte is left as it is.
        for (size_t i = 0; i + 1 < block.size(); i += 2) {
            int16_t sample;
            std::memcpy(&sample, block.data() + i, 2);
            const long double scaled = std::nearbyintl(sample * gain);
            const int16_t out = static_cast<int16_t>(std::clamp<long double>(scaled, -32768, 32767));
            std::memcpy(block.data() + i, &out, 2);
        }
    } else {
        for (auto& byte : block) {
            // 8-bit samples are centred on 128 before scaling and shifted back after; the clamp
            // keeps results in 0..255.
            const long double scaled = std::nearbyintl((static_cast<int>(byte) - 128) * gain) + 128;
            byte = static_cast<uint8_t>(std::clamp<long double>(scaled, 0, 255));
        }
    }
    std::fesetround(saved);
}

std::string NormalizeGainText(long double gain) {
    char text[64];
    std::snprintf(text, sizeof text, "%7.4Lf db", gain);
    return text;
}

NormalizeGainTable::NormalizeGainTable(int bits, long double gain) : bits_(bits) {
    const int values = bits == 16 ? 65536 : 256;
    table_.resize(static_cast<size_t>(values));
    for (int v = 0; v < values; ++v) {
        uint8_t sample[2];
        if (bits == 16) {
            // The index is read as unsigned and reinterpreted as signed (0xFFFF stands for -1),
            // matching how Apply turns a block's bytes into an index.
            const auto s = static_cast<int16_t>(static_cast<uint16_t>(v));
            std::memcpy(sample, &s, 2);
        } else {
            sample[0] = static_cast<uint8_t>(v);
        }
        ApplyNormalizeGain({sample, bits == 16 ? 2u : 1u}, bits, gain);
        if (bits == 16) {
            std::memcpy(&table_[static_cast<size_t>(v)], sample, 2);
        } else {
            table_[static_cast<size_t>(v)] = sample[0];
        }
    }
}

void NormalizeGainTable::Apply(std::span<uint8_t> block) const {
    if (bits_ == 16) {
        for (size_t i = 0; i + 1 < block.size(); i += 2) {
            uint16_t v;
            std::memcpy(&v, block.data() + i, 2);
            // Native byte order is used both here and when the table was filled, so index and
            // entry agree.
            std::memcpy(block.data() + i, &table_[v], 2);
        }
    } else {
        for (auto& byte : block)
            byte = static_cast<uint8_t>(table_[byte]);
    }
}
