#include "dsp/accurate/AccurateConvolver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/accurate/AccurateFilter.h"
#include "dsp/fft/FFTKernels.h"

namespace {

constexpr int RenderChunk = 8192;
constexpr double TailShare = 1e-12; // -120 dB of the response's energy
constexpr int ShortestRoom = 1024;

inline int16_t toPcm(float v, bool& clipped) {
    const float r = std::nearbyint(v);
    clipped |= (r > 32767.0f) | (r < -32768.0f);
    return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

// Rounds to the nearest (ties to even, as the sections' output is rounded) and saturates `count`
// floats into 16-bit samples; true when one saturated.
bool toPcm(const float* in, int16_t* out, int count) {
    bool clipped = false;
    int i = 0;
#if defined(__SSE2__)
    // The conversion rounds by the processor's mode (to nearest, ties to even), and the pack
    // saturates: four samples at a time without a call per sample.
    const __m128i top = _mm_set1_epi32(32767), bottom = _mm_set1_epi32(-32768);
    __m128i over = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(in + i));
        const __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(in + i + 4));
        over = _mm_or_si128(over, _mm_or_si128(_mm_cmpgt_epi32(a, top), _mm_cmplt_epi32(a, bottom)));
        over = _mm_or_si128(over, _mm_or_si128(_mm_cmpgt_epi32(b, top), _mm_cmplt_epi32(b, bottom)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
    clipped = _mm_movemask_epi8(over) != 0;
#endif
    for (; i < count; ++i)
        out[i] = toPcm(in[i], clipped);
    return clipped;
}

} // namespace

AccurateConvolver::AccurateConvolver() = default;
AccurateConvolver::~AccurateConvolver() = default;

std::vector<double> AccurateConvolver::RenderResponse(const AccurateDesign& design) {
    AccurateFilter filter;
    filter.Prepare(design.SampleRate);
    filter.SetDesign(design, false);
    const auto cap = static_cast<size_t>(
        std::max<double>(RenderChunk, MaxResponseFrames44k * design.SampleRate / 44100.0));
    std::vector<double> h;
    double total = 0;
    for (;;) {
        const size_t old = h.size();
        h.resize(old + RenderChunk, 0.0);
        if (old == 0) h[0] = 1;
        filter.Process(h.data() + old, RenderChunk, 1);
        double chunk = 0;
        for (size_t n = old; n < h.size(); ++n)
            chunk += h[n] * h[n];
        total += chunk;
        // A resonance decays exponentially: a chunk a hundred times below the cut ends the render.
        if (chunk < TailShare * 1e-2 * total) break;
        if (h.size() >= cap) {
            // Still ringing at the longest render: faded out rather than cut.
            const size_t fade = h.size() / 8;
            for (size_t n = 0; n < fade; ++n)
                h[h.size() - 1 - n] *=
                    0.5 - 0.5 * std::cos(std::numbers::pi * (double(n) + 0.5) / double(fade));
            break;
        }
    }
    double tail = 0;
    size_t length = h.size();
    while (length > 1 && tail + h[length - 1] * h[length - 1] < TailShare * total) {
        tail += h[length - 1] * h[length - 1];
        --length;
    }
    h.resize(length);
    return h;
}

void AccurateConvolver::setSpectrum(std::vector<double> h, std::vector<float>& spectrum) {
    if (static_cast<int>(h.size()) > history_) {
        // Longer than the blocks allow (a later design rings longer than the first): faded out.
        h.resize(history_);
        const int fade = std::max(history_ / 8, 1);
        for (int n = 0; n < fade; ++n)
            h[history_ - 1 - n] *= 0.5 - 0.5 * std::cos(std::numbers::pi * (n + 0.5) / fade);
    }
    taps_ = static_cast<int>(h.size());
    // Spectrum in the transform's bit-reversed order, scaled by 1/N: the input's spectrum is used
    // as its forward pass leaves it, and the inverse needs no scaling pass.
    spectrum.assign(2 * static_cast<size_t>(length_), 0.0f);
    const double scale = 1.0 / length_;
    for (int n = 0; n < taps_; ++n)
        spectrum[2 * n] = static_cast<float>(h[n] * scale);
    FFTKernels().forwardPass(spectrum.data(), length_, plan_->Twiddles.data());
}

void AccurateConvolver::Prepare(const AccurateDesign& design, int channels) {
    channels_ = channels == 1 ? 1 : 2;
    std::vector<double> h = RenderResponse(design);
    const auto taps = static_cast<int>(h.size());
    // Room for the response and a quarter more (a later design may ring a little longer) in whole
    // kilo-frames, and the shortest transform that takes at least as many new frames: longer
    // transforms cost less per frame only while they stay in the cache.
    history_ = (std::max(taps + taps / 4, 1) + ShortestRoom - 1) / ShortestRoom * ShortestRoom;
    length_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(2 * history_)));
    block_ = length_ - history_;
    bits_ = std::countr_zero(static_cast<unsigned>(length_));
    plan_.reset(CreateFFTPlan(bits_));
    setSpectrum(std::move(h), spectrum_);
    pending_ = false;
    next_.clear();
    window_.assign(2 * static_cast<size_t>(length_), 0.0f);
    work_.assign(2 * static_cast<size_t>(length_), 0.0f);
    const int fade =
        std::clamp(static_cast<int>(std::lround(RampMs / 1000.0 * design.SampleRate)), 1, block_);
    fade_.resize(fade);
    for (int n = 0; n < fade; ++n)
        fade_[n] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (n + 0.5) / fade));
    Reset();
}

void AccurateConvolver::SetDesign(const AccurateDesign& design) {
    if (!plan_) return;
    setSpectrum(RenderResponse(design), next_);
    spare_.resize(work_.size());
    pending_ = true;
}

void AccurateConvolver::Reset() {
    std::fill(window_.begin(), window_.end(), 0.0f);
    std::fill(work_.begin(), work_.end(), 0.0f);
    // The history for the next block: the newest frames of this one.
    std::copy(window_.end() - 2 * static_cast<ptrdiff_t>(history_), window_.end(), window_.begin());
    fill_ = 0;
}

void AccurateConvolver::runBlock() {
    const FFTKernelTable& k = FFTKernels();
    const int n = length_;
    float* w = work_.data();
    std::copy(window_.begin(), window_.end(), work_.begin());
    k.forwardPass(w, n, plan_->Twiddles.data());
    const int32_t* bitRev = plan_->BitRev.data();
    const auto inverse = [&](float* data, const std::vector<float>& spectrum) {
        k.complexMultiply(n, data, spectrum.data());
        k.permute(data, n, bitRev);
        k.inversePass(data, n, plan_->Twiddles.data());
        k.permute(data, n, bitRev);
    };
    if (pending_) {
        // The old response and the new one over the same block, crossfaded.
        std::vector<float>& old = spare_;
        std::copy(work_.begin(), work_.end(), old.begin());
        inverse(w, next_);
        inverse(old.data(), spectrum_);
        const int fade = static_cast<int>(fade_.size());
        const float* from = old.data() + 2 * static_cast<size_t>(history_);
        float* to = w + 2 * static_cast<size_t>(history_);
        for (int i = 0; i < block_; ++i) {
            const float t = i < fade ? fade_[i] : 1.0f;
            to[2 * i] = from[2 * i] + t * (to[2 * i] - from[2 * i]);
            to[2 * i + 1] = from[2 * i + 1] + t * (to[2 * i + 1] - from[2 * i + 1]);
        }
        spectrum_.swap(next_);
        pending_ = false;
    } else {
        inverse(w, spectrum_);
    }
    // The history for the next block: the newest frames of this one.
    std::copy(window_.end() - 2 * static_cast<ptrdiff_t>(history_), window_.end(), window_.begin());
    fill_ = 0;
}

bool AccurateConvolver::ProcessPcm16(int16_t* data, int frames, int channelSelect) {
    if (!plan_ || !data || frames <= 0) return false;
    bool clipped = false;
    const bool first = channels_ == 1 || channelSelect != 2;
    const bool second = channels_ == 2 && channelSelect != 1;
    int done = 0;
    while (done < frames) {
        const int chunk = std::min(frames - done, block_ - fill_);
        float* in = window_.data() + 2 * static_cast<size_t>(history_ + fill_);
        // The last block's output, where its transform left it.
        const float* out = work_.data() + 2 * static_cast<size_t>(history_ + fill_);
        int16_t* pcm = data + static_cast<size_t>(done) * channels_;
        if (channels_ == 2) {
            for (int f = 0; f < 2 * chunk; ++f)
                in[f] = pcm[f];
            if (first && second) {
                clipped |= toPcm(out, pcm, 2 * chunk);
            } else {
                const int c = first ? 0 : 1;
                for (int f = 0; f < chunk; ++f)
                    pcm[2 * f + c] = toPcm(out[2 * f + c], clipped);
            }
        } else {
            for (int f = 0; f < chunk; ++f) {
                in[2 * f] = pcm[f];
                in[2 * f + 1] = 0.0f;
            }
            for (int f = 0; f < chunk; ++f)
                pcm[f] = toPcm(out[2 * f], clipped);
        }
        fill_ += chunk;
        done += chunk;
        if (fill_ == block_) runBlock();
    }
    return clipped;
}
