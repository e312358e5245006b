#pragma once
// The two passes of normalising a PCM file, as plain functions over blocks: the scan finds the
// loudest sample, the gain brings it to full scale, and the second pass scales every sample by it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct NormalizePeak {
    // The loudest sample as stored (signed for 16 bits, unsigned for 8 bits); ties keep the
    // earlier one.
    int Sample = 0;
    // Its distance from silence (|s| as 32 bits for 16 bits, |s - 128| for 8 bits).
    int Magnitude = 0;
};

class NormalizeScan {
public:
    // bits 8 or 16, channels 1 or more.
    NormalizeScan(int bits, int channels);
    // One block of whole frames (a trailing part frame is ignored). Per block and channel the
    // loudest sample is found, and the file's peak keeps the loudest of those.
    void Add(std::span<const uint8_t> block);
    const NormalizePeak& Peak() const { return peak_; }
    bool Seen() const { return seen_; }

    // Full scale: 32767 or 127.
    int FullScale() const { return bits_ == 16 ? 32767 : 127; }
    // The gain F / m, or nothing when the peak reaches full scale already or the file is silent
    // (there is nothing to bring up).
    std::optional<long double> Gain() const;

private:
    int bits_;
    int channels_;
    NormalizePeak peak_;
    bool seen_ = false;
};

// Scales a block in place: 16-bit samples to clamp(round(s * g)), 8-bit ones around 128; halves
// round to even. The plain reference of NormalizeGainTable.
void ApplyNormalizeGain(std::span<uint8_t> block, int bits, long double gain);

// The same scaling through a table of every sample value, computed once per file: the second
// pass then costs a lookup a sample.
class NormalizeGainTable {
public:
    NormalizeGainTable(int bits, long double gain);
    void Apply(std::span<uint8_t> block) const;

private:
    int bits_;
    std::vector<int16_t> table_; // indexed by the sample's bits as unsigned
};

// The gain as the tool shows it: "%7.4f" and " db" (the factor, not decibels).
std::string NormalizeGainText(long double gain);
