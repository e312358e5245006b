// The rendered accurate equalizer: the same output as the sections, a block later, whatever the
// pieces it is handed, and a new design crossfaded in without a click.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/accurate/AccurateConvolver.h"
#include "dsp/accurate/AccurateFilter.h"

namespace {

constexpr double Rate = 44100;

std::vector<AccuratePoint> thirdOctaves(double gain = 0) {
    std::vector<AccuratePoint> points;
    for (int band = 0; band < 31; ++band)
        points.push_back({20 * std::pow(2.0, band / 3.0), gain});
    return points;
}

std::vector<int16_t> noise(size_t samples, int amplitude) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> x(samples);
    for (auto& v : x)
        v = static_cast<int16_t>(d(rng));
    return x;
}

// Stereo noise through the sections and through the convolver in pieces of awkward sizes; after
// the convolver's latency the two agree within a step of rounding, mono and with one channel
// chosen alike, the other channel keeping its own samples undelayed, with blocks transformed on
// workers as well as inline.
TEST(AccurateConvolver, GivesTheSectionsOutputAfterItsLatency) {
    std::vector<AccuratePoint> points = thirdOctaves();
    for (size_t band = 0; band < points.size(); ++band)
        points[band].Gain = band % 2 ? -12 : 12;
    const AccurateDesign design = DesignAccurateEqualizer(Rate, points);
    struct Case {
        int channels, select, workers;
    } cases[] = {{2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 0, 0}, {2, 0, 1}, {2, 2, 2}, {1, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, select " + std::to_string(c.select) + ", " +
                     std::to_string(c.workers) + " workers");
        AccurateConvolver convolver;
        convolver.Prepare(design, c.channels, c.workers);
        const int latency = convolver.LatencyFrames();
        ASSERT_GT(latency, 0);
        const int frames = 2 * latency + 5000;
        const std::vector<int16_t> in = noise(size_t(frames) * c.channels, 8000);

        std::vector<int16_t> expected = in;
        AccurateFilter filter;
        filter.Prepare(Rate);
        filter.SetDesign(design, false);
        filter.ProcessPcm16(expected.data(), frames, c.channels, c.select);

        std::vector<int16_t> out = in;
        const int pieces[] = {1, 700, 4096, 13, 65536};
        for (int done = 0, i = 0; done < frames; ++i) {
            const int n = std::min(pieces[i % 5], frames - done);
            convolver.ProcessPcm16(out.data() + size_t(done) * c.channels, n, c.select);
            done += n;
        }
        int worst = 0;
        for (int f = 0; f + latency < frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch) {
                const bool filtered = c.channels == 1 || c.select == 0 || c.select == ch + 1;
                const int got = out[size_t(f + (filtered ? latency : 0)) * c.channels + ch];
                const int want =
                    filtered ? expected[size_t(f) * c.channels + ch] : in[size_t(f) * c.channels + ch];
                worst = std::max(worst, std::abs(got - want));
            }
        EXPECT_LE(worst, 1);
        for (int f = 0; f < latency; ++f) {
            if (c.channels == 1 || c.select == 0) {
                ASSERT_EQ(out[size_t(f) * c.channels], 0) << "frame " << f;
            }
        }
    }
}

// The response is cut where its tail is below -120 dB: a flat design is a single tap, a narrow
// boost rings on, and longer responses get longer blocks.
TEST(AccurateConvolver, RenderedLengthFollowsTheRinging) {
    EXPECT_EQ(AccurateConvolver::RenderResponse(DesignAccurateEqualizer(Rate, thirdOctaves(0))).size(), 1u);
    std::vector<AccuratePoint> low = thirdOctaves();
    low[0].Gain = 12;
    std::vector<AccuratePoint> high = thirdOctaves();
    high[28].Gain = 12;
    const size_t lowTaps = AccurateConvolver::RenderResponse(DesignAccurateEqualizer(Rate, low)).size();
    const size_t highTaps = AccurateConvolver::RenderResponse(DesignAccurateEqualizer(Rate, high)).size();
    EXPECT_GT(lowTaps, 4 * highTaps);
    AccurateConvolver flat, ringing;
    flat.Prepare(DesignAccurateEqualizer(Rate, thirdOctaves(0)), 2);
    ringing.Prepare(DesignAccurateEqualizer(Rate, low), 2);
    EXPECT_LT(flat.LatencyFrames(), ringing.LatencyFrames());
    EXPECT_GE(ringing.LatencyFrames(), int(lowTaps));
}

// A new design while a tone at a band centre plays: it moves in at the next block, over RampMs,
// no output step larger than the tone's own at the louder level, inline and on workers.
TEST(AccurateConvolver, NewDesignCrossfadesWithoutAClick) {
    for (int workers : {0, 2}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const int band = 17;
        std::vector<AccuratePoint> points = thirdOctaves();
        points[band].Gain = 6;
        const double tone = points[band].Frequency;
        AccurateConvolver convolver;
        convolver.Prepare(DesignAccurateEqualizer(Rate, points), 1, workers);
        const int latency = convolver.LatencyFrames(), block = latency / (workers + 1);
        // Changed during the second block, which is the first to take it: out a latency later.
        const int change = block + block / 3, fadeStart = block + latency, frames = fadeStart + block;
        std::vector<int16_t> x(frames);
        for (int n = 0; n < frames; ++n)
            x[n] = static_cast<int16_t>(std::lround(3000 * std::sin(2 * std::numbers::pi * tone * n / Rate)));
        std::vector<int16_t> y = x;
        convolver.ProcessPcm16(y.data(), change, 0);
        points[band].Gain = 12;
        convolver.SetDesign(DesignAccurateEqualizer(Rate, points));
        convolver.ProcessPcm16(y.data() + change, frames - change, 0);

        const auto level = [&](int from) {
            double sum = 0;
            for (int n = from; n < from + 441; ++n)
                sum += double(y[n]) * y[n];
            return 10 * std::log10(sum / 441 / (3000.0 * 3000.0 / 2));
        };
        EXPECT_NEAR(level(fadeStart - 1000), 6, 0.1);
        EXPECT_NEAR(level(fadeStart + int(0.03 * Rate)), 12, 0.1);
        const double step = 2 * std::sin(std::numbers::pi * tone / Rate) * 3000 * std::pow(10.0, 12 / 20.0);
        int largest = 0;
        for (int n = fadeStart - 100; n < fadeStart + int(0.03 * Rate); ++n)
            largest = std::max(largest, std::abs(y[n] - y[n - 1]));
        EXPECT_LE(largest, step * 1.05 + 1);
    }
}

// Any response, short or longer than the largest transform's half, comes out as its plain
// convolution with the input: rounded to nearest, or toward zero when asked, saturating.
TEST(AccurateConvolver, RunsAnyResponseAsItsDirectConvolution) {
    struct Case {
        int taps;
        bool towardZero;
        int workers;
    } cases[] = {{1, false, 0}, {513, true, 0}, {513, false, 1}, {3001, true, 2}, {150000, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.taps) + " taps" + (c.towardZero ? ", toward zero" : "") + ", " +
                     std::to_string(c.workers) + " workers");
        std::mt19937 rng(11);
        std::normal_distribution<double> d(0, 1.5 / std::sqrt(double(c.taps)));
        std::vector<double> h(static_cast<size_t>(c.taps));
        for (double& v : h)
            v = d(rng);
        if (c.taps == 1) h[0] = 1.7; // a plain gain, loud enough to clip
        AccurateConvolver convolver;
        convolver.PrepareResponse(h, int(Rate), 2, c.workers);
        convolver.SetRoundTowardZero(c.towardZero);
        const int latency = convolver.LatencyFrames();
        const int frames = latency + c.taps + 3000;
        const std::vector<int16_t> in = noise(size_t(frames) * 2, 20000);
        std::vector<int16_t> out = in;
        for (int at = 0; at < frames; at += 4097)
            convolver.ProcessPcm16(out.data() + 2 * at, std::min(4097, frames - at), 0);
        int worst = 0, clipped = 0;
        size_t differing = 0, checked = 0;
        // The last 3000 frames: every tap meets real input there.
        for (int n = frames - latency - 3000; n < frames - latency; ++n)
            for (int ch = 0; ch < 2; ++ch) {
                double y = 0;
                for (int k = 0; k < c.taps && k <= n; ++k)
                    y += h[k] * in[2 * size_t(n - k) + ch];
                const double r =
                    std::clamp(c.towardZero ? std::trunc(y) : std::nearbyint(y), -32768.0, 32767.0);
                const int got = out[2 * size_t(n + latency) + ch];
                worst = std::max(worst, std::abs(got - int(r)));
                differing += got != int(r);
                clipped += std::abs(y) > 32767;
                ++checked;
            }
        EXPECT_LE(worst, 1);
        EXPECT_LT(differing, checked / 50) << "rounded another way?";
        EXPECT_GT(clipped, 0);
    }
}

} // namespace
