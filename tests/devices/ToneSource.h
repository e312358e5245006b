#pragma once
// A chain source for output tests: a 16-bit sine tone (or a counting pattern) of a fixed length,
// delivered in whatever buffer sizes the device asks for. Reports the end with its last buffer.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/MMDSPComponent.h"

class ToneSource : public TMMDSPComponent {
public:
    // `frames` frames of `format`; a tone of `hz` at `amplitude`, or with hz 0 a pattern in which
    // sample k of the stream has the value k (mod 2^16), so tests can check order and gaps.
    ToneSource(const WAVEFORMATEX& format, int64_t frames, double hz, double amplitude)
        : frames_(frames), hz_(hz), amplitude_(amplitude) {
        SetPWaveFormat(&format);
    }

    int64_t FramesDelivered() const { return position_; }
    int Pulls() const { return pulls_; }
    void Rewind() { position_ = 0; }
    // As if everything had been delivered already: the next pull brings nothing.
    void Exhaust() { position_ = frames_; }

    int BufferLoad(PWaveHdr buffer, bool& MoreBuffers) override {
        ++pulls_;
        const WAVEFORMATEX* f = PWaveFormat();
        const int channels = f->nChannels;
        const int64_t wanted = buffer->dwBufferLength / f->nBlockAlign;
        const int64_t n = std::min<int64_t>(wanted, frames_ - position_);
        auto* out = reinterpret_cast<int16_t*>(buffer->lpData);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t frame = position_ + i;
            for (int c = 0; c < channels; ++c) {
                int16_t value;
                if (hz_ > 0)
                    value = static_cast<int16_t>(
                        std::lround(amplitude_ * std::sin(2 * M_PI * hz_ * frame / f->nSamplesPerSec)));
                else
                    value = static_cast<int16_t>(static_cast<uint16_t>(frame * channels + c));
                out[i * channels + c] = value;
            }
        }
        position_ += n;
        buffer->dwBytesRecorded = static_cast<uint32_t>(n * f->nBlockAlign);
        MoreBuffers = position_ < frames_;
        if (!MoreBuffers && buffer->LoopEnabled) {
            // The looping contract: count the wrap, start again, say more follows.
            if (buffer->LoopCount > 0) --buffer->LoopsLeft;
            if (buffer->LoopCount == 0 || buffer->LoopsLeft >= 0) {
                position_ = 0;
                buffer->LoopWrapped = -1;
                MoreBuffers = true;
            }
        }
        return static_cast<int>(buffer->dwBytesRecorded);
    }

private:
    int64_t frames_;
    double hz_;
    double amplitude_;
    int64_t position_ = 0;
    int pulls_ = 0;
};

// Collects what an output device pushes downstream.
class PushCollector : public TMMDSPComponent {
public:
    std::vector<uint8_t> data;
    int buffers = 0;
    void BufferReady(PWaveHdr buffer) override {
        ++buffers;
        data.insert(data.end(), buffer->lpData, buffer->lpData + buffer->dwBytesRecorded);
    }
};
