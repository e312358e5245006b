#pragma once
// Sources and event recorders for the wave device component tests.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stream/MMDSPComponent.h"
#include "stream/MMNotifyEvent.h"
#include "stream/MMTypes.h"
#include "support/ScopedEnv.h"

namespace wavetest {

using ::ScopedEnv;

// Counts each event of a device by name, in the order they fired.
class EventLog {
public:
    TMMNotifyEvent Note(std::string name) {
        return [this, name](TMMComponent*) {
            std::lock_guard guard(lock_);
            names_.push_back(name);
        };
    }
    int Count(const std::string& name) const {
        std::lock_guard guard(lock_);
        int n = 0;
        for (const auto& e : names_)
            n += e == name;
        return n;
    }
    std::vector<std::string> All() const {
        std::lock_guard guard(lock_);
        return names_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> names_;
};

template <typename Device> void RecordEvents(Device& d, EventLog& log) {
    d.OnError = log.Note("Error");
    d.OnOpen = log.Note("Open");
    d.OnStart = log.Note("Start");
    d.OnPause = log.Note("Pause");
    d.OnRestart = log.Note("Restart");
    d.OnStop = log.Note("Stop");
    d.OnClose = log.Note("Close");
}

// A source of `total` bytes, each the low byte of its offset, that honours the looping contract:
// at its end it rewinds while loops are left, and marks the buffer in which it wrapped.
class LoopingSource : public TMMDSPComponent {
public:
    explicit LoopingSource(uint32_t total) : total_(total) {}
    int BufferLoad(PWaveHdr b, bool& more) override {
        uint32_t n = 0;
        while (n < b->dwBufferLength) {
            if (position_ == total_) {
                if (!b->LoopEnabled) break;
                if (b->LoopCount > 0) --b->LoopsLeft;
                if (b->LoopCount > 0 && b->LoopsLeft < 0) break;
                position_ = 0;
                b->LoopWrapped = -1;
                wraps_.fetch_add(1);
            }
            b->lpData[n++] = static_cast<uint8_t>(position_++);
        }
        b->dwBytesRecorded = n;
        more = position_ < total_ || (b->LoopEnabled && (b->LoopCount == 0 || b->LoopsLeft > 0));
        return 0;
    }
    int Wraps() const { return wraps_.load(); }

private:
    const uint32_t total_;
    uint32_t position_ = 0;
    std::atomic<int> wraps_{0};
};

// A 16-bit stereo sine from `firstFrame` on.
inline void FillTone(int16_t* samples, size_t frames, uint64_t firstFrame, double hz, double amplitude,
                     unsigned rate) {
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(firstFrame + i) / rate;
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
}

// The recorder of the sound tests: 16-bit stereo at 44.1 kHz in four 4096-byte buffers, pushed
// from the device's own thread. A template, so this header needs no device headers.
template <class WaveIn> void ConfigureToneRecorder(WaveIn& in) {
    in.SetMode(mStereo);
    in.SetBitLength(b16Bit);
    in.SetSampleRate(44100);
    in.SetBufferSize(4096);
    in.SetNumBuffers(4);
    in.SetCallBackMode(cmThread);
}

// An endless 16-bit stereo tone.
class ToneSource : public TMMDSPComponent {
public:
    ToneSource(double hz, double amplitude, unsigned rate) : hz_(hz), amplitude_(amplitude), rate_(rate) {}
    int BufferLoad(PWaveHdr b, bool& more) override {
        const size_t frames = b->dwBufferLength / 4;
        FillTone(reinterpret_cast<int16_t*>(b->lpData), frames, frame_, hz_, amplitude_, rate_);
        frame_ += frames;
        b->dwBytesRecorded = static_cast<uint32_t>(frames * 4);
        more = true;
        return 0;
    }

private:
    double hz_, amplitude_;
    unsigned rate_;
    uint64_t frame_ = 0;
};

// The player of the sound tests: `tone` in `format` through four 4096-byte buffers, fed from the
// device's own thread. `format` must outlive the player.
template <class WaveOut> void ConnectTonePlayer(WaveOut& out, ToneSource& tone, const WAVEFORMATEX& format) {
    out.SetBufferSize(4096);
    out.SetNumBuffers(4);
    out.SetCallBackMode(cmThread);
    out.SetInput(&tone);
    tone.SetPWaveFormat(&format);
}

// Level (RMS, left channel) and frequency (from upward zero crossings) of 16-bit stereo data.
struct ToneReading {
    double rms = 0;
    double hz = 0;
};

inline ToneReading ReadTone(const std::vector<uint8_t>& data, unsigned rate) {
    const auto* s = reinterpret_cast<const int16_t*>(data.data());
    const size_t frames = data.size() / 4;
    ToneReading r;
    if (frames < 2) return r;
    double sum = 0;
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double v = s[2 * i];
        sum += v * v;
        if (i > 0 && s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    r.rms = std::sqrt(sum / frames);
    if (crossings > 1) r.hz = (crossings - 1) * static_cast<double>(rate) / (last - first);
    return r;
}

// True when one of the last `windows` stretches of `frames` frames (16-bit stereo at 44100 Hz)
// holds the tone at `hz` (within `tolerance` Hz) and at the level of `amplitude` (within 1 dB). A
// machine under load may drop a stretch of sound somewhere on the way; the tests that use this
// are about where the sound goes, not about such gaps. `readings` tells what each window held.
inline bool HeardTone(const std::vector<uint8_t>& data, double hz, double amplitude, double tolerance,
                      size_t frames, int windows, std::string& readings) {
    for (int w = 0; w < windows; ++w) {
        const size_t skip = static_cast<size_t>(w) * frames * 4;
        if (data.size() < skip + frames * 4) break;
        const auto end = data.end() - static_cast<std::ptrdiff_t>(skip);
        const ToneReading reading =
            ReadTone(std::vector<uint8_t>(end - static_cast<std::ptrdiff_t>(frames * 4), end), 44100);
        const double db = 20 * std::log10(reading.rms / (amplitude / std::sqrt(2.0)));
        readings += std::to_string(reading.hz) + " Hz at " + std::to_string(db) + " dB; ";
        if (std::abs(reading.hz - hz) <= tolerance && std::abs(db) <= 1.0) return true;
    }
    return false;
}

} // namespace wavetest
