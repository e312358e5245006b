// Complex and real transforms at the lengths the equalizer and the analysers use, and the fast
// convolution round trip at the block lengths of the accurate equalizer's long FIR.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/fft/FFTKernels.h"
#include "dsp/fft/FFTPlan.h"
#include "dsp/fft/RealFFTPlan.h"

namespace {

std::vector<float> RandomData(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

void BM_ComplexFFT(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    std::unique_ptr<TFFTPlan> plan(CreateFFTPlan(bits));
    std::vector<float> data = RandomData(2 * plan->Length);
    // Forward then inverse keeps the data bounded however many iterations run.
    for (auto _ : state) {
        DoFFT(plan.get(), data, 1);
        DoFFT(plan.get(), data, -1);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(2 * state.iterations());
    state.SetLabel(std::to_string(plan->Length) + " points, forward + inverse");
}

void BM_RealFFT(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    std::unique_ptr<TRealFFTPlan> plan(CreateRealFFTPlan(bits));
    const std::vector<float> source = RandomData(plan->Length);
    std::vector<float> data = source;
    for (auto _ : state) {
        data = source;
        DoRealFFT(plan.get(), data, 1);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(plan->Length) + " points");
}

// One block of fast convolution: forward pass, product with a spectrum kept in bit-reversed
// order, inverse. The spectrum has unit magnitude over N, so the data stays bounded.
template <bool OnePass> void BM_ConvolutionRoundTrip(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    std::unique_ptr<TFFTPlan> plan(CreateFFTPlan(bits));
    const FFTKernelTable& k = FFTKernels();
    const int32_t n = plan->Length;
    std::vector<float> data = RandomData(2 * static_cast<size_t>(n));
    std::vector<float> spectrum = RandomData(2 * static_cast<size_t>(n));
    for (size_t i = 0; i < spectrum.size(); i += 2) {
        const float norm = std::hypot(spectrum[i], spectrum[i + 1]) * static_cast<float>(n);
        spectrum[i] /= norm;
        spectrum[i + 1] /= norm;
    }
    const FFTTwiddle* twiddles = plan->Twiddles.data();
    const int32_t* bitRev = plan->BitRev.data();
    for (auto _ : state) {
        k.forwardPass(data.data(), n, twiddles);
        k.complexMultiply(n, data.data(), spectrum.data());
        if constexpr (OnePass) {
            k.inverseFromBitReversed(data.data(), n, twiddles);
        } else {
            k.permute(data.data(), n, bitRev);
            k.inversePass(data.data(), n, twiddles);
            k.permute(data.data(), n, bitRev);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(std::to_string(n) + " points, " + k.name +
                   (OnePass ? ", inverse from bit-reversed" : ", permute + inverse + permute"));
}

BENCHMARK_TEMPLATE(BM_ConvolutionRoundTrip, false)->Arg(12)->Arg(13)->Arg(17)->Arg(18);
BENCHMARK_TEMPLATE(BM_ConvolutionRoundTrip, true)->Arg(12)->Arg(13)->Arg(17)->Arg(18);
BENCHMARK(BM_ComplexFFT)->Arg(8)->Arg(10)->Arg(12);
BENCHMARK(BM_RealFFT)->Arg(8)->Arg(10)->Arg(12);

} // namespace

BENCHMARK_MAIN();
