#include "dsp/accurate/AccurateDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Each section spans this many times the spacing of its centres (in prewarped octaves). Narrower
// sections ripple between the centres, wider ones lean on each other and need larger gains; over
// every layout and the test settings, 1.75 strays least between two neighbouring sliders: at most
// 0.70 dB above the larger and 0.78 dB below the smaller (1.5: 0.73 above, 1.27 below; 2: 0.88
// above).
constexpr double BandwidthFactor = 1.75;
constexpr double MaxBandwidthOctaves = 2.0;
constexpr double HighestFraction = 0.49; // of the sample rate
constexpr double MergeRatio = 1.001;
constexpr double Tolerance = 1e-4; // dB
constexpr int MaxSteps = 40;
// Solved gains stay within this many dB: the solve only gets near it for sliders that ask for
// steps no filter of this kind can follow, and then it stops there rather than run away.
constexpr double GainLimit = 60.0;

using Matrix = std::array<std::array<double, MaxAccurateSections>, MaxAccurateSections>;
using Column = std::array<double, MaxAccurateSections>;

// Gain in dB, and its derivative by the section gain, of a section with A^2 = a2 at warped ratio
// x (1 at the centre).
void bell(double q, double a2, double x, double& db, double& slope) {
    const double u = (1 - x * x) * (1 - x * x);
    const double w = (x / q) * (x / q);
    const double num = u + a2 * w;
    const double den = u + w / a2;
    db = 10.0 * std::log10(num / den);
    slope = 0.5 * (a2 * w / num + (w / a2) / den);
}

double prewarp(double sampleRate, double frequency) {
    return std::tan(std::numbers::pi * frequency / sampleRate);
}

double qFromOctaves(double octaves) {
    const double b = std::exp2(octaves);
    return std::sqrt(b) / (b - 1);
}

// Slopes (dB per octave) of the monotone cubic through the points: zero at a peak or a dip, the
// weighted harmonic mean of the two secants elsewhere, shape-preserving one-sided ends.
void monotoneSlopes(const std::array<AccuratePoint, MaxAccuratePoints>& p, int n,
                    std::array<double, MaxAccuratePoints>& d) {
    std::array<double, MaxAccuratePoints> h{}, delta{};
    for (int i = 0; i + 1 < n; ++i) {
        h[i] = std::log2(p[i + 1].Frequency / p[i].Frequency);
        delta[i] = (p[i + 1].Gain - p[i].Gain) / h[i];
    }
    if (n < 2) {
        d[0] = 0;
        return;
    }
    if (n == 2) {
        d[0] = d[1] = delta[0];
        return;
    }
    for (int i = 1; i + 1 < n; ++i) {
        if (delta[i - 1] * delta[i] <= 0) {
            d[i] = 0;
            continue;
        }
        const double w1 = 2 * h[i] + h[i - 1], w2 = h[i] + 2 * h[i - 1];
        d[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i]);
    }
    auto end = [](double h0, double h1, double d0, double d1) {
        double s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (s * d0 <= 0) return 0.0;
        if (d0 * d1 < 0 && std::fabs(s) > 3 * std::fabs(d0)) return 3 * d0;
        return s;
    };
    d[0] = end(h[0], h[1], delta[0], delta[1]);
    d[n - 1] = end(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
}

// Solves m x = rhs in place (partial pivoting); false when m is singular.
bool solve(Matrix& m, Column& rhs, int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
        if (std::fabs(m[pivot][col]) < 1e-12) return false;
        std::swap(m[pivot], m[col]);
        std::swap(rhs[pivot], rhs[col]);
        for (int row = col + 1; row < n; ++row) {
            const double f = m[row][col] / m[col][col];
            if (f == 0) continue;
            for (int k = col; k < n; ++k)
                m[row][k] -= f * m[col][k];
            rhs[row] -= f * rhs[col];
        }
    }
    for (int row = n - 1; row >= 0; --row) {
        double s = rhs[row];
        for (int k = row + 1; k < n; ++k)
            s -= m[row][k] * rhs[k];
        rhs[row] = s / m[row][row];
    }
    return true;
}

} // namespace

double AccurateSectionResponse(const AccurateSection& section, double sampleRate, double frequency) {
    double db, slope;
    bell(section.Q, std::pow(10.0, section.Gain / 20.0),
         prewarp(sampleRate, frequency) / prewarp(sampleRate, section.Frequency), db, slope);
    return db;
}

double AccurateDesignResponse(const AccurateDesign& design, double frequency) {
    double sum = 0;
    for (int i = 0; i < design.Count; ++i)
        sum += AccurateSectionResponse(design.Sections[i], design.SampleRate, frequency);
    return sum;
}

AccurateDesign DesignAccurateEqualizer(double sampleRate, std::span<const AccuratePoint> points) {
    AccurateDesign design;
    design.SampleRate = sampleRate;

    // The usable points in frequency order, near-duplicates merged.
    std::array<AccuratePoint, MaxAccuratePoints> sorted{};
    int n = 0;
    for (const AccuratePoint& p : points.first(std::min<size_t>(points.size(), MaxAccuratePoints)))
        if (p.Frequency > 0 && p.Frequency < HighestFraction * sampleRate && std::isfinite(p.Gain))
            sorted[n++] = p;
    std::sort(sorted.begin(), sorted.begin() + n,
              [](const AccuratePoint& a, const AccuratePoint& b) { return a.Frequency < b.Frequency; });
    int kept = 0;
    for (int i = 0; i < n;) {
        int j = i + 1;
        double gain = sorted[i].Gain;
        while (j < n && sorted[j].Frequency < sorted[i].Frequency * MergeRatio)
            gain += sorted[j++].Gain;
        sorted[kept++] = {sorted[i].Frequency, gain / (j - i)};
        i = j;
    }
    n = kept;
    if (n == 0) return design;

    // The targets: every point, and the curve halfway between every two neighbours. Halfway and
    // the bandwidths are taken on the prewarped axis, where every section has the same shape
    // whatever its distance from half the sample rate.
    std::array<double, MaxAccuratePoints> slope{};
    monotoneSlopes(sorted, n, slope);
    const int count = 2 * n - 1;
    std::array<AccuratePoint, MaxAccurateSections> target{};
    Column warped{};
    for (int i = 0; i < n; ++i) {
        target[2 * i] = sorted[i];
        warped[2 * i] = prewarp(sampleRate, sorted[i].Frequency);
    }
    for (int i = 0; i + 1 < n; ++i) {
        const double w = std::sqrt(warped[2 * i] * warped[2 * i + 2]);
        const double f = std::atan(w) * sampleRate / std::numbers::pi;
        const double h = std::log2(sorted[i + 1].Frequency / sorted[i].Frequency);
        const double t = std::log2(f / sorted[i].Frequency) / h;
        // The cubic Hermite segment between the two points at t.
        const double t2 = t * t, t3 = t2 * t;
        const double gain = (2 * t3 - 3 * t2 + 1) * sorted[i].Gain + (t3 - 2 * t2 + t) * h * slope[i] +
                            (-2 * t3 + 3 * t2) * sorted[i + 1].Gain + (t3 - t2) * h * slope[i + 1];
        target[2 * i + 1] = {f, gain};
        warped[2 * i + 1] = w;
    }
    design.Count = count;

    for (int i = 0; i < count; ++i) {
        const double below = i > 0 ? std::log2(warped[i] / warped[i - 1]) : 0;
        const double above = i + 1 < count ? std::log2(warped[i + 1] / warped[i]) : 0;
        double spacing = (below > 0 && above > 0) ? (below + above) / 2 : std::max(below, above);
        if (spacing <= 0) spacing = 0.5;
        const double octaves = std::min(BandwidthFactor * spacing, MaxBandwidthOctaves);
        design.Sections[i] = {target[i].Frequency, qFromOctaves(octaves), target[i].Gain};
    }

    // Newton steps on the sum of the sections' responses in dB at the centres.
    Column a2{}, error{};
    Matrix jacobian{};
    double largest = 0;
    for (int step = 0; step <= MaxSteps; ++step) {
        for (int j = 0; j < count; ++j)
            a2[j] = std::pow(10.0, design.Sections[j].Gain / 20.0);
        largest = 0;
        for (int i = 0; i < count; ++i) {
            double sum = 0;
            for (int j = 0; j < count; ++j) {
                double db, d;
                bell(design.Sections[j].Q, a2[j], warped[i] / warped[j], db, d);
                sum += db;
                jacobian[i][j] = d;
            }
            error[i] = sum - target[i].Gain;
            largest = std::max(largest, std::fabs(error[i]));
        }
        if (largest < Tolerance || step == MaxSteps) break;
        if (!solve(jacobian, error, count)) break;
        for (int j = 0; j < count; ++j)
            design.Sections[j].Gain = std::clamp(design.Sections[j].Gain - error[j], -GainLimit, GainLimit);
    }
    design.LargestError = largest;
    return design;
}
