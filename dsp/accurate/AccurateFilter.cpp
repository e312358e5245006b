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
    cache_.fill(Cache{});
    count_ = targetCount_ = 0;
    rampLeft_ = 0;
    gliding_ = false;
    Reset();
}

void AccurateFilter::Reset() {
    ic1_.fill(Pair{0, 0});
    ic2_.fill(Pair{0, 0});
}

AccurateFilter::Coefficients AccurateFilter::coefficients(int i) {
    const Params& p = now_[i];
    // A glide mostly moves gains alone: the prewarped centre and the Q are kept from last time.
    Cache& cache = cache_[i];
    if (p.LogFrequency != cache.LogFrequency) {
        cache.LogFrequency = p.LogFrequency;
        cache.G = std::tan(std::numbers::pi * std::exp(p.LogFrequency) / sampleRate_);
    }
    if (p.LogQ != cache.LogQ) {
        cache.LogQ = p.LogQ;
        cache.Q = std::exp(p.LogQ);
    }
    const double g = cache.G;
    const double a = std::pow(10.0, p.Gain / 40.0);
    const double k = 1.0 / (cache.Q * a);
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
            coef_[i] = coefficients(i);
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
        coef_[i] = next_[i] = coefficients(i);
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
            coef_[i] = coefficients(i);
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
        coef_[i] = next_[i]; // exactly where the last step was to end
        if (rampLeft_ == 0) {
            now_[i] = target_[i];
        } else {
            now_[i].LogFrequency += step_[i].LogFrequency;
            now_[i].LogQ += step_[i].LogQ;
            now_[i].Gain += step_[i].Gain;
        }
        const Coefficients next = next_[i] = coefficients(i);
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
// While gliding, each section's coefficients take one step per frame before it is filtered.
template <int G, bool Glide> void AccurateFilter::runGroup(int first, Pair* x, int frames) {
    Pair ic1[G], ic2[G];
    Coefficients c[G], d[G];
    for (int j = 0; j < G; ++j) {
        ic1[j] = ic1_[first + j];
        ic2[j] = ic2_[first + j];
        c[j] = coef_[first + j];
        d[j] = delta_[first + j];
    }
    for (int t = 0; t < frames + G - 1; ++t) {
        for (int j = 0; j < G; ++j) {
            const int f = t - j;
            if (f < 0 || f >= frames) continue;
            if constexpr (Glide) {
                c[j].a1 += d[j].a1;
                c[j].a2 += d[j].a2;
                c[j].a3 += d[j].a3;
                c[j].m1 += d[j].m1;
            }
            const Pair v0 = x[f];
            const Pair v3 = v0 - ic2[j];
            const Pair v1 = c[j].a1 * ic1[j] + c[j].a2 * v3;
            const Pair v2 = ic2[j] + c[j].a2 * ic1[j] + c[j].a3 * v3;
            ic1[j] = 2.0 * v1 - ic1[j];
            ic2[j] = 2.0 * v2 - ic2[j];
            x[f] = v0 + c[j].m1 * v1;
        }
    }
    for (int j = 0; j < G; ++j) {
        ic1_[first + j] = ic1[j];
        ic2_[first + j] = ic2[j];
        if constexpr (Glide) coef_[first + j] = c[j];
    }
}

template <bool Glide> void AccurateFilter::runBlock(Pair* block, int frames) {
    int i = 0;
    for (; i + 4 <= count_; i += 4)
        runGroup<4, Glide>(i, block, frames);
    for (; i < count_; ++i)
        runGroup<1, Glide>(i, block, frames);
}

template <typename Load, typename Store> void AccurateFilter::run(int frames, Load load, Store store) {
    int done = 0;
    while (done < frames) {
        // A block at a time; while gliding, blocks end where the glide takes its next step.
        int chunk = std::min(frames - done, BlockFrames);
        if (gliding_) {
            if (frameInStep_ >= RampStepFrames) stepRamp();
            if (gliding_) chunk = std::min(chunk, RampStepFrames - frameInStep_);
        }
        Pair block[BlockFrames];
        for (int f = 0; f < chunk; ++f)
            block[f] = load(done + f);
        if (gliding_) {
            runBlock<true>(block, chunk);
            frameInStep_ += chunk;
        } else {
            runBlock<false>(block, chunk);
        }
        for (int f = 0; f < chunk; ++f)
            store(done + f, block[f]);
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
