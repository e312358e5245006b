// The main window's per-second and per-buffer work of the equalizer front: one correction tick
// that moves all 31 sliders of a running equalizer (aim: under 5 ms), and the display arithmetic
// the two connector notifications do for every buffer (32 bars over 1024 bins, two envelopes,
// the correlation of 199 samples a channel and its running mean).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <cmath>
#include <random>

#include "app/model/AutoCorrection.h"
#include "app/model/BandLayout.h"
#include "app/model/DisplayReadings.h"
#include "app/windows/main/BandPanel.h"
#include "dsp/accurate/MMAccurateEqualizer.h"
#include "dsp/equalizer/MMEqualizer.h"

namespace {

void BM_CorrectionTickMoving31Sliders(benchmark::State& state) {
    QWidget window;
    TMMEqualizer eq;
    const WAVEFORMATEX f = PcmBuildFormat(16, 2, 44100);
    eq.SetFFTLength(2048);
    eq.SetPWaveFormat(&f);
    eq.SetBufferSize(8192);
    SetUpMainFilterList(eq.Filters());
    eq.Opened();
    eq.Started();
    TMMAccurateEqualizer accurate; // not in the chain: the band equalizer is measured
    BandPanel bands(&window, eq, accurate);
    bands.ShowLayout(CalcLogFreq(20, 20000, 6));
    AutoCorrection correction;
    if (!eq.Prepared()) state.SkipWithError("the equalizer did not prepare");
    int sign = 1;
    int moved = 0;
    for (auto _ : state) {
        // Levels that move every slider, alternately up and down.
        sign = -sign;
        correction.Reset();
        for (int n = 1; n <= BandCount; ++n)
            correction.DetectPeak[n] =
                static_cast<int>(32768 * std::pow(10.0, (-30 + sign * (n % 2 ? 20 : -20)) / 20.0));
        if (const auto positions = correction.Scan(true)) {
            moved += bands.Positions() != *positions;
            bands.SetPositions(*positions);
        }
    }
    state.counters["moved"] = moved;
    eq.Closed();
}
BENCHMARK(BM_CorrectionTickMoving31Sliders)->Unit(benchmark::kMillisecond);

void BM_DisplayArithmeticPerBuffer(benchmark::State& state) {
    const ScanBands bands = CalcScanBands(20, 20000, 50);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> level(0, 32767);
    std::vector<int32_t> bins(1024);
    for (auto& b : bins)
        b = level(rng);
    std::array<int32_t, 59> history;
    for (auto& h : history)
        h = level(rng);
    std::vector<double> left(199), right(199);
    for (int i = 0; i < 199; ++i) {
        left[i] = std::sin(i * 0.1) * 10000;
        right[i] = std::sin(i * 0.1 + 0.5) * 10000;
    }
    auto binOf = [](double f) { return std::min(static_cast<int>(f / (44100.0 / 8192)), 4096); };
    CorrelationMean mean;
    for (auto _ : state) {
        const auto bars = SpectrumBars(bands, bins, binOf);
        benchmark::DoNotOptimize(LoudestBar(bars));
        benchmark::DoNotOptimize(EnvelopeValue(history) + EnvelopeValue(history));
        benchmark::DoNotOptimize(mean.Add(Correlation(left, right)));
    }
}
BENCHMARK(BM_DisplayArithmeticPerBuffer)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
