/*
 * Checks the FFT kernel tables against plain arithmetic and against each other: the span-checked
 * ComplexMultiply and ScaleSingles wrappers, the list of available tables, the table FFTKernels()
 * chooses, and each vectorised table against the portable one. Inputs come from seeded generators,
 * so every run sees the same data. Results land in guarded buffers whose trailing values expose
 * any write past the payload. Comparisons between a fast table and the portable one demand
 * identical float bits through FirstDifference. Identities checked within one table allow rounding
 * through RelativeError. AllKernelsTest runs on every available table, and FastKernelsTest runs on
 * every table except the portable one.
 */
#include "dsp/fft/FFTKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/fft/FFTPlan.h"
#include "dsp/fft/FFTTables.h"
#include "dsp/fft/RealFFTPlan.h"
#include "support/GuardedBuffer.h"

namespace {

// Sizes around the four- and eight-element loop steps, with guard values past the end.
const int32_t AwkwardCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 143, 511};
// Eight guard floats follow the payload, each holding GuardValue; a kernel that writes past its
// count changes one of them.
constexpr size_t Guard = 8;
constexpr float GuardValue = 12345.0f;

// Uniform floats in [-2, 2) from a Mersenne Twister seeded with `seed`. Equal seeds give equal
// vectors, which the negative-count check below relies on.
std::vector<float> RandomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Each count multiplies count interleaved (re, im) pairs, checked against (a+bi)(c+di) = (ac-bd) +
// (ad+bc)i. ASSERT_FLOAT_EQ allows a few units in the last place rather than exact bits.
TEST(ComplexMultiplyTest, MatchesPlainLoopAndStopsAtCount) {
    for (int32_t count : AwkwardCounts) {
        const size_t floats = 2 * static_cast<size_t>(count);
        std::vector<float> data = RandomFloats(floats, count);
        const std::vector<float> factors = RandomFloats(floats, 1000 + count);
        std::vector<float> want = data;
        for (size_t k = 0; k < floats; k += 2) {
            want[k] = data[k] * factors[k] - data[k + 1] * factors[k + 1];
            want[k + 1] = data[k] * factors[k + 1] + data[k + 1] * factors[k];
        }
        // The padding is added after `want` is computed, so the data span is longer than count
        // needs and the kernel must stop at count on its own.
        data.resize(floats + Guard, GuardValue);
        ComplexMultiply(count, data, factors);
        for (size_t i = 0; i < floats; ++i)
            ASSERT_FLOAT_EQ(data[i], want[i]) << "count " << count << " at " << i;
        for (size_t i = floats; i < data.size(); ++i)
            ASSERT_EQ(data[i], GuardValue) << "count " << count;
    }
}

// Each call breaks one rule and none may write. The calls pass a negative count, 8 data floats for
// 5 complex values, 3 factor floats for 2 complex values, and an empty data span.
TEST(ComplexMultiplyTest, DoesNothingForBadCountOrShortArrays) {
    std::vector<float> data(8, 1.0f);
    const std::vector<float> factors(8, 3.0f);
    ComplexMultiply(-1, data, factors);
    ComplexMultiply(5, data, factors); // 5 complex values need 10 floats
    ComplexMultiply(2, data, std::span<const float>(factors.data(), 3));
    ComplexMultiply(2, {}, factors);
    EXPECT_EQ(data, std::vector<float>(8, 1.0f));
}

// Scaling is one multiply per float, so the result must equal the plain loop exactly; this uses
// ASSERT_EQ, not ASSERT_FLOAT_EQ.
TEST(ScaleSinglesTest, MatchesPlainLoopAndStopsAtCount) {
    for (int32_t count : AwkwardCounts) {
        const size_t n = static_cast<size_t>(count);
        std::vector<float> data = RandomFloats(n, count);
        std::vector<float> want = data;
        for (float& x : want)
            x *= 0.37f;
        data.resize(n + Guard, GuardValue);
        ScaleSingles(count, 0.37f, data);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(data[i], want[i]) << "count " << count << " at " << i;
        for (size_t i = n; i < data.size(); ++i)
            ASSERT_EQ(data[i], GuardValue) << "count " << count;
    }
}

// A zero count, a negative count, and a count of 5 over 4 floats all leave the data unchanged.
TEST(ScaleSinglesTest, DoesNothingForBadCountOrShortData) {
    std::vector<float> data(4, 1.0f);
    ScaleSingles(0, 2.0f, data);
    ScaleSingles(-3, 2.0f, data);
    ScaleSingles(5, 2.0f, data);
    EXPECT_EQ(data, std::vector<float>(4, 1.0f));
}

// The vectorised tables against the portable one. They promise the portable table's floats bit
// for bit, so any slip in an index, a lane or the order of an operation shows as a mismatch.

using GuardedFloats = GuardedBuffer<float>;

// The index of the first float whose bits differ, or -1.
long FirstDifference(const std::vector<float>& got, const std::vector<float>& want) {
    // A size mismatch reports index 0, so it can never read as a match.
    if (got.size() != want.size()) return 0;
    // Comparing bit patterns catches -0.0 against 0.0 and differing NaNs, which == would let
    // through.
    for (size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i])) return static_cast<long>(i);
    return -1;
}

// Noise, and a few impulses among zeros, whose signs of zero the butterflies must also keep.
std::vector<std::vector<float>> TransformInputs(size_t floats, unsigned seed) {
    // Every seventh float is set, to -1.5 where its index is a multiple of 3 and to 0.25
    // otherwise. For example, indices 0, 7, 14 and 21 get -1.5, 0.25, 0.25 and -1.5.
    std::vector<float> sparse(floats, 0.0f);
    for (size_t i = 0; i < floats; i += 7)
        sparse[i] = (i % 3 == 0) ? -1.5f : 0.25f;
    return {RandomFloats(floats, seed), sparse};
}

using Kernels = const FFTKernelTable*;

// Every available table except the portable one, matched by address.
std::vector<Kernels> FastTables() {
    std::vector<Kernels> fast;
    for (Kernels k : AvailableFFTKernels())
        if (k != &PortableFFTKernels()) fast.push_back(k);
    return fast;
}

// The portable table must come first, and every table must fill all seven function pointers
// checked here.
TEST(FFTKernelTableTest, PortableFirstAndTheChosenTableAvailable) {
    const auto tables = AvailableFFTKernels();
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(tables.front(), &PortableFFTKernels());
    for (Kernels k : tables) {
        EXPECT_TRUE(k->forwardPass && k->inversePass && k->inverseFromBitReversed && k->permute &&
                    k->complexMultiply && k->scaleSingles && k->realSplit)
            << k->name;
    }
    // The fastest, unless the environment names another available table.
    Kernels want = tables.back();
    // When TONALIS_FFT_KERNELS names an available table, that table is expected instead of the
    // last one. An unknown name leaves the expectation unchanged.
    if (const char* name = std::getenv("TONALIS_FFT_KERNELS")) {
        for (Kernels k : tables)
            if (std::strcmp(k->name, name) == 0) want = k;
    }
    EXPECT_EQ(&FFTKernels(), want) << FFTKernels().name;
#if defined(__x86_64__)
    // On x86-64 the second entry must be the SSE2 table.
    ASSERT_GE(tables.size(), 2u);
    EXPECT_STREQ(tables[1]->name, "sse2");
#endif
}

// Lengths of the inverse from bit-reversed order: every small butterfly alone, the first blocks
// that split, and long ones whose twiddles come from deep in the table.
const int32_t InverseLengths[] = {1, 2, 4, 8, 16, 32, 64, 1024, 4096, 1 << 17};

// A plan is made for log2(length) bits; for example, 4096 gives countr_zero 12 and so
// CreateFFTPlan(12). Length 1 gets no plan, so the kernels receive null twiddles.
std::unique_ptr<TFFTPlan> PlanFor(int32_t length) {
    return std::unique_ptr<TFFTPlan>(
        length > 1 ? CreateFFTPlan(std::countr_zero(static_cast<uint32_t>(length))) : nullptr);
}

// The largest difference from `want`, relative to the largest magnitude in `want`: float rounding
// keeps it near 1e-7 * log2 N, a value in the wrong place makes it far larger.
double RelativeError(const std::vector<float>& got, const std::vector<float>& want) {
    // The worst difference is divided by the largest magnitude in `want`. When `want` is all
    // zeros, the absolute worst is returned instead.
    double worst = 0.0, scale = 0.0;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<double>(got[i]) - want[i]));
        scale = std::max(scale, std::abs(static_cast<double>(want[i])));
    }
    return scale > 0.0 ? worst / scale : worst;
}

// For the longest length, 2^17, the expected rounding of about 1e-7 * 17 ≈ 1.7e-6 stays under this
// bound.
constexpr double RoundingTolerance = 1e-5;

class AllKernelsTest : public testing::TestWithParam<Kernels> {};

// Within one table, the fused inverse from bit-reversed order must equal permute, inverse pass and
// permute again, up to rounding.
TEST_P(AllKernelsTest, InverseFromBitReversedIsPermuteInversePermute) {
    const FFTKernelTable& k = *GetParam();
    for (int32_t n : InverseLengths) {
        const std::unique_ptr<TFFTPlan> plan = PlanFor(n);
        const FFTTwiddle* twiddles = plan ? plan->Twiddles.data() : nullptr;
        // With no plan (N 1), the index table is a single zero entry, so permute still has a table
        // to read.
        std::vector<int32_t> bitRev(static_cast<size_t>(n), 0);
        if (plan) bitRev = plan->BitRev;
        for (const std::vector<float>& input : TransformInputs(2 * static_cast<size_t>(n), 90 + n)) {
            std::vector<float> want = input;
            k.permute(want.data(), n, bitRev.data());
            k.inversePass(want.data(), n, twiddles);
            k.permute(want.data(), n, bitRev.data());
            GuardedFloats got(input);
            k.inverseFromBitReversed(got.data(), n, twiddles);
            EXPECT_LT(RelativeError(got.Payload(), want), RoundingTolerance) << k.name << " N " << n;
            EXPECT_TRUE(got.GuardsIntact()) << k.name << " N " << n;
        }
    }
}

// The forward and inverse passes together are unnormalised, so a round trip returns the input
// multiplied by N.
TEST_P(AllKernelsTest, ForwardThenInverseFromBitReversedGivesNTimesInput) {
    const FFTKernelTable& k = *GetParam();
    for (int32_t n : InverseLengths) {
        const std::unique_ptr<TFFTPlan> plan = PlanFor(n);
        const FFTTwiddle* twiddles = plan ? plan->Twiddles.data() : nullptr;
        for (const std::vector<float>& input : TransformInputs(2 * static_cast<size_t>(n), 130 + n)) {
            GuardedFloats got(input);
            k.forwardPass(got.data(), n, twiddles);
            k.inverseFromBitReversed(got.data(), n, twiddles);
            std::vector<float> want = input;
            for (float& x : want)
                x *= static_cast<float>(n);
            EXPECT_LT(RelativeError(got.Payload(), want), RoundingTolerance) << k.name << " N " << n;
            EXPECT_TRUE(got.GuardsIntact()) << k.name << " N " << n;
        }
    }
}

// Names each instantiation after its table, so a failure shows which table it came from, e.g.
// .../sse2.
std::string TableName(const testing::TestParamInfo<Kernels>& info) {
    return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Tables, AllKernelsTest, testing::ValuesIn(AvailableFFTKernels()), TableName);

class FastKernelsTest : public testing::TestWithParam<Kernels> {};

// For lengths 1 through 4096 (bits 0 to 12), the forward and inverse passes must each match the
// portable pass bit for bit.
TEST_P(FastKernelsTest, PassesMatchPortableForEveryLength) {
    const FFTKernelTable& fast = *GetParam();
    const FFTKernelTable& portable = PortableFFTKernels();
    for (int32_t bits = 0; bits <= 12; ++bits) {
        const int32_t n = int32_t{1} << bits;
        std::unique_ptr<TFFTPlan> plan(bits > 0 ? CreateFFTPlan(bits) : nullptr);
        // The plan's own table, exactly N/4 records, so a read past it trips the address sanitizer.
        const FFTTwiddle* twiddles = plan ? plan->Twiddles.data() : nullptr;
        for (const std::vector<float>& input : TransformInputs(2 * static_cast<size_t>(n), 40 + bits)) {
            for (bool inverse : {false, true}) {
                // Each pass starts from its own guarded copy of the same input, so neither can see
                // the other's result.
                GuardedFloats want(input), got(input);
                (inverse ? portable.inversePass : portable.forwardPass)(want.data(), n, twiddles);
                (inverse ? fast.inversePass : fast.forwardPass)(got.data(), n, twiddles);
                EXPECT_EQ(FirstDifference(got.Payload(), want.Payload()), -1)
                    << fast.name << " N " << n << (inverse ? " inverse" : " forward");
                EXPECT_TRUE(got.GuardsIntact()) << fast.name << " N " << n;
            }
        }
    }
}

// The index table comes from BitReverseTable rather than a plan, so bits 0 (one entry) is covered
// as well.
TEST_P(FastKernelsTest, PermuteMatchesPortableForEveryLength) {
    const FFTKernelTable& fast = *GetParam();
    for (int32_t bits = 0; bits <= 12; ++bits) {
        const size_t n = size_t{1} << bits;
        std::vector<int32_t> bitRev(n);
        BitReverseTable(bitRev, bits);
        // Every float distinct, so a value in the wrong slot cannot go unnoticed.
        std::vector<float> input(2 * n);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(i) + 0.5f;
        GuardedFloats want(input), got(input);
        PortableFFTKernels().permute(want.data(), static_cast<int32_t>(n), bitRev.data());
        fast.permute(got.data(), static_cast<int32_t>(n), bitRev.data());
        EXPECT_EQ(FirstDifference(got.Payload(), want.Payload()), -1) << fast.name << " N " << n;
        EXPECT_TRUE(got.GuardsIntact()) << fast.name << " N " << n;
    }
}

// The fused inverse must match the portable one bit for bit, up to 2^17, where twiddles are read
// deep in the table.
TEST_P(FastKernelsTest, InverseFromBitReversedMatchesPortable) {
    const FFTKernelTable& fast = *GetParam();
    for (int32_t n : InverseLengths) {
        const std::unique_ptr<TFFTPlan> plan = PlanFor(n);
        // The plan's own table, exactly N/4 records, so a read past it trips the address sanitizer.
        const FFTTwiddle* twiddles = plan ? plan->Twiddles.data() : nullptr;
        for (const std::vector<float>& input : TransformInputs(2 * static_cast<size_t>(n), 110 + n)) {
            GuardedFloats want(input), got(input);
            PortableFFTKernels().inverseFromBitReversed(want.data(), n, twiddles);
            fast.inverseFromBitReversed(got.data(), n, twiddles);
            EXPECT_EQ(FirstDifference(got.Payload(), want.Payload()), -1) << fast.name << " N " << n;
            EXPECT_TRUE(got.GuardsIntact()) << fast.name << " N " << n;
        }
    }
}

// The fast multiply reads its factors from a guarded copy that must come back unchanged, so the
// test also shows that factors are only read; the portable multiply reads the plain vector.
TEST_P(FastKernelsTest, ComplexMultiplyAndScaleMatchPortable) {
    const FFTKernelTable& fast = *GetParam();
    const FFTKernelTable& portable = PortableFFTKernels();
    for (int32_t count : AwkwardCounts) {
        const size_t floats = 2 * static_cast<size_t>(count);
        const std::vector<float> data = RandomFloats(floats, 300 + count);
        const std::vector<float> factors = RandomFloats(floats, 600 + count);

        GuardedFloats want(data), got(data), factorsSeen(factors);
        portable.complexMultiply(count, want.data(), factors.data());
        fast.complexMultiply(count, got.data(), factorsSeen.data());
        EXPECT_EQ(FirstDifference(got.Payload(), want.Payload()), -1) << fast.name << " multiply " << count;
        EXPECT_TRUE(got.GuardsIntact()) << fast.name << " multiply " << count;
        EXPECT_EQ(FirstDifference(factorsSeen.Payload(), factors), -1) << fast.name << " factors " << count;

        // Scaling takes a count of floats, so the same counts land on other edges of its steps.
        GuardedFloats wantScaled(data), gotScaled(data);
        // The same count now means floats rather than complex values. The negative factor flips
        // signs, so sign handling must match too.
        portable.scaleSingles(count, -0.37f, wantScaled.data());
        fast.scaleSingles(count, -0.37f, gotScaled.data());
        EXPECT_EQ(FirstDifference(gotScaled.Payload(), wantScaled.Payload()), -1)
            << fast.name << " scale " << count;
        EXPECT_TRUE(gotScaled.GuardsIntact()) << fast.name << " scale " << count;
    }
    // Negative counts touch nothing.
    GuardedFloats untouched(RandomFloats(8, 1));
    fast.complexMultiply(-3, untouched.data(), untouched.data());
    fast.scaleSingles(-3, 2.0f, untouched.data());
    EXPECT_EQ(FirstDifference(untouched.Payload(), RandomFloats(8, 1)), -1) << fast.name;
}

// For bits 1 to 13, realSplit over half = Length/2 complex values, which is Length floats, using
// the plan's Split table, must match the portable split bit for bit.
TEST_P(FastKernelsTest, RealSplitMatchesPortableForEveryLength) {
    const FFTKernelTable& fast = *GetParam();
    for (int32_t bits = 1; bits <= 13; ++bits) {
        std::unique_ptr<TRealFFTPlan> plan(CreateRealFFTPlan(bits));
        ASSERT_TRUE(plan);
        const int32_t half = plan->Length / 2;
        for (const std::vector<float>& input : TransformInputs(2 * static_cast<size_t>(half), 70 + bits)) {
            GuardedFloats want(input), got(input);
            PortableFFTKernels().realSplit(want.data(), half, plan->Split.data());
            fast.realSplit(got.data(), half, plan->Split.data());
            EXPECT_EQ(FirstDifference(got.Payload(), want.Payload()), -1)
                << fast.name << " N " << plan->Length;
            EXPECT_TRUE(got.GuardsIntact()) << fast.name << " N " << plan->Length;
        }
    }
}

// FastTables() is empty on processors without a vectorised table, and the macro below keeps that
// empty suite from failing.
INSTANTIATE_TEST_SUITE_P(Tables, FastKernelsTest, testing::ValuesIn(FastTables()), TableName);
// Processors without a vectorised table have nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FastKernelsTest);

} // namespace
