/*
 * Feeds interleaved 16-bit audio to one engine per pair of channels in fixed blocks of BlockFrames
 * frames. A FIFO swap makes output lag input by exactly one block. processBlock de-interleaves
 * each pair to float, runs its engine and converts back in place. init must succeed before process
 * does anything.
 */
#include "plugins/dsp_enh/EnhancerProcessor.h"

#include <algorithm>

#include "plugins/common/DenormalGuard.h"
#include "plugins/common/Pcm16.h"

bool EnhancerProcessor::init(int sampleRate, int channels) {
    // Rates or channel counts outside the supported range are refused, and the previous state is
    // kept.
    if (sampleRate < MinRate || sampleRate > MaxRate || channels < 1 || channels > MaxChannels) return false;
    rate_ = sampleRate;
    channels_ = channels;
    engines_.clear();
    for (int c = 0; c < channels; c += 2) {
        auto engine = std::make_unique<EnhancerEngine>();
        // With 3 channels, engine 0 is stereo on channels 0 and 1, and engine 1 runs channel 2
        // alone.
        engine->init(sampleRate, c + 1 < channels);
        engines_.push_back(std::move(engine));
    }
    fifo_.assign(static_cast<size_t>(BlockFrames * channels), 0);
    fifoPos_ = 0;
    return true;
}

void EnhancerProcessor::update_settings(const EnhancerParameters& parameters) {
    for (auto& engine : engines_)
        engine->update_settings(parameters);
}

void EnhancerProcessor::reset() {
    for (auto& engine : engines_)
        engine->reset();
    std::fill(fifo_.begin(), fifo_.end(), 0);
    fifoPos_ = 0;
}

int EnhancerProcessor::latency() const {
    // One block of FIFO delay, plus the engine's own look-ahead.
    return BlockFrames + (engines_.empty() ? 0 : engines_.front()->latency());
}

void EnhancerProcessor::process(int16_t* samples, int frames) {
    if (engines_.empty() || !samples) return;
    DenormalGuard guard;
    int done = 0;
    while (done < frames) {
        const int n = std::min(BlockFrames - fifoPos_, frames - done);
        int16_t* at = samples + static_cast<size_t>(done) * static_cast<size_t>(channels_);
        // The swap puts the new frames into the FIFO and returns the block processed last time to
        // the host. Right after init or reset, these first frames are silence.
        std::swap_ranges(at, at + n * channels_, fifo_.begin() + fifoPos_ * channels_);
        fifoPos_ += n;
        done += n;
        if (fifoPos_ == BlockFrames) {
            processBlock();
            fifoPos_ = 0;
        }
    }
}

void EnhancerProcessor::processBlock() {
    const int stride = channels_;
    for (size_t e = 0; e < engines_.size(); ++e) {
        const int first = static_cast<int>(e) * 2;
        const bool stereo = first + 1 < channels_;
        int16_t* base = fifo_.data() + first;
        for (int i = 0; i < BlockFrames; ++i) {
            left_[i] = base[i * stride] * Pcm16ToFloat;
            // A mono engine gets a zero right channel, and its right output is never written back.
            right_[i] = stereo ? base[i * stride + 1] * Pcm16ToFloat : 0.0f;
        }
        engines_[e]->process(left_, right_, BlockFrames);
        for (int i = 0; i < BlockFrames; ++i) {
            base[i * stride] = FloatToPcm16(left_[i], EnhancerEngine::CeilingSteps);
            if (stereo) base[i * stride + 1] = FloatToPcm16(right_[i], EnhancerEngine::CeilingSteps);
        }
    }
}
