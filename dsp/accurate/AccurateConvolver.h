#pragma once
// Runs an accurate design (AccurateDesign.h) as one long FIR: the cascade's own impulse response,
// rendered once in double precision until its tail has faded below -120 dB, applied by overlap-save
// FFT convolution with both channels of a stereo stream in one complex transform (the response is
// real, so the left channel comes back in the real parts and the right in the imaginary parts).
//
// Why: a file run with fixed sliders has no use for a filter that can move every frame. Run
// section by section, 61 resonant sections cost the same at every frame, every one waiting for the
// last; as one long response the cost per frame grows only with the log of the response length,
// and the transforms run on the vector kernels. The output is the cascade's, within the
// truncation (-120 dB) and single-precision rounding (about -130 dB of full scale).
//
// The price is latency: output comes in blocks of LatencyFrames(), at least the rendered length. That is
// right for files, never for a live chain, which keeps the sections (AccurateFilter). A new design moves in
// at the next block, the old and the new outputs crossfaded over RampMs, so even then nothing clicks. Prepare
// and SetDesign allocate and render; Process allocates nothing.
//
// Any fixed response can be run the same way (PrepareResponse): the band equalizer's block filter
// kernel is, for a file whose sliders stay put.

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "dsp/accurate/AccurateDesign.h"
#include "dsp/fft/FFTPlan.h"

class AccurateConvolver {
public:
    static constexpr double RampMs = 20;
    // The longest response rendered, in frames at 44.1 kHz (scaled with the rate).
    static constexpr int MaxResponseFrames44k = 1 << 19;

    AccurateConvolver();
    ~AccurateConvolver();

    static constexpr int MaxWorkers = 2;
    // The longest transform chosen, in complex points: 2 MB, so a block's transform stays in the
    // second-level cache.
    static constexpr int MaxTransformBits = 18;

    // Renders the design and sizes the blocks by it, with room for a later design ringing a
    // quarter longer; state cleared. One or two channels. With `workers` (up to MaxWorkers),
    // blocks are transformed on that many threads of their own while the caller goes on: each
    // worker adds a block of latency.
    void Prepare(const AccurateDesign& design, int channels, int workers = 0);
    // The same for a given response (at least one tap), with room for exactly its length.
    void PrepareResponse(std::vector<double> response, int sampleRate, int channels, int workers = 0);
    // A new design for the next block on, crossfaded in. A response longer than the blocks were
    // sized for is cut to fit, faded over its last eighth.
    void SetDesign(const AccurateDesign& design);
    void SetResponse(std::vector<double> response);
    // Output samples are rounded to the nearest integer (the default, as the sections round) or
    // toward zero (as the band equalizer's block filter does).
    void SetRoundTowardZero(bool value) { towardZero_ = value; }
    // Clears the state: the next frames start a new stream, after LatencyFrames of silence.
    void Reset();

    // Frames by which the output lags the input (a block, and one more per worker); 0 before
    // Prepare.
    int LatencyFrames() const { return block_ * (workers_ + 1); }
    // Taps of the response in use.
    int ResponseLength() const { return taps_; }

    // Filters 16-bit interleaved frames in place, rounding and saturating, delayed by
    // LatencyFrames. Channel select 0 filters every channel, 1 the first only, 2 the second only of
    // a stereo stream (the other keeps its samples, undelayed). True when a sample saturated.
    bool ProcessPcm16(int16_t* data, int frames, int channelSelect);

    // The response rendered for a design, cut where its tail falls below -120 dB.
    static std::vector<double> RenderResponse(const AccurateDesign& design);

private:
    class Workers;
    // Blocks are filled in turn into workers_ + 1 slots. The slot being filled holds, from frame
    // history_ on, the output of the block that many blocks back: each frame's output is read out
    // just before its input takes its place, so no block is copied whole.
    struct Slot {
        std::vector<float> work; // history, then a block; transformed in place
        std::future<void> done;  // while a worker transforms it
    };
    void prepare(std::vector<double> h, int sampleRate, int room, int channels, int workers);
    void setSpectrum(std::vector<double> h, std::vector<float>& spectrum);
    void transform(float* work, const std::vector<float>& spectrum, const std::vector<float>* next) const;
    void runBlock();
    void wait();

    int channels_ = 2;
    int workers_ = 0;
    int bits_ = 0;
    int length_ = 0;  // transform length N, complex points
    int history_ = 0; // frames of the previous block kept: the response's room
    int block_ = 0;   // new frames per transform, N - history_
    int taps_ = 0;
    int fill_ = 0; // frames taken into the current block
    bool towardZero_ = false;
    uint64_t blocks_ = 0;
    std::unique_ptr<TFFTPlan> plan_;
    // Response spectra, scaled by 1/N; a block in a worker keeps the ones it was given.
    std::shared_ptr<const std::vector<float>> spectrum_, next_;
    std::vector<float> history_copy_; // the history kept across an inline transform
    std::vector<Slot> slots_;         // workers_ + 1, used in turn
    bool reading_ = false;            // the slot being filled holds an output to read out
    std::vector<float> fade_;
    std::unique_ptr<Workers> pool_; // the worker threads, kept from block to block
};
