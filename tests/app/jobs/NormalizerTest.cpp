/*
 * Checks the parts NormalizeFile is built from. NormalizeScan takes whole frames block by block
 * and keeps the peak sample. Gain turns that peak into a factor unless it is zero or already at
 * full scale. ApplyNormalizeGain, or an equivalent NormalizeGainTable, then scales the raw bytes
 * in place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/jobs/Normalizer.h"

namespace {

std::vector<uint8_t> bytes16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

std::vector<int16_t> samples16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(Normalizer, HalfScalePeakDoublesEverySampleWithClamping) {
    NormalizeScan scan(16, 2);
    // The gain is 32767/16384, so 16383 gives 32765.0001, rounded to 32765, and 3000 gives 5999.8,
    // rounded to 6000.
    const auto block = bytes16({100, -200, -16384, 3000, 16383, -16383});
    scan.Add(block);
    EXPECT_EQ(scan.Peak().Sample, -16384);
    EXPECT_EQ(scan.Peak().Magnitude, 16384);
    const auto gain = scan.Gain();
    ASSERT_TRUE(gain);
    EXPECT_EQ(NormalizeGainText(*gain), " 1.9999 db");
    auto scaled = block;
    ApplyNormalizeGain(scaled, 16, *gain);
    EXPECT_EQ(samples16(scaled), (std::vector<int16_t>{200, -400, -32767, 6000, 32765, -32765}));
}

TEST(Normalizer, FullScaleAndSilentFilesHaveNoGain) {
    struct Case {
        int bits;
        std::vector<uint8_t> data;
    } cases[] = {
        {16, bytes16({5, -32768, 7, 0})},
        {16, bytes16({32767, 0})},
        {16, bytes16({0, 0, 0, 0})},
        {8, {128, 0, 130}},
        {8, {128, 255}},
        {8, {128, 128}},
    };
    // 8-bit samples are measured from 128, so 0 has magnitude 128 and 255 has 127. These and their
    // 16-bit counterparts reach the positive limit, and silence has no peak at all.
    for (const auto& c : cases) {
        NormalizeScan scan(c.bits, 1);
        scan.Add(c.data);
        EXPECT_FALSE(scan.Gain());
    }
}

TEST(Normalizer, TiesKeepTheEarlierSampleAcrossBlocksAndChannels) {
    NormalizeScan scan(16, 2);
    // The second block's -1000 ties the first block's 1000, and the earlier sample stays the peak.
    scan.Add(bytes16({1000, 0, -1000, 0}));
    scan.Add(bytes16({0, -1000, 0, 0}));
    EXPECT_EQ(scan.Peak().Sample, 1000);
    // Within a block the left channel's candidate comes first even when the right one is earlier.
    NormalizeScan stereo(16, 2);
    stereo.Add(bytes16({0, -500, 500, 0}));
    EXPECT_EQ(stereo.Peak().Sample, 500);
}

TEST(Normalizer, EightBitSamplesScaleAroundTheMiddle) {
    NormalizeScan scan(8, 1);
    std::vector<uint8_t> data = {128, 160, 96, 129};
    scan.Add(data);
    // 160 is the first sample 32 away from the middle. The gain 127/32 = 3.96875 maps 160 to 255,
    // 96 to 1, and 129 to 128 + 3.97, rounded to 132.
    EXPECT_EQ(scan.Peak().Sample, 160);
    EXPECT_EQ(scan.Peak().Magnitude, 32);
    ApplyNormalizeGain(data, 8, *scan.Gain()); // 127 / 32
    EXPECT_EQ(data, (std::vector<uint8_t>{128, 255, 1, 132}));
}

TEST(Normalizer, PartFramesAtTheEndOfABlockAreIgnored) {
    NormalizeScan scan(16, 2);
    // Three 16-bit samples in stereo make one frame and half of another; 30000 sits in the half
    // frame and is not counted.
    auto data = bytes16({10, 20, 30000});
    scan.Add(data);
    EXPECT_EQ(scan.Peak().Magnitude, 20);
}

} // namespace

namespace {

TEST(Normalizer, GainTableMatchesTheReferenceForEverySampleValue) {
    for (long double gain : {1.99993896484375L, 1.0000305L, 3.3330L, 127.0L / 32, 1.5L}) {
        for (int bits : {16, 8}) {
            // For 16 bits, sample k gets low byte k and high byte (2k+1)/512, which equals k/256,
            // so every value from 0 to 65535 appears once before the extra bytes. For 8 bits,
            // every byte value appears.
            std::vector<uint8_t> block(bits == 16 ? 65536 * 2 + 3 : 256 + 5); // odd tails too
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(bits == 16 ? (i % 2 ? i / 512 : i / 2) : i);
            auto reference = block;
            ApplyNormalizeGain(reference, bits, gain);
            NormalizeGainTable(bits, gain).Apply(block);
            EXPECT_EQ(block, reference) << "bits " << bits << " gain " << double(gain);
        }
    }
}

} // namespace
