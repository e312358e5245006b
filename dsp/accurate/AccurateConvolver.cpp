#include "dsp/accurate/AccurateConvolver.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/accurate/AccurateFilter.h"
#include "dsp/fft/FFTKernels.h"
#include "dsp/fftfilter/FFTFilter.h"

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
    // Values are first held well inside the 32-bit range, which the conversion needs.
    const __m128i top = _mm_set1_epi32(32767), bottom = _mm_set1_epi32(-32768);
    const __m128 high = _mm_set1_ps(65536.0f), low = _mm_set1_ps(-65536.0f);
    __m128i over = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), low), high));
        const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4), low), high));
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

// Threads that transform blocks in the order they are handed over. Kept for the whole run: a
// thread started per block would cost as much as a short response's transform.
class AccurateConvolver::Workers {
public:
    explicit Workers(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~Workers() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    int Count() const { return static_cast<int>(threads_.size()); }
    std::future<void> Submit(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        std::future<void> done = task.get_future();
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        return done;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "tonalis-fir");
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return; // stopping, nothing left
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            task();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

AccurateConvolver::AccurateConvolver() = default;
AccurateConvolver::~AccurateConvolver() {
    wait();
}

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

void AccurateConvolver::Prepare(const AccurateDesign& design, int channels, int workers) {
    std::vector<double> h = RenderResponse(design);
    const auto taps = static_cast<int>(h.size());
    // Room for a later design that rings a quarter longer, in whole kilo-frames.
    const int room = (std::max(taps + taps / 4, 1) + ShortestRoom - 1) / ShortestRoom * ShortestRoom;
    prepare(std::move(h), design.SampleRate, room, channels, workers);
}

void AccurateConvolver::PrepareResponse(std::vector<double> response, int sampleRate, int channels,
                                        int workers) {
    if (response.empty()) response.push_back(1.0);
    const int room = static_cast<int>(response.size());
    prepare(std::move(response), sampleRate, room, channels, workers);
}

void AccurateConvolver::prepare(std::vector<double> h, int sampleRate, int room, int channels, int workers) {
    wait();
    channels_ = channels == 1 ? 1 : 2;
    workers_ = std::clamp(workers, 0, MaxWorkers);
    history_ = room;
    // Each transform redoes the history's frames, so a transform of at least four times the
    // history wastes under a quarter of its work; past MaxTransformBits it leaves the cache and
    // costs more per frame than the history it saves.
    const auto atLeast = [](int frames) {
        return static_cast<int>(std::bit_ceil(static_cast<unsigned>(frames)));
    };
    length_ = std::max(atLeast(2 * history_), std::min(atLeast(4 * history_), 1 << MaxTransformBits));
    block_ = length_ - history_;
    bits_ = std::countr_zero(static_cast<unsigned>(length_));
    plan_.reset(CreateFFTPlan(bits_));
    auto spectrum = std::make_shared<std::vector<float>>();
    setSpectrum(std::move(h), *spectrum);
    spectrum_ = std::move(spectrum);
    next_.reset();
    history_copy_.assign(workers_ == 0 ? 2 * static_cast<size_t>(history_) : 0, 0.0f);
    slots_.clear();
    slots_.resize(workers_ + 1);
    for (Slot& slot : slots_)
        slot.work.assign(2 * static_cast<size_t>(length_), 0.0f);
    if (workers_ == 0)
        pool_.reset();
    else if (!pool_ || pool_->Count() != workers_)
        pool_ = std::make_unique<Workers>(workers_);
    const int fade = std::clamp(static_cast<int>(std::lround(RampMs / 1000.0 * sampleRate)), 1, block_);
    fade_.resize(fade);
    for (int n = 0; n < fade; ++n)
        fade_[n] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (n + 0.5) / fade));
    Reset();
}

void AccurateConvolver::SetDesign(const AccurateDesign& design) {
    if (!plan_) return;
    SetResponse(RenderResponse(design));
}

void AccurateConvolver::SetResponse(std::vector<double> response) {
    if (!plan_ || response.empty()) return;
    auto next = std::make_shared<std::vector<float>>();
    setSpectrum(std::move(response), *next);
    next_ = std::move(next);
}

void AccurateConvolver::wait() {
    for (Slot& slot : slots_)
        if (slot.done.valid()) slot.done.get();
}

void AccurateConvolver::Reset() {
    wait();
    for (Slot& slot : slots_)
        std::fill(slot.work.begin(), slot.work.end(), 0.0f);
    fill_ = 0;
    blocks_ = 0;
    reading_ = false;
}

void AccurateConvolver::transform(float* w, const std::vector<float>& spectrum,
                                  const std::vector<float>* next) const {
    const FFTKernelTable& k = FFTKernels();
    const int n = length_;
    // The plan's tables are only read: blocks on two threads may share them.
    const FFTTwiddle* twiddles = plan_->Twiddles.data();
    // The spectrum stays in the forward pass's bit-reversed order throughout: no permutation.
    k.forwardPass(w, n, twiddles);
    const auto inverse = [&](float* data, const std::vector<float>& s) {
        k.complexMultiply(n, data, s.data());
        k.inverseFromBitReversed(data, n, twiddles);
    };
    if (!next) {
        inverse(w, spectrum);
        return;
    }
    // The old response and the new one over the same block, crossfaded.
    std::vector<float> old(w, w + 2 * static_cast<size_t>(n));
    inverse(w, *next);
    inverse(old.data(), spectrum);
    const int fade = static_cast<int>(fade_.size());
    const float* from = old.data() + 2 * static_cast<size_t>(history_);
    float* to = w + 2 * static_cast<size_t>(history_);
    for (int i = 0; i < block_; ++i) {
        const float t = i < fade ? fade_[i] : 1.0f;
        to[2 * i] = from[2 * i] + t * (to[2 * i] - from[2 * i]);
        to[2 * i + 1] = from[2 * i + 1] + t * (to[2 * i + 1] - from[2 * i + 1]);
    }
}

void AccurateConvolver::runBlock() {
    const size_t count = slots_.size();
    Slot& slot = slots_[blocks_ % count];
    Slot& next = slots_[(blocks_ + 1) % count];
    // The newest history_ frames are the next block's history: taken before the transform.
    const size_t historyFloats = 2 * static_cast<size_t>(history_);
    const float* tail = slot.work.data() + (slot.work.size() - historyFloats);
    if (&next != &slot) {
        if (next.done.valid()) next.done.get(); // its output is read out next
        std::copy_n(tail, historyFloats, next.work.data());
    } else {
        std::copy_n(tail, historyFloats, history_copy_.data());
    }
    std::shared_ptr<const std::vector<float>> spectrum = spectrum_, next_spectrum = next_;
    if (next_) {
        spectrum_ = std::move(next_);
        next_.reset();
    }
    if (workers_ == 0) {
        transform(slot.work.data(), *spectrum, next_spectrum.get());
        // The output lies past the history, so the history goes back in after the transform.
        std::copy(history_copy_.begin(), history_copy_.end(), slot.work.begin());
    } else {
        slot.done = pool_->Submit([this, w = slot.work.data(), spectrum, next_spectrum] {
            transform(w, *spectrum, next_spectrum.get());
        });
    }
    ++blocks_;
    reading_ = blocks_ >= count; // silence until the first block comes round again
    fill_ = 0;
}

bool AccurateConvolver::ProcessPcm16(int16_t* data, int frames, int channelSelect) {
    if (!plan_ || !data || frames <= 0) return false;
    bool clipped = false;
    const bool first = channels_ == 1 || channelSelect != 2;
    const bool second = channels_ == 2 && channelSelect != 1;
    // Frames go through a small buffer on the stack: a frame's output is read from where its
    // input is then written.
    constexpr int Piece = 512;
    int16_t out[2 * Piece];
    int done = 0;
    while (done < frames) {
        const int chunk = std::min({frames - done, block_ - fill_, Piece});
        float* slot = slots_[blocks_ % slots_.size()].work.data() + 2 * static_cast<size_t>(history_ + fill_);
        int16_t* pcm = data + static_cast<size_t>(done) * channels_;
        if (channels_ == 2) {
            const int samples = 2 * chunk;
            if (!reading_)
                std::fill_n(out, samples, int16_t{0});
            else if (first && second)
                clipped |= towardZero_ ? SaturateSamples(slot, out, samples) : toPcm(slot, out, samples);
            else
                for (int i = first ? 0 : 1; i < samples; i += 2)
                    out[i] = towardZero_ ? SaturateSample(slot[i], clipped) : toPcm(slot[i], clipped);
            for (int i = 0; i < samples; ++i)
                slot[i] = pcm[i];
            if (first && second) {
                std::copy_n(out, samples, pcm);
            } else {
                for (int i = first ? 0 : 1; i < samples; i += 2)
                    pcm[i] = out[i];
            }
        } else {
            for (int f = 0; f < chunk; ++f)
                out[f] = !reading_     ? int16_t{0}
                         : towardZero_ ? SaturateSample(slot[2 * f], clipped)
                                       : toPcm(slot[2 * f], clipped);
            for (int f = 0; f < chunk; ++f) {
                slot[2 * f] = pcm[f];
                slot[2 * f + 1] = 0.0f;
            }
            std::copy_n(out, chunk, pcm);
        }
        fill_ += chunk;
        done += chunk;
        if (fill_ == block_) runBlock();
    }
    return clipped;
}
