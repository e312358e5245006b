/*
 * Tests the accurate equalizer at three levels: the filter on its own, the stream component, and
 * the design step. Slider changes are checked by playing a tone at a band centre and switching
 * designs halfway through, then measuring the level before and after the switch and the largest
 * sample-to-sample step in between. The Stereo fixture sets up a stereo 16-bit component (format,
 * points, Opened, Started) before each test. Its push sends one buffer of a tone through
 * BufferReady, and peak reads back the second half.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/accurate/AccurateFilter.h"
#include "dsp/accurate/MMAccurateEqualizer.h"
#include "stream/MMErrors.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr double Rate = 44100;
const WAVEFORMATEX stereo = PcmBuildFormat(16, 2, 44100);

// Gives 31 points a third of an octave apart from 20 Hz. Band 17 sits at 20 × 2^(17/3) ≈ 1016 Hz,
// and band 30 at 20480 Hz, still below the 22050 Hz Nyquist limit.
std::vector<AccuratePoint> thirdOctaves(double gain = 0) {
    std::vector<AccuratePoint> points;
    for (int band = 0; band < 31; ++band)
        points.push_back({20 * std::pow(2.0, band / 3.0), gain});
    return points;
}

// Returns the RMS over [from, to), so to must be greater than from.
double rms(const std::vector<double>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t n = from; n < to; ++n)
        sum += x[n] * x[n];
    return std::sqrt(sum / double(to - from));
}

// A slider moved while a tone at its centre plays: the level glides to the new gain and has
// arrived well within 50 ms, and no sample-to-sample step during the glide is larger than the
// tone's own steps at the higher level (a click would be).
TEST(AccurateFilter, SliderChangeGlidesWithoutAClick) {
    struct Case {
        double from, to;
    } cases[] = {{0, 12}, {12, -12}, {-12, 0}};
    const int band = 17;
    for (const Case& c : cases) {
        std::vector<AccuratePoint> points = thirdOctaves();
        const double tone = points[band].Frequency;
        points[band].Gain = c.from;
        AccurateFilter filter;
        filter.Prepare(Rate);
        filter.SetDesign(DesignAccurateEqualizer(Rate, points), false);
        // The first half second runs on the old design, so the tone has settled before the level
        // is measured and the slider moves.
        const size_t change = 22050, total = 44100;
        std::vector<double> x(total);
        for (size_t n = 0; n < total; ++n)
            x[n] = std::sin(2 * std::numbers::pi * tone * double(n) / Rate);
        std::vector<double> y = x;
        filter.Process(y.data(), int(change), 1);
        points[band].Gain = c.to;
        // Passing true asks for a glide instead of a jump, which the Gliding checks on either side
        // of the next Process confirm.
        filter.SetDesign(DesignAccurateEqualizer(Rate, points), true);
        EXPECT_TRUE(filter.Gliding());
        filter.Process(y.data() + change, int(total - change), 1);
        EXPECT_FALSE(filter.Gliding());

        // At about 1016 Hz one period is 44100 / 1016 ≈ 43.4 samples, so 434 samples hold about
        // ten periods.
        const size_t period = 434; // about ten periods of the tone
        // Dividing by the input's RMS over the same length turns the ratio into the band's gain in
        // dB.
        const double before = 20 * std::log10(rms(y, change - period, change) / rms(x, 0, period));
        const size_t arrived = change + size_t(0.05 * Rate);
        const double after = 20 * std::log10(rms(y, arrived - period, arrived) / rms(x, 0, period));
        EXPECT_NEAR(before, c.from, 0.1);
        EXPECT_NEAR(after, c.to, 0.1) << "not there 50 ms after the change";

        const double louder = std::pow(10.0, std::max(c.from, c.to) / 20);
        // A sine of amplitude A changes by at most 2A·sin(πf/R) between samples. At 1016 Hz that
        // is about 0.145 A, and at +12 dB (A ≈ 3.98) it is about 0.576; the check allows 5% over
        // that.
        const double toneStep = 2 * std::sin(std::numbers::pi * tone / Rate) * louder;
        double largest = 0;
        for (size_t n = change; n < arrived; ++n)
            largest = std::max(largest, std::fabs(y[n] - y[n - 1]));
        EXPECT_LE(largest, toneStep * 1.05) << c.from << " -> " << c.to;
    }
}

TEST(AccurateFilter, FlatDesignPassesSamplesUnchangedAndSilenceStaysSilent) {
    AccurateFilter filter;
    filter.Prepare(Rate);
    filter.SetDesign(DesignAccurateEqualizer(Rate, thirdOctaves(0)), false);
    std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321, 77};
    std::vector<int16_t> out = samples;
    // The eight samples are read as four two-channel frames. Even the extreme values 32767 and
    // -32768 must come back exactly.
    EXPECT_FALSE(filter.ProcessPcm16(out.data(), 4, 2, 0));
    EXPECT_EQ(out, samples);
}

struct Stereo : ::testing::Test {
    TMMAccurateEqualizer eq;
    std::vector<int16_t> samples;
    TMMAudioBuffer buffer{};
    void SetUp() override {
        eq.SetPWaveFormat(&stereo);
        eq.SetPoints(thirdOctaves());
        eq.Opened();
        eq.Started();
        ASSERT_TRUE(eq.Prepared());
    }
    // 4096 frames of a tone at band 18's centre on both channels, pushed through the chain.
    void push(double amplitude = 8000) {
        samples.resize(2 * 4096);
        for (size_t f = 0; f < 4096; ++f)
            samples[2 * f] = samples[2 * f + 1] = int16_t(
                amplitude * std::sin(2 * std::numbers::pi * 20 * std::pow(2.0, 17 / 3.0) * double(f) / Rate));
        buffer.lpData = reinterpret_cast<uint8_t*>(samples.data());
        buffer.dwBufferLength = buffer.dwBytesRecorded = uint32_t(samples.size() * 2);
        eq.BufferReady(&buffer);
    }
    // Uses only frames 2048 to 4095, leaving out the filter's start-up transient.
    double peak(int channel) const {
        int m = 0;
        for (size_t f = 2048; f < 4096; ++f)
            m = std::max(m, std::abs(int(samples[2 * f + channel])));
        return m;
    }
};

TEST_F(Stereo, ChannelSelectFiltersOnlyTheChosenChannel) {
    eq.SetGain(17, -12); // the tone's band
    eq.Channel = chRight;
    push();
    EXPECT_NEAR(peak(0), 8000, 1);
    // At -12 dB the tone's amplitude falls to a quarter, about 2000, well under the 2400 limit.
    EXPECT_LT(peak(1), 8000 * 0.3);
}

TEST_F(Stereo, ClippingIsReportedNotRaised) {
    int overflows = 0;
    eq.OnPcmOverflow = [&](TMMAccurateEqualizer*) { ++overflows; };
    std::vector<AccuratePoint> points = thirdOctaves(12);
    eq.SetPoints(points);
    eq.Started(); // take the design at once
    push(12000);
    // The overflow callback is only counted after the main thread's pending work runs, so this
    // call must come before the count.
    MainThreadDispatcher::Instance().ProcessPending();
    EXPECT_EQ(overflows, 1);
    // At +12 dB an input of 12000 would reach about 47800, so the output is pinned at 32767.
    EXPECT_GE(peak(0), 32767); // saturated
}

TEST_F(Stereo, DisabledPassesBuffersUntouched) {
    eq.SetGain(15, 12);
    eq.SetEnabled(false);
    push();
    EXPECT_NEAR(peak(0), 8000, 1);
    EXPECT_NEAR(peak(1), 8000, 1);
}

TEST(AccurateEqualizer, RefusesFormatsItCannotEqualize) {
    auto eight = PcmBuildFormat(8, 2, 44100);
    auto quad = PcmBuildFormat(16, 4, 44100);
    for (auto* f : {&eight, &quad}) {
        TMMAccurateEqualizer eq;
        try {
            eq.SetPWaveFormat(f);
            ADD_FAILURE();
        } catch (const EMMEqualizerError& e) {
            EXPECT_STREQ(e.what(), "Invalid WaveFormat");
        }
    }
}

// 30000 Hz lies above Nyquist and -5 Hz below zero, so both are dropped.
TEST(AccurateDesign, PointsOutsideTheRateAreLeftOutAndNearDuplicatesMerged) {
    const AccuratePoint points[] = {{1000, 6}, {1000.5, 0}, {30000, 12}, {-5, 3}, {500, -3}};
    const AccurateDesign design = DesignAccurateEqualizer(Rate, points);
    EXPECT_EQ(design.Count, 3); // 500, (1000 and 1000.5 merged), and the halfway section
    // The merged point reads 3 dB, halfway between the 6 and 0 of its two sources.
    EXPECT_NEAR(AccurateDesignResponse(design, 1000), 3, 0.01);
    EXPECT_NEAR(AccurateDesignResponse(design, 500), -3, 0.01);
    EXPECT_EQ(DesignAccurateEqualizer(Rate, {}).Count, 0);
}

} // namespace
