// Throughput of the PCM routines every chain runs per buffer, over 64 KiB blocks.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "stream/PcmRoutines.h"

namespace {

// 64 KiB is 32768 16-bit samples, which is 16384 stereo frames, so every buffer below is sized as
// BlockBytes / 2 int16_t values.
constexpr int BlockBytes = 64 * 1024;

// Fixed seed 42, so every run and every benchmark gets the same samples, uniform in [-amplitude,
// amplitude]; amplitude must stay within 32767 for the cast to int16_t to keep the value.
std::vector<int16_t> noise(size_t samples, int amplitude) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> v(samples);
    for (auto& s : v)
        s = static_cast<int16_t>(d(rng));
    return v;
}

// The same block goes back into PcmScaleVolume on every iteration; ClobberMemory makes the
// compiler treat its memory as read and written each time.
void BM_PcmScaleVolume(benchmark::State& state) {
    const auto f = PcmBuildFormat(16, 2, 44100);
    auto data = noise(BlockBytes / 2, 20000);
    for (auto _ : state) {
        // The length argument is in bytes, not samples.
        bool clipped = PcmScaleVolume(&f, reinterpret_cast<uint8_t*>(data.data()), BlockBytes, 16000, 16500);
        benchmark::DoNotOptimize(clipped);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BlockBytes);
}
BENCHMARK(BM_PcmScaleVolume);

void BM_PcmMixStereo16(benchmark::State& state) {
    std::vector<std::vector<int16_t>> sources;
    std::vector<const int16_t*> ptrs;
    for (int i = 0; i < 4; ++i)
        sources.push_back(noise(BlockBytes / 2, 8000));
    for (auto& s : sources)
        ptrs.push_back(s.data());
    std::vector<int16_t> out(BlockBytes / 2);
    for (auto _ : state) {
        // The count 4 must match the number of pointers in ptrs; out holds BlockBytes / 2 samples,
        // which is BlockBytes bytes.
        bool clipped = PcmMixStereo16(BlockBytes, ptrs.data(), 4, 12000, 12000, nullptr, out.data());
        benchmark::DoNotOptimize(clipped);
        benchmark::ClobberMemory();
    }
    // Bytes of output produced (each reads four sources).
    state.SetBytesProcessed(state.iterations() * BlockBytes);
}
BENCHMARK(BM_PcmMixStereo16);

void BM_PcmFindPeak(benchmark::State& state) {
    const auto f = PcmBuildFormat(16, 2, 44100);
    auto data = noise(BlockBytes / 2, 30000);
    for (auto _ : state) {
        // Both peaks go through DoNotOptimize so the scan that produces them cannot be dropped.
        int32_t l, r;
        PcmFindPeak(&f, reinterpret_cast<const uint8_t*>(data.data()), BlockBytes, l, r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * BlockBytes);
}
BENCHMARK(BM_PcmFindPeak);

} // namespace

// BENCHMARK_MAIN supplies main() and runs every benchmark registered above.
BENCHMARK_MAIN();
