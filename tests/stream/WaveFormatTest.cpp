/*
 * Checks the wave-format helpers: building a PCM record, the supported-format test, sizing and
 * copying records with extra bytes, rounding and truncating time conversions, fitting buffer sizes
 * to whole blocks, and the text form of device ids and thread priority values. Table-driven tests
 * list inputs with expected outputs and send the inputs to the failure message, so a failing row
 * can be told apart.
 */
#include <gtest/gtest.h>

#include "stream/MMTypes.h"
#include "stream/WaveFormat.h"

namespace {

WAVEFORMATEX pcm(int bits, int channels, uint32_t rate) {
    return PcmBuildFormat(bits, channels, rate);
}

// 16 bits times 2 channels gives a 4-byte block, and 4 * 44100 = 176400 bytes per second.
TEST(WaveFormat, BuildsPcmRecord) {
    auto f = pcm(16, 2, 44100);
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.cbSize, 0);
}

// The rows bracket the limits: rates of 4000 and 100000 pass while 3999 and 100001 fail; 3 or 0
// channels, 24 bits and tag 2 all fail.
TEST(WaveFormat, SupportedFormats) {
    struct Case {
        int tag, bits, channels;
        uint32_t rate;
        bool supported;
    } cases[] = {
        {1, 16, 2, 44100, true},   {1, 8, 1, 4000, true},    {1, 16, 4, 100000, true},
        {1, 16, 3, 44100, false},  {1, 24, 2, 44100, false}, {1, 16, 2, 3999, false},
        {1, 16, 2, 100001, false}, {2, 16, 2, 44100, false}, {1, 16, 0, 44100, false},
    };
    for (const auto& c : cases) {
        auto f = pcm(c.bits, c.channels, c.rate);
        f.wFormatTag = static_cast<uint16_t>(c.tag);
        EXPECT_EQ(PcmFormatSupported(&f), c.supported)
            << c.tag << "/" << c.bits << "/" << c.channels << "/" << c.rate;
    }
    EXPECT_FALSE(PcmFormatSupported(nullptr));
}

// 18 bytes is the record with no extra bytes. A non-PCM tag adds cbSize, so 18 + 32 = 50. The last
// extra byte is marked to show that the copy carries the extra bytes too.
TEST(WaveFormat, SizeAndCopy) {
    EXPECT_EQ(WaveFormatSize(nullptr), 0);
    EXPECT_EQ(CopyWaveFormat(nullptr), nullptr);

    auto f = pcm(16, 2, 44100);
    f.cbSize = 7; // ignored for PCM, cleared in the copy
    EXPECT_EQ(WaveFormatSize(&f), 18);
    auto copy = CopyWaveFormat(&f);
    EXPECT_EQ(copy->cbSize, 0);
    EXPECT_NE(copy.get(), &f);

    auto adpcm = AllocWaveFormat(18 + 32);
    adpcm->wFormatTag = 2;
    adpcm->cbSize = 32;
    reinterpret_cast<uint8_t*>(adpcm.get())[18 + 31] = 0xAB;
    EXPECT_EQ(WaveFormatSize(adpcm.get()), 50);
    auto adpcmCopy = CopyWaveFormat(adpcm.get());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(adpcmCopy.get())[18 + 31], 0xAB);
    EXPECT_TRUE(IsSameWaveFormat(adpcm.get(), adpcmCopy.get()));
}

// 5/2 = 2.5 rounds to 3 and -2.5 to -3; 4/3 and 5/3 round to 1 and 2; a zero divisor yields 0
// instead of failing; 3 * -1 / 2 = -1.5 rounds to -2.
TEST(WaveFormat, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int64_t a, b, c, expected;
    } cases[] = {{5, 1, 2, 3}, {-5, 1, 2, -3}, {4, 1, 3, 1}, {5, 1, 3, 2}, {7, 1, 0, 0}, {3, -1, 2, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// At 8000 Hz mono 8-bit, 4 bytes or 4 samples are exactly 0.5 ms and round up to 1. 22 samples at
// 44100 Hz are about 0.5 ms less a little and round to 0. MsToBytes of 1 ms gives 176.4, which
// rounds to 176, already a whole number of 4-byte frames.
TEST(WaveFormat, TimeConversions) {
    const auto cd = pcm(16, 2, 44100);
    const auto odd = pcm(8, 1, 11025);
    const auto low = pcm(8, 1, 8000);
    struct Case {
        const char* name;
        int32_t (*fn)(const WAVEFORMATEX*, int32_t);
        const WAVEFORMATEX* format;
        int32_t in, expected;
    } cases[] = {
        {"SamplesToBytes 1", SamplesToBytes, &cd, 1, 4},
        {"SamplesToBytes 0", SamplesToBytes, &cd, 0, 0},
        {"BytesToSamples", BytesToSamples, &cd, 6, 2}, // 1.5 frames rounds up
        {"BytesToMs", BytesToMs, &cd, 88200, 500},
        {"BytesToMs half", BytesToMs, &low, 4, 1},
        {"SamplesToMs", SamplesToMs, &cd, 22050, 500},
        {"SamplesToMs rounding", SamplesToMs, &cd, 22, 0},
        {"SamplesToMs half", SamplesToMs, &low, 4, 1},
        {"MsToSamples odd rate", MsToSamples, &odd, 2, 22}, // 22.05
        {"MsToSamples", MsToSamples, &cd, 10, 441},
        {"MsToBytes whole frames", MsToBytes, &cd, 1, 176},
        {"MsToBytes rounds to block", MsToBytes, &cd, 3, 532}, // 529.2 -> 529 -> 532
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.format, c.in), c.expected) << c.name;
}

// A format with no rate makes every conversion return 0 instead of dividing by zero; a null format
// does the same for MsToBytes.
TEST(WaveFormat, ConversionsWithoutRateReturnZero) {
    WAVEFORMATEX zero{};
    zero.wFormatTag = 1;
    EXPECT_EQ(BytesToSamples(&zero, 100), 0);
    EXPECT_EQ(BytesToMs(&zero, 100), 0);
    EXPECT_EQ(SamplesToMs(&zero, 100), 0);
    EXPECT_EQ(SamplesToMs64(&zero, 100), 0);
    EXPECT_EQ(BytesToSamples64(&zero, 100), 0);
    EXPECT_EQ(MsToBytes(nullptr, 100), 0);
}

TEST(WaveFormat, SixtyFourBitConversionsTruncate) {
    const auto cd = pcm(16, 2, 44100);
    // 1,587,600,000 samples take 6,350,400,000 bytes, which does not fit in 32 bits.
    const int64_t hours = 10LL * 3600 * 44100; // beyond 32 bits once in bytes
    EXPECT_EQ(SamplesToBytes64(&cd, hours), hours * 4);
    // The 3 extra bytes are less than a frame and are dropped, not rounded.
    EXPECT_EQ(BytesToSamples64(&cd, hours * 4 + 3), hours);
    EXPECT_EQ(SamplesToMs64(&cd, 44099), 999); // 999.98 truncates
    EXPECT_EQ(MsToSamples64(&cd, 1), 44);      // 44.1 truncates
    const auto odd = pcm(8, 1, 11025);
    EXPECT_EQ(MsToSamples64(&odd, 999), 11013);   // 11013.975
    WAVEFORMATEX packed{2, 1, 3, 1000, 4, 4, 0};  // compressed: bytes are not a whole number of blocks
    // One sample at 3 samples per second and 1000 bytes per second is 333.3 bytes, which truncates
    // to 333 and then rises to the next multiple of the 4-byte block.
    EXPECT_EQ(SamplesToBytes64(&packed, 1), 336); // 333 raised to whole blocks
}

// 16-bit audio on 3 channels makes 6-byte blocks: 2048 drops to 2046 (341 blocks), 4 rises to one
// whole block, and a null format or a zero block size leaves the request unchanged.
TEST(WaveFormat, RealBufferSize) {
    WAVEFORMATEX six = pcm(16, 3, 8000);
    ASSERT_EQ(six.nBlockAlign, 6);
    EXPECT_EQ(RealBufferSize(&six, 2048), 2046);
    EXPECT_EQ(RealBufferSize(&six, 4), 6);
    EXPECT_EQ(RealBufferSize(nullptr, 2047), 2047);
    WAVEFORMATEX zeroAlign{};
    EXPECT_EQ(RealBufferSize(&zeroAlign, 1000), 1000);
}

// Named ids round-trip through their names, with MapperId as -1 and InvalidId as -2. Other text
// parses as a decimal number, and text with trailing characters maps to InvalidId.
TEST(DeviceIds, StoredNames) {
    EXPECT_EQ(DeviceIdToString(MapperId), "MapperId");
    EXPECT_EQ(DeviceIdToString(InvalidId), "InvalidId");
    EXPECT_EQ(DeviceIdToString(3), "3");
    EXPECT_EQ(DeviceIdFromString("MapperId"), -1);
    EXPECT_EQ(DeviceIdFromString("InvalidId"), -2);
    EXPECT_EQ(DeviceIdFromString("12"), 12);
    EXPECT_EQ(DeviceIdFromString("12x"), InvalidId);
    EXPECT_EQ(ThreadPriorityValue(tpIdle), -15);
    EXPECT_EQ(ThreadPriorityValue(tpHighest), 2);
    EXPECT_EQ(ThreadPriorityValue(tpTimeCritical), 15);
}

} // namespace
