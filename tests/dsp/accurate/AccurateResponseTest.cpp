// The accurate equalizer's response, measured on the impulse response the filter renders: at every
// band centre within 0.5 dB of its slider, and between two neighbouring centres never more than
// 1 dB above the larger of their sliders, for every band layout at 44.1 and 48 kHz.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "app/model/BandLayout.h"
#include "dsp/accurate/AccurateConvolver.h"
#include "dsp/accurate/AccurateDesign.h"
#include "dsp/accurate/AccurateFilter.h"
#include "dsp/fft/FFT.h"

namespace {

constexpr double CentreTolerance = 0.5; // dB
constexpr double OvershootTolerance = 1.0;

struct Layout {
    const char* name;
    FactoryLayout layout;
};
const Layout layouts[] = {{"start-up", FactoryLayout::StartUp},
                          {"default", FactoryLayout::Default},
                          {"subwoofer", FactoryLayout::Subwoofer},
                          {"noise field", FactoryLayout::NoiseField},
                          {"speech level", FactoryLayout::SpeechLevel}};

struct Setting {
    std::string name;
    std::array<double, BandCount> gains{};
};

// Each slider alone at +12 and -12, all at +12, alternating +12/-12, and 20 random whole-dB
// settings from a fixed seed.
std::vector<Setting> settings() {
    std::vector<Setting> all;
    for (int band = 0; band < BandCount; ++band)
        for (double gain : {12.0, -12.0}) {
            Setting s{"slider " + std::to_string(band + 1) + (gain > 0 ? " +12" : " -12")};
            s.gains[band] = gain;
            all.push_back(s);
        }
    Setting up{"all +12"};
    up.gains.fill(12);
    all.push_back(up);
    Setting alternating{"alternating"};
    for (int band = 0; band < BandCount; ++band)
        alternating.gains[band] = band % 2 ? -12 : 12;
    all.push_back(alternating);
    std::mt19937 rng(23);
    for (int n = 0; n < 20; ++n) {
        Setting s{"random " + std::to_string(n + 1)};
        for (double& g : s.gains)
            g = static_cast<int>(rng() % 25) - 12;
        all.push_back(s);
    }
    return all;
}

// The impulse response, rendered until what its last quarter adds to any bin, at most the sum of
// its magnitudes, is below 0.01 (about 0.3 dB at -12 dB at the very worst; far less in fact, as the
// exponential tail beyond adds less than the quarter before it, and not all in phase).
std::vector<double> impulseResponse(const AccurateDesign& design) {
    AccurateFilter filter;
    filter.Prepare(design.SampleRate);
    filter.SetDesign(design, false);
    std::vector<double> h(4096, 0.0);
    h[0] = 1;
    filter.Process(h.data(), static_cast<int>(h.size()), 1);
    for (;;) {
        double tail = 0;
        for (size_t n = h.size() * 3 / 4; n < h.size(); ++n)
            tail += std::fabs(h[n]);
        if (tail < 1e-2 || h.size() >= (1u << 19)) return h;
        const size_t old = h.size();
        h.resize(2 * old, 0.0);
        filter.Process(h.data() + old, static_cast<int>(old), 1);
    }
}

// The gain in dB of h at one frequency (the rotation written out: a complex product would go
// through the library's checked multiply).
double gainAt(const std::vector<double>& h, double frequency, double rate) {
    const double w = -2 * std::numbers::pi * frequency / rate;
    const double c = std::cos(w), s = std::sin(w);
    double re = 1, im = 0, sumRe = 0, sumIm = 0;
    for (size_t n = 0; n < h.size(); ++n) {
        sumRe += h[n] * re;
        sumIm += h[n] * im;
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
        if ((n & 1023) == 1023) { // keep the rotation on the unit circle
            const double norm = std::hypot(re, im);
            re /= norm;
            im /= norm;
        }
    }
    return 10 * std::log10(sumRe * sumRe + sumIm * sumIm);
}

// The sliders of a setting at the band centres of a layout.
std::array<AccuratePoint, BandCount> pointsFor(const BandLayout& bands, const Setting& setting) {
    std::array<AccuratePoint, BandCount> points;
    for (int band = 0; band < BandCount; ++band)
        points[band] = {double(bands.Bands[band].Freq), setting.gains[band]};
    return points;
}

struct Worst {
    double error = 0;
    std::string where;
};

TEST(AccurateResponse, FollowsTheSlidersAtEveryCentreWithoutOvershoot) {
    const std::vector<Setting> cases = settings();
    for (const Layout& layout : layouts) {
        const LayoutParameters p = FactoryLayoutParameters(layout.layout);
        const BandLayout bands = CalcLogFreq(p.StartFrequency, p.EndFrequency, p.Quality);
        for (double rate : {44100.0, 48000.0}) {
            Worst worst;
            size_t longest = 0;
            for (const Setting& setting : cases) {
                const std::array<AccuratePoint, BandCount> points = pointsFor(bands, setting);
                const AccurateDesign design = DesignAccurateEqualizer(rate, points);
                std::vector<double> h = impulseResponse(design);
                longest = std::max(longest, h.size());

                std::array<double, BandCount> centre;
                for (int band = 0; band < BandCount; ++band) {
                    centre[band] = gainAt(h, points[band].Frequency, rate);
                    const double error = std::fabs(centre[band] - setting.gains[band]);
                    if (error > worst.error)
                        worst = {error,
                                 setting.name + " at " + std::to_string(points[band].Frequency) + " Hz"};
                    EXPECT_LE(error, CentreTolerance)
                        << layout.name << " " << rate << " Hz, " << setting.name << ", band " << band + 1
                        << ": " << centre[band] << " dB";
                }

                // Between the centres, on the bins of one transform of the response.
                const int bits = std::countr_zero(h.size());
                std::unique_ptr<TRealFFTPlan> plan(CreateRealFFTPlan(bits));
                std::vector<float> spectrum(h.begin(), h.end());
                DoRealFFT(plan.get(), spectrum, 1);
                const double binWidth = rate / double(h.size());
                for (int band = 0; band + 1 < BandCount; ++band) {
                    const double top = std::max(setting.gains[band], setting.gains[band + 1]);
                    const int first = static_cast<int>(points[band].Frequency / binWidth) + 1;
                    const int last = static_cast<int>(std::ceil(points[band + 1].Frequency / binWidth)) - 1;
                    for (int bin = first; bin <= last && bin < int(h.size() / 2); ++bin) {
                        const double re = spectrum[2 * bin], im = spectrum[2 * bin + 1];
                        const double db = 10 * std::log10(re * re + im * im);
                        ASSERT_LE(db - top, OvershootTolerance)
                            << layout.name << " " << rate << " Hz, " << setting.name << ", between bands "
                            << band + 1 << " and " << band + 2 << " at " << bin * binWidth << " Hz";
                    }
                }
            }
            // The figure quoted for this layout and rate.
            std::printf("[ accuracy ] %-12s %5.0f Hz: largest error %.4f dB (IR %zu) (%s)\n", layout.name,
                        rate, worst.error, longest, worst.where.c_str());
        }
    }
}

// Files run the response rendered once and cut where its tail is below -120 dB (or faded out at
// the longest render): it must keep the centres as the sections do, in the hardest settings.
TEST(AccurateResponse, RenderedResponseKeepsTheCentres) {
    std::vector<Setting> cases;
    for (const Setting& s : settings())
        if (s.name == "alternating" || s.name == "all +12" || s.name == "slider 1 +12" ||
            s.name == "slider 1 -12" || s.name == "slider 31 -12" || s.name == "random 16")
            cases.push_back(s);
    ASSERT_EQ(cases.size(), 6u);
    for (const Layout& layout : layouts) {
        const LayoutParameters p = FactoryLayoutParameters(layout.layout);
        const BandLayout bands = CalcLogFreq(p.StartFrequency, p.EndFrequency, p.Quality);
        for (double rate : {44100.0, 48000.0}) {
            Worst worst;
            size_t longest = 0;
            for (const Setting& setting : cases) {
                const std::array<AccuratePoint, BandCount> points = pointsFor(bands, setting);
                const std::vector<double> h =
                    AccurateConvolver::RenderResponse(DesignAccurateEqualizer(rate, points));
                longest = std::max(longest, h.size());
                for (int band = 0; band < BandCount; ++band) {
                    const double error =
                        std::fabs(gainAt(h, points[band].Frequency, rate) - setting.gains[band]);
                    if (error > worst.error)
                        worst = {error,
                                 setting.name + " at " + std::to_string(points[band].Frequency) + " Hz"};
                    EXPECT_LE(error, CentreTolerance)
                        << layout.name << " " << rate << " Hz, " << setting.name << ", band " << band + 1;
                }
            }
            std::printf("[ rendered ] %-12s %5.0f Hz: largest error %.4f dB (taps %zu) (%s)\n", layout.name,
                        rate, worst.error, longest, worst.where.c_str());
        }
    }
}

} // namespace
