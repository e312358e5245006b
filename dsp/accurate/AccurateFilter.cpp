#include "dsp/accurate/AccurateFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Section state below this is flushed to zero after each call, so that a long silence never
// leaves the filter crawling through subnormal numbers.
constexpr double Negligible = 1e-30;

} // namespace

void AccurateFilter::Prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    count_ = targetCount_ = 0;
    rampLeft_ = 0;
    gliding_ = false;
    Reset();
}

void AccurateFilter::Reset() {
    ic1_.fill(Pair{0, 0});
    ic2_.fill(Pair{0, 0});
}

AccurateFilter::Coefficients AccurateFilter::coefficients(const Params& p) const {
    const double g = std::tan(std::numbers::pi * std::exp(p.LogFrequency) / sampleRate_);
    const double a = std::pow(10.0, p.Gain / 40.0);
    const double k = 1.0 / (std::exp(p.LogQ) * a);
    Coefficients c;
    c.a1 = 1.0 / (1.0 + g * (g + k));
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    c.m1 = k * (a * a - 1.0);
    return c;
}

void AccurateFilter::SetDesign(const AccurateDesign& design, bool glide) {
    const int newCount = std::min(design.Count, MaxAccurateSections);
    const int n = std::max(count_, newCount);
    for (int i = 0; i < n; ++i) {
        Params to;
        if (i < newCount) {
            const AccurateSection& s = design.Sections[i];
            to = {std::log(s.Frequency), std::log(s.Q), s.Gain};
        } else {
            to = {now_[i].LogFrequency, now_[i].LogQ, 0.0}; // fades out, then drops out
        }
        if (i >= count_) {
            now_[i] = {to.LogFrequency, to.LogQ, 0.0}; // fades in from transparent
            ic1_[i] = ic2_[i] = Pair{0, 0};
        }
        target_[i] = to;
    }
    targetCount_ = newCount;
    if (!glide) {
        for (int i = 0; i < newCount; ++i) {
            now_[i] = target_[i];
            coef_[i] = coefficients(now_[i]);
            delta_[i] = {0, 0, 0, 0};
        }
        count_ = newCount;
        rampLeft_ = 0;
        gliding_ = false;
        return;
    }
    const int steps =
        std::max(1, static_cast<int>(std::ceil(RampMs / 1000.0 * sampleRate_ / RampStepFrames)));
    for (int i = 0; i < n; ++i) {
        step_[i] = {(target_[i].LogFrequency - now_[i].LogFrequency) / steps,
                    (target_[i].LogQ - now_[i].LogQ) / steps, (target_[i].Gain - now_[i].Gain) / steps};
        coef_[i] = coefficients(now_[i]);
        delta_[i] = {0, 0, 0, 0};
    }
    count_ = n;
    rampLeft_ = steps;
    frameInStep_ = RampStepFrames; // the first step is taken with the next frame
    gliding_ = true;
}

void AccurateFilter::stepRamp() {
    frameInStep_ = 0;
    if (rampLeft_ == 0) {
        // The last step has run its frames: settle exactly on the design.
        for (int i = 0; i < targetCount_; ++i) {
            now_[i] = target_[i];
            coef_[i] = coefficients(now_[i]);
            delta_[i] = {0, 0, 0, 0};
        }
        for (int i = targetCount_; i < count_; ++i)
            ic1_[i] = ic2_[i] = Pair{0, 0};
        count_ = targetCount_;
        gliding_ = false;
        return;
    }
    --rampLeft_;
    for (int i = 0; i < count_; ++i) {
        coef_[i] = coefficients(now_[i]);
        if (rampLeft_ == 0) {
            now_[i] = target_[i];
        } else {
            now_[i].LogFrequency += step_[i].LogFrequency;
            now_[i].LogQ += step_[i].LogQ;
            now_[i].Gain += step_[i].Gain;
        }
        const Coefficients next = coefficients(now_[i]);
        constexpr double per = 1.0 / RampStepFrames;
        delta_[i] = {(next.a1 - coef_[i].a1) * per, (next.a2 - coef_[i].a2) * per,
                     (next.a3 - coef_[i].a3) * per, (next.m1 - coef_[i].m1) * per};
    }
}

// Sections first .. first + G - 1 over the block in place, section first + j running j frames
// behind the first: each reads the frame the one before it finished a step earlier. The G
// recurrences are then independent at every step, so the processor overlaps them instead of
// waiting for one section's result before starting the next, which made a frame cost the sum of
// 61 sections' latencies. The arithmetic of every section and frame is the same as frame by frame.
template <int G> void AccurateFilter::runGroup(int first, Pair* x, int frames) {
    Pair ic1[G], ic2[G];
    double a1[G], a2[G], a3[G], m1[G];
    for (int j = 0; j < G; ++j) {
        ic1[j] = ic1_[first + j];
        ic2[j] = ic2_[first + j];
        a1[j] = coef_[first + j].a1;
        a2[j] = coef_[first + j].a2;
        a3[j] = coef_[first + j].a3;
        m1[j] = coef_[first + j].m1;
    }
    for (int t = 0; t < frames + G - 1; ++t) {
        for (int j = 0; j < G; ++j) {
            const int f = t - j;
            if (f < 0 || f >= frames) continue;
            const Pair v0 = x[f];
            const Pair v3 = v0 - ic2[j];
            const Pair v1 = a1[j] * ic1[j] + a2[j] * v3;
            const Pair v2 = ic2[j] + a2[j] * ic1[j] + a3[j] * v3;
            ic1[j] = 2.0 * v1 - ic1[j];
            ic2[j] = 2.0 * v2 - ic2[j];
            x[f] = v0 + m1[j] * v1;
        }
    }
    for (int j = 0; j < G; ++j) {
        ic1_[first + j] = ic1[j];
        ic2_[first + j] = ic2[j];
    }
}

template <typename Load, typename Store> void AccurateFilter::run(int frames, Load load, Store store) {
    int done = 0;
    while (done < frames) {
        int chunk = frames - done;
        if (gliding_) {
            if (frameInStep_ >= RampStepFrames) stepRamp();
            if (gliding_) chunk = std::min(chunk, RampStepFrames - frameInStep_);
        }
        const int count = count_;
        if (gliding_) {
            for (int f = done; f < done + chunk; ++f) {
                Pair v0 = load(f);
                for (int i = 0; i < count; ++i) {
                    Coefficients& c = coef_[i];
                    c.a1 += delta_[i].a1;
                    c.a2 += delta_[i].a2;
                    c.a3 += delta_[i].a3;
                    c.m1 += delta_[i].m1;
                    const Pair v3 = v0 - ic2_[i];
                    const Pair v1 = c.a1 * ic1_[i] + c.a2 * v3;
                    const Pair v2 = ic2_[i] + c.a2 * ic1_[i] + c.a3 * v3;
                    ic1_[i] = 2.0 * v1 - ic1_[i];
                    ic2_[i] = 2.0 * v2 - ic2_[i];
                    v0 = v0 + c.m1 * v1;
                }
                store(f, v0);
            }
            frameInStep_ += chunk;
        } else {
            // A block at a time, sections in groups of four (see runGroup).
            for (int at = done; at < done + chunk; at += BlockFrames) {
                const int frames = std::min(BlockFrames, done + chunk - at);
                Pair block[BlockFrames];
                for (int f = 0; f < frames; ++f)
                    block[f] = load(at + f);
                int i = 0;
                for (; i + 4 <= count; i += 4)
                    runGroup<4>(i, block, frames);
                for (; i < count; ++i)
                    runGroup<1>(i, block, frames);
                for (int f = 0; f < frames; ++f)
                    store(at + f, block[f]);
            }
        }
        done += chunk;
    }
    for (int i = 0; i < count_; ++i)
        for (int lane = 0; lane < 2; ++lane) {
            if (std::fabs(ic1_[i][lane]) < Negligible) ic1_[i][lane] = 0;
            if (std::fabs(ic2_[i][lane]) < Negligible) ic2_[i][lane] = 0;
        }
}

void AccurateFilter::Process(double* data, int frames, int channels) {
    if (!data || frames <= 0) return;
    if (channels == 2) {
        run(
            frames,
            [data](int f) {
                return Pair{data[2 * f], data[2 * f + 1]};
            },
            [data](int f, Pair v) {
                data[2 * f] = v[0];
                data[2 * f + 1] = v[1];
            });
    } else {
        run(
            frames,
            [data](int f) {
                return Pair{data[f], 0.0};
            },
            [data](int f, Pair v) { data[f] = v[0]; });
    }
}

bool AccurateFilter::ProcessPcm16(int16_t* data, int frames, int channels, int channelSelect) {
    if (!data || frames <= 0) return false;
    bool clipped = false;
    auto toPcm = [&clipped](double v) -> int16_t {
        const double r = std::nearbyint(v);
        if (r > 32767) {
            clipped = true;
            return 32767;
        }
        if (r < -32768) {
            clipped = true;
            return -32768;
        }
        return static_cast<int16_t>(r);
    };
    if (channels == 2) {
        const bool first = channelSelect != 2, second = channelSelect != 1;
        run(
            frames,
            [data](int f) {
                return Pair{double(data[2 * f]), double(data[2 * f + 1])};
            },
            [&](int f, Pair v) {
                if (first) data[2 * f] = toPcm(v[0]);
                if (second) data[2 * f + 1] = toPcm(v[1]);
            });
    } else {
        run(
            frames,
            [data](int f) {
                return Pair{double(data[f]), 0.0};
            },
            [&](int f, Pair v) { data[f] = toPcm(v[0]); });
    }
    return clipped;
}
