// The PCM routines are compiled to vectorise, with fast paths in blocks of 32 samples and narrow
// products where the gains allow. Each is checked here against a plain per-sample loop over
// lengths around the block steps, with guard bytes around every buffer it touches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/PcmRoutines.h"
#include "support/GuardedBuffer.h"

namespace {

// Lengths around the 32-sample block: 0 for empty input, 1 to 16 and 31 that never fill a block,
// 143 (four blocks plus 15) and 511 (fifteen blocks plus 31) that leave a tail after whole blocks.
const int32_t AwkwardFrames[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 143, 511};

// Gains on both sides of the narrow-product limit (65536), negative and zero ones included.
const int32_t Gains[] = {0, 1, 8192, 16383, 16385, 20000, 65536, 65537, 300000, -16384, -70000};

// Random samples with the extremes sprinkled in, so clipping and the -32768 corner are met.
std::vector<int16_t> Samples16(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 9);
    std::vector<int16_t> v(n);
    for (auto& s : v) {
        const int p = pick(rng);
        // pick is uniform over 0..9, so about one sample in ten is -32768 and one in ten is 32767;
        // the rest span the full range. The fixed seed makes every failure reproducible.
        s = static_cast<int16_t>(p == 0 ? -32768 : p == 1 ? 32767 : any(rng));
    }
    return v;
}

std::vector<uint8_t> Samples8(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 255);
    std::vector<uint8_t> v(n);
    for (auto& s : v)
        s = static_cast<uint8_t>(any(rng));
    return v;
}

// Sets clipped when v lies outside lo..hi and never clears it, so one flag gathers clipping over a
// whole buffer. The range is inclusive: exactly -32768 does not count.
int32_t Clamp(int64_t v, int32_t lo, int32_t hi, bool& clipped) {
    if (v < lo || v > hi) clipped = true;
    return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
}

std::string Where(int bits, int channels, int32_t frames, int32_t left, int32_t right) {
    return std::to_string(bits) + " bit x" + std::to_string(channels) + ", " + std::to_string(frames) +
           " frames, gains " + std::to_string(left) + "/" + std::to_string(right);
}

TEST(PcmReference, ScaleVolumeMatchesPlainLoop) {
    for (int bits : {8, 16})
        for (int channels : {1, 2}) {
            const auto format = PcmBuildFormat(bits, channels, 44100);
            for (int32_t frames : AwkwardFrames)
                for (int32_t left : Gains)
                    for (int32_t right : {left, UnityGain, 40000}) {
                        const size_t n = static_cast<size_t>(frames) * channels;
                        // The seed depends only on length, channels and width, so every gain pair
                        // sees the same input for a given shape.
                        const unsigned seed = static_cast<unsigned>(frames * 131 + channels * 7 + bits);
                        const std::string where = Where(bits, channels, frames, left, right);
                        // At unity the routine must leave the buffer as is and report no clipping,
                        // so want stays a copy of the input. Mono ignores the right gain.
                        const bool unity = left == UnityGain && (channels == 1 || right == UnityGain);
                        bool clipped = false;
                        if (bits == 16) {
                            const auto in = Samples16(n, seed);
                            auto want = in;
                            for (size_t i = 0; !unity && i < n; ++i) {
                                // Interleaved stereo puts left samples at even indices and right
                                // at odd ones; mono always takes the left gain.
                                const int32_t g = (channels == 2 && (i & 1)) ? right : left;
                                // 16384 acts as one, since the product is shifted right by 14. The
                                // arithmetic shift rounds toward minus infinity: -3 * 8192 =
                                // -24576 gives -2. -32768 at gain -16384 gives 32768, which clamps
                                // to 32767 and counts as clipping.
                                want[i] = static_cast<int16_t>(
                                    Clamp((static_cast<int64_t>(in[i]) * g) >> 14, -32768, 32767, clipped));
                            }
                            GuardedBuffer<int16_t> got(in);
                            // The length is in bytes, two per 16-bit sample.
                            const bool said = PcmScaleVolume(&format, reinterpret_cast<uint8_t*>(got.data()),
                                                             static_cast<int32_t>(n * 2), left, right);
                            ASSERT_EQ(got.Payload(), want) << where;
                            ASSERT_EQ(said, clipped) << where;
                            // Guard bytes catch a block path that writes past either end of the
                            // payload.
                            ASSERT_TRUE(got.GuardsIntact()) << where;
                        } else {
                            const auto in = Samples8(n, seed);
                            auto want = in;
                            for (size_t i = 0; !unity && i < n; ++i) {
                                const int32_t g = (channels == 2 && (i & 1)) ? right : left;
                                // 8-bit samples are recentred on 128 before scaling and shifted
                                // back after. For example, 200 at gain 32768 gives (72 * 32768) >>
                                // 14 = 144, which clamps to 127 and is stored as 255.
                                const int64_t v = (static_cast<int64_t>(in[i] - 128) * g) >> 14;
                                want[i] = static_cast<uint8_t>(Clamp(v, -128, 127, clipped) + 128);
                            }
                            GuardedBuffer<uint8_t> got(in);
                            const bool said =
                                PcmScaleVolume(&format, got.data(), static_cast<int32_t>(n), left, right);
                            ASSERT_EQ(got.Payload(), want) << where;
                            ASSERT_EQ(said, clipped) << where;
                            ASSERT_TRUE(got.GuardsIntact()) << where;
                        }
                    }
        }
}

TEST(PcmReference, MixStereo16MatchesPlainLoop) {
    for (int count : {1, 2, 3, 5})
        for (int32_t frames : AwkwardFrames)
            for (int32_t left : Gains)
                for (int32_t right : {left, UnityGain}) {
                    const size_t n = static_cast<size_t>(frames) * 2;
                    std::vector<GuardedBuffer<int16_t>> sources;
                    std::vector<const int16_t*> pointers;
                    sources.reserve(static_cast<size_t>(count));
                    for (int k = 0; k < count; ++k) {
                        // Each source gets its own seed so the summed inputs differ; n counts
                        // samples across both channels.
                        sources.emplace_back(Samples16(n, static_cast<unsigned>(frames * 17 + k)));
                        pointers.push_back(sources.back().data());
                    }
                    // wantSums holds the raw int32 sum of all sources before any gain; the routine
                    // must leave exactly these values in its sums buffer.
                    std::vector<int32_t> wantSums(n, 0);
                    std::vector<int16_t> wantOut(n);
                    bool clipped = false;
                    for (size_t i = 0; i < n; ++i) {
                        for (const auto& s : sources)
                            wantSums[i] += s.data()[i];
                        int64_t v = wantSums[i];
                        // Gain is applied only when a side differs from unity. At unity the sum is
                        // clamped directly, so two near-full-scale sources still clip.
                        if (left != UnityGain || right != UnityGain) v = (v * ((i & 1) ? right : left)) >> 14;
                        wantOut[i] = static_cast<int16_t>(Clamp(v, -32768, 32767, clipped));
                    }
                    GuardedBuffer<int16_t> out(n);
                    GuardedBuffer<int32_t> sums(n);
                    const std::string where =
                        Where(16, 2, frames, left, right) + ", " + std::to_string(count) + " sources";
                    // The first argument is the output size in bytes, two per sample.
                    const bool said = PcmMixStereo16(static_cast<int32_t>(n * 2), pointers.data(), count,
                                                     left, right, sums.data(), out.data());
                    ASSERT_EQ(out.Payload(), wantOut) << where;
                    ASSERT_EQ(sums.Payload(), wantSums) << where;
                    ASSERT_EQ(said, clipped) << where;
                    // Both output buffers, and below them every source, must keep their guards.
                    ASSERT_TRUE(out.GuardsIntact() && sums.GuardsIntact()) << where;
                    for (const auto& s : sources)
                        ASSERT_TRUE(s.GuardsIntact()) << where;
                }
}

TEST(PcmReference, ConvertBitsMatchesPlainLoop) {
    for (int32_t samples : AwkwardFrames) {
        const size_t n = static_cast<size_t>(samples);
        const auto wide = Samples16(n, static_cast<unsigned>(samples));
        const auto narrow = Samples8(n, static_cast<unsigned>(samples) + 99);
        std::vector<uint8_t> wantNarrow(n);
        std::vector<int16_t> wantWide(n);
        for (size_t i = 0; i < n; ++i) {
            // Division truncates toward zero, unlike a shift: -255 / 256 is 0 and gives 128, while
            // -255 >> 8 would be -1 and give 127.
            wantNarrow[i] = static_cast<uint8_t>(wide[i] / 256 + 128);
            // Widening maps 0 to -32768, 128 to 0 and 255 to 32512; the low byte of each result is
            // zero.
            wantWide[i] = static_cast<int16_t>(narrow[i] * 256 - 32768);
        }

        GuardedBuffer<int16_t> source16(wide);
        GuardedBuffer<uint8_t> out8(n);
        // Arguments are source width, destination, destination width, source length in bytes and
        // source. The return is the number of bytes written: the sample count for 8-bit output.
        EXPECT_EQ(PcmConvertBits(16, out8.data(), 8, samples * 2,
                                 reinterpret_cast<const uint8_t*>(source16.data())),
                  samples);
        EXPECT_EQ(out8.Payload(), wantNarrow) << samples;
        EXPECT_TRUE(out8.GuardsIntact() && source16.GuardsIntact()) << samples;

        GuardedBuffer<uint8_t> source8(narrow);
        GuardedBuffer<int16_t> out16(n);
        EXPECT_EQ(PcmConvertBits(8, reinterpret_cast<uint8_t*>(out16.data()), 16, samples, source8.data()),
                  samples * 2);
        EXPECT_EQ(out16.Payload(), wantWide) << samples;
        EXPECT_TRUE(out16.GuardsIntact() && source8.GuardsIntact()) << samples;

        // In place: the 8-bit samples at the front of a buffer big enough for the 16-bit result.
        std::vector<int16_t> room(n);
        // memcpy is skipped for n of 0, where room.data() may be null.
        if (n > 0) std::memcpy(room.data(), narrow.data(), n);
        GuardedBuffer<int16_t> inPlace(room);
        auto* bytes = reinterpret_cast<uint8_t*>(inPlace.data());
        // Source and destination are the same buffer. The 16-bit result takes twice the bytes of
        // the 8-bit input it is read from, and must still match the out-of-place result.
        EXPECT_EQ(PcmConvertBits(8, bytes, 16, samples, bytes), samples * 2);
        EXPECT_EQ(inPlace.Payload(), wantWide) << samples;
        EXPECT_TRUE(inPlace.GuardsIntact()) << samples;
    }
}

TEST(PcmReference, PeakAndMinMaxMatchPlainLoop) {
    for (int bits : {8, 16})
        for (int channels : {1, 2}) {
            const auto format = PcmBuildFormat(bits, channels, 44100);
            // Peak distances are measured from 128 for 8-bit samples and from 0 for 16-bit ones.
            const int32_t bias = bits == 8 ? 128 : 0;
            for (int32_t frames : AwkwardFrames) {
                const size_t n = static_cast<size_t>(frames) * channels;
                std::vector<int32_t> values(n);
                std::vector<uint8_t> raw;
                if (bits == 16) {
                    const auto s = Samples16(n, static_cast<unsigned>(frames) + 5);
                    std::copy(s.begin(), s.end(), values.begin());
                    raw.resize(n * 2);
                    if (n > 0) std::memcpy(raw.data(), s.data(), n * 2);
                } else {
                    raw = Samples8(n, static_cast<unsigned>(frames) + 5);
                    std::copy(raw.begin(), raw.end(), values.begin());
                }
                // Expected peaks start at the bias, so an empty or silent channel reports the
                // bias. They hold stored sample values, not distances.
                int32_t wantPeak[2] = {bias, bias};
                PcmMinMaxPair wantPair[2];
                for (int c = 0; c < channels; ++c) {
                    int32_t best = 0;
                    for (int32_t i = 0; i < frames; ++i) {
                        const int32_t v = values[static_cast<size_t>(i * channels + c)];
                        // The strict comparison keeps the first sample on a tie. Because best
                        // starts at 0, a sample equal to the bias never replaces the start value.
                        if (std::abs(v - bias) > best) best = std::abs(v - bias), wantPeak[c] = v;
                    }
                    // With no frames the min/max pair keeps its default value.
                    if (frames == 0) continue;
                    int32_t lo = values[static_cast<size_t>(c)], hi = lo, loAt = 0, hiAt = 0;
                    for (int32_t i = 1; i < frames; ++i) {
                        const int32_t v = values[static_cast<size_t>(i * channels + c)];
                        if (v < lo) lo = v, loAt = i;
                        if (v > hi) hi = v, hiAt = i;
                    }
                    // The pair follows first occurrence: (min, max) if the minimum appears no
                    // later than the maximum, otherwise (max, min). When all samples are equal
                    // both indices are 0 and the pair is (lo, hi).
                    wantPair[c] = loAt <= hiAt ? PcmMinMaxPair{lo, hi} : PcmMinMaxPair{hi, lo};
                }
                // For mono, last is 0, so the right outputs are expected to repeat the left
                // channel.
                const int last = channels - 1;
                const std::string where = Where(bits, channels, frames, 0, 0);

                // 16-bit samples sit on 2-byte boundaries, as every buffer the routines get does.
                auto check = [&](auto& data) {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
                    // Outputs start at -1, so a routine that leaves them unset fails the
                    // comparison.
                    int32_t left = -1, right = -1;
                    PcmFindPeak(&format, bytes, static_cast<int32_t>(raw.size()), left, right);
                    EXPECT_EQ(left, wantPeak[0]) << where;
                    EXPECT_EQ(right, wantPeak[last]) << where;

                    PcmMinMaxPair l, r;
                    PcmFindMinMax(&format, bytes, static_cast<int32_t>(raw.size()), l, r);
                    EXPECT_EQ(l.first, wantPair[0].first) << where;
                    EXPECT_EQ(l.second, wantPair[0].second) << where;
                    EXPECT_EQ(r.first, wantPair[last].first) << where;
                    EXPECT_EQ(r.second, wantPair[last].second) << where;
                    EXPECT_TRUE(data.GuardsIntact()) << where;
                };
                if (bits == 16) {
                    GuardedBuffer<int16_t> data(std::vector<int16_t>(values.begin(), values.end()));
                    check(data);
                } else {
                    GuardedBuffer<uint8_t> data(raw);
                    check(data);
                }
            }
        }
}

} // namespace
