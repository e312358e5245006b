#pragma once
// The accurate equalizer: a chain component that takes the place of TMMEqualizer wherever a chain
// wants the response to follow the sliders closely (see AccurateDesign.h). Its input is a list of
// slider points (centre frequency and gain); the points beyond half the rate are left out.
//
// Threads: points change on one controlling thread (the main thread, or the chain's own thread
// in an offline run), which also computes the design, outside any lock. The design is handed to
// the processing thread under `lock_`, which processing holds for one buffer at a time; the
// processing thread picks it up with its next buffer and glides to it over 20 ms. OnPcmOverflow
// runs on the main thread.

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "dsp/accurate/AccurateConvolver.h"
#include "dsp/accurate/AccurateDesign.h"
#include "dsp/accurate/AccurateFilter.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMDSPComponent.h"
#include "stream/MMTypes.h"

class TMMAccurateEqualizer : public TMMDSPComponent {
public:
    TMMAccurateEqualizer() = default;
    ~TMMAccurateEqualizer() override;

    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool value);
    int32_t GetSampleRate() const { return sampleRate_; }
    TMMChannel Channel = chBoth;

    // Replaces every point; the order given is the order SetGain counts in.
    void SetPoints(std::span<const AccuratePoint> points);
    // One slider; an index outside the points is ignored.
    void SetGain(int index, double gain);
    const std::vector<AccuratePoint>& Points() const { return points_; }
    // The design for the current points and rate, for a response display.
    AccurateDesign Design() const { return DesignAccurateEqualizer(sampleRate_, points_); }
    // Files: with this set before the chain opens, fixed sliders run as one long FIR rendered from
    // the sections (AccurateConvolver.h), far cheaper per frame but a block late; `workers`
    // threads transform its blocks while the chain goes on, a block of latency each. Live chains
    // keep the sections, which work sample by sample.
    bool GetRendered() const { return rendered_; }
    void SetRendered(bool value, int workers = 0) {
        rendered_ = value;
        renderWorkers_ = workers;
    }
    // Frames by which the output lags the input: none for the sections, the convolver's rendered.
    int LatencyFrames() const;

    std::function<void(TMMAccurateEqualizer* sender)> OnChange;
    std::function<void(TMMAccurateEqualizer* sender)> OnPcmOverflow;

    bool Prepared() const { return prepared_; }

    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Reset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    void redesign();
    void equalize(PWaveHdr buffer);
    void reportOverflow();

    bool enabled_ = true;
    int32_t sampleRate_ = 44100;
    int32_t channels_ = 2;
    std::vector<AccuratePoint> points_;

    mutable TMMCriticalSection lock_; // guards filter_, convolver_, pending_, prepared_
    AccurateFilter filter_;
    AccurateConvolver convolver_;
    bool rendered_ = false;
    int renderWorkers_ = 0;
    bool convolving_ = false; // the convolver runs the stream (rendered, prepared)
    std::optional<AccurateDesign> pending_;
    bool prepared_ = false;
    std::atomic<bool> overflowPosted_{false};
};
