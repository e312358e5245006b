// The main program's display load, rendered offscreen: an input connector feeding two level
// meters and two oscilloscopes, and, behind an 8192-point peak detector, an output connector
// feeding two level meters and the hidden 2048-point analyser whose bins become the 32 bars of a
// visible analyser. An audio thread pushes 44.1 kHz stereo in real time; the displays run at their
// own pace. Prints the CPU time used, as percent of one core.
//
// Usage: bench_displays [seconds] [--loop-only | --timer]   (default 10 s)
//   --loop-only  links no displays, to show what the message-paced refresh loop costs by itself
//   --timer      paces the connectors with their 20 ms timer instead of the message loop

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/displays/MMLevel.h"
#include "dsp/displays/MMOscope.h"
#include "dsp/displays/MMPeakDetect.h"
#include "dsp/displays/MMSpectrum.h"
#include "stream/MMConnector.h"
#include "stream/MainThreadDispatcher.h"

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Ten seconds of a few partials whose loudness wanders, so meters and bars keep moving; made once,
// so the audio thread's figure is the chain's and not the generator's.
std::vector<int16_t> makeSignal() {
    std::vector<int16_t> samples(2 * 441000);
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        const double t = i / 44100.0;
        const double envelope = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * 0.7 * t);
        double v = 0;
        for (double f : {110.0, 440.0, 1250.0, 5200.0})
            v += std::sin(2 * std::numbers::pi * f * t) / 4;
        const auto s = static_cast<int16_t>(std::lround(30000 * envelope * v));
        samples[2 * i] = s;
        samples[2 * i + 1] = static_cast<int16_t>(s / 2);
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainThreadDispatcher::Instance().AdoptCurrentThreadAsMain();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool loopOnly = argc > 2 && std::strcmp(argv[2], "--loop-only") == 0;
    const bool timer = argc > 2 && std::strcmp(argv[2], "--timer") == 0;

    const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);
    constexpr uint32_t BufferBytes = 8192;

    TMMConnector input, output;
    if (timer) {
        input.SetTriggerMethod(tmTimer);
        output.SetTriggerMethod(tmTimer);
    }
    TMMPeakDetect detector;
    detector.SetFFTLength(8192);
    detector.SetWindow(fwRectangular);
    detector.SetOutput(&output);
    for (TMMDSPComponent* c : std::initializer_list<TMMDSPComponent*>{&input, &detector, &output}) {
        if (c != &output) c->SetPWaveFormat(&cd); // the detector passes the format on
        c->SetBufferSize(BufferBytes);
    }

    QWidget window;
    window.resize(800, 400);
    TMMLevel inLeft(&window), inRight(&window), outLeft(&window), outRight(&window);
    TMMOscope scopeLeft(&window), scopeRight(&window);
    TMMSpectrum analyser(&window), bars(&window);
    int y = 0;
    for (TMMLevel* l : {&inLeft, &inRight, &outLeft, &outRight}) {
        l->move(0, y);
        l->SetDecayMode(dmStepUp);
        l->SetDecay(6);
        y += 20;
    }
    inRight.SetChannel(chRight);
    outRight.SetChannel(chRight);
    for (TMMOscope* s : {&scopeLeft, &scopeRight})
        s->SetKind(okConLines);
    scopeLeft.move(210, 0);
    scopeRight.move(210, 100);
    scopeRight.SetChannel(chRight);
    analyser.resize(64, 32);
    analyser.move(420, 0);
    analyser.SetFFTLength(2048);
    analyser.SetLogFreq(true);
    analyser.SetLogAmp(true);
    analyser.SetWindow(fwBlackman);
    analyser.SetDecayMode(dmStepUp);
    analyser.SetDecay(6);
    bars.resize(320, 150);
    bars.move(0, 200);
    bars.SetFFTLength(64); // 32 bins, one per band
    bars.SetSpotHeight(2);

    if (!loopOnly) {
        input.SetLevel1(&inLeft);
        input.SetLevel2(&inRight);
        input.SetOscope1(&scopeLeft);
        input.SetOscope2(&scopeRight);
        output.SetLevel1(&outLeft);
        output.SetLevel2(&outRight);
        output.SetSpectrum1(&analyser);
    }
    // After each refresh that brought a new analysis, the application turns the analyser's bins
    // into 32 band values (logarithmically spaced).
    std::vector<int> edges(33);
    for (int b = 0; b <= 32; ++b)
        edges[b] = std::min(static_cast<int>(std::pow(1024.0, b / 32.0)), 1023);
    int analysesSeen = 0;
    output.OnTrigger = [&](TMMComponent*) {
        const int analyses = output.RefreshCount(dsSpectrum1);
        if (analyses == analysesSeen) return;
        analysesSeen = analyses;
        const auto bins = analyser.BarValues();
        std::vector<int32_t> bands(32, 0);
        for (int b = 0; b < 32; ++b)
            for (int k = edges[b]; k <= std::max(edges[b], edges[b + 1] - 1); ++k)
                bands[b] = std::max(bands[b], bins[k]);
        bars.SetBarValues(bands);
    };
    window.show();

    detector.Opened();
    detector.Started();
    input.Started();
    output.Started();

    const std::vector<int16_t> signal = makeSignal();
    std::atomic<bool> running{true};
    std::atomic<double> audioCpu{0};
    std::thread audio([&] {
        std::vector<uint8_t> memory(sizeof(TMMAudioBuffer) + BufferBytes);
        auto* header = reinterpret_cast<TMMAudioBuffer*>(memory.data());
        header->lpData = AudioBufferData(header);
        header->dwBufferLength = BufferBytes;
        size_t at = 0;
        const auto period = std::chrono::microseconds(1000000LL * BufferBytes / cd.nAvgBytesPerSec);
        auto next = std::chrono::steady_clock::now();
        const double start = threadCpuSeconds();
        while (running.load()) {
            if (at + BufferBytes / 2 > signal.size()) at = 0;
            std::memcpy(header->lpData, signal.data() + at, BufferBytes);
            at += BufferBytes / 2;
            header->dwBytesRecorded = BufferBytes;
            input.BufferReady(header);
            detector.BufferReady(header);
            next += period;
            std::this_thread::sleep_until(next);
        }
        audioCpu.store(threadCpuSeconds() - start);
    });

    const double processStart = processCpuSeconds();
    const double mainStart = threadCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    QTimer::singleShot(std::chrono::seconds(seconds), &app, [&] { app.quit(); });
    app.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double mainCpu = threadCpuSeconds() - mainStart;
    running.store(false);
    audio.join();
    const double processCpu = processCpuSeconds() - processStart;

    std::printf("display load over %.1f s of 44.1 kHz stereo (offscreen):\n", wall);
    std::printf("  process        %5.2f %% of one core\n", 100 * processCpu / wall);
    std::printf("  main thread    %5.2f %% (refresh loop, analysis, painting)\n", 100 * mainCpu / wall);
    std::printf("  audio thread   %5.2f %% (capture, 8192-point peak detector)\n",
                100 * audioCpu.load() / wall);
    std::printf("  level readings %d, oscilloscope readings %d, analyses %d\n",
                input.RefreshCount(dsLevel1) + output.RefreshCount(dsLevel1), input.RefreshCount(dsOscope1),
                output.RefreshCount(dsSpectrum1));
    input.Stopped();
    output.Stopped();
    return 0;
}
