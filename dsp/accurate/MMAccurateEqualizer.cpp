/*
 * Connects the accurate design and filter to a wave chain component. The controlling thread keeps
 * the slider points and computes designs; the processing thread filters each 16-bit buffer in
 * place as it passes through. A new design is parked in pending_ under lock_, and equalize takes
 * it up with the next buffer: the section filter glides to it and the convolver is handed it.
 * Opened prepares once per open, and Closed clears prepared_, so buffers pass through untouched
 * until the next open.
 */
#include "dsp/accurate/MMAccurateEqualizer.h"

#include <mutex>

#include "stream/MMErrors.h"
#include "stream/MainThreadDispatcher.h"
#include "stream/PcmRoutines.h"

namespace {

// Only 16-bit PCM with one or two channels qualifies, because the filter's PCM path reads int16_t
// samples and a Pair holds at most two lanes.
bool equalizable(const WAVEFORMATEX* f) {
    return PcmFormatSupported(f) && f->wBitsPerSample == 16 && f->nChannels <= 2;
}

} // namespace

// Withdraws any overflow notification still posted under this object, so that none runs after
// destruction.
TMMAccurateEqualizer::~TMMAccurateEqualizer() {
    MainThreadDispatcher::Instance().RemovePosts(this);
}

void TMMAccurateEqualizer::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    // Clearing both state sets means the stream resumes from silence rather than from what the
    // sections held when they last ran.
    std::lock_guard guard(lock_);
    filter_.Reset();
    convolver_.Reset();
}

int TMMAccurateEqualizer::LatencyFrames() const {
    std::lock_guard guard(lock_);
    // The section filter adds no delay; only the rendered convolver lags.
    return convolving_ ? convolver_.LatencyFrames() : 0;
}

void TMMAccurateEqualizer::SetPoints(std::span<const AccuratePoint> points) {
    points_.assign(points.begin(), points.end());
    redesign();
}

void TMMAccurateEqualizer::SetGain(int index, double gain) {
    // An unchanged gain returns early, so repeated slider events with the same value neither
    // redesign nor fire OnChange.
    if (index < 0 || index >= static_cast<int>(points_.size()) || points_[index].Gain == gain) return;
    points_[index].Gain = gain;
    redesign();
}

void TMMAccurateEqualizer::redesign() {
    // Before Opened there is no prepared stream, so only OnChange fires, and Opened designs from
    // points_ later. The design is computed outside the lock, so processing waits only for the
    // copy; a second change before the next buffer replaces the first.
    if (prepared_) {
        const AccurateDesign design = DesignAccurateEqualizer(sampleRate_, points_);
        std::lock_guard guard(lock_);
        pending_ = design;
    }
    if (OnChange) OnChange(this);
}

void TMMAccurateEqualizer::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format) {
        // Throwing before the base call means the component never takes a format that equalize
        // cannot read. A null format leaves the rate and channel count as they were.
        if (!equalizable(format)) throw EMMEqualizerError(MMText::InvalidWaveFormat);
        sampleRate_ = static_cast<int32_t>(format->nSamplesPerSec);
        channels_ = format->nChannels;
    }
    TMMDSPComponent::SetPWaveFormat(format);
}

void TMMAccurateEqualizer::Opened() {
    // prepared_ stops a second preparation. The choice of convolver is fixed here, so changing the
    // rendered setting takes effect only after Closed and a new Opened.
    if (!prepared_ && equalizable(GetPWaveFormat())) {
        const AccurateDesign design = DesignAccurateEqualizer(sampleRate_, points_);
        std::lock_guard guard(lock_);
        filter_.Prepare(sampleRate_);
        filter_.SetDesign(design, false);
        convolving_ = rendered_;
        if (convolving_) convolver_.Prepare(design, channels_, renderWorkers_);
        // The design just prepared already covers the current points, so any earlier pending one
        // is stale.
        pending_.reset();
        prepared_ = true;
    }
    TMMDSPComponent::Opened();
}

void TMMAccurateEqualizer::Closed() {
    {
        std::lock_guard guard(lock_);
        prepared_ = false;
        pending_.reset();
    }
    TMMDSPComponent::Closed();
}

void TMMAccurateEqualizer::Started() {
    {
        std::lock_guard guard(lock_);
        if (prepared_) {
            // A fresh stream starts on the current design, with nothing to glide from.
            const AccurateDesign design = DesignAccurateEqualizer(sampleRate_, points_);
            filter_.SetDesign(design, false);
            // The convolver is prepared again only when points changed since its last preparation;
            // in either case the pending design is now covered.
            if (convolving_ && pending_) convolver_.Prepare(design, channels_, renderWorkers_);
            pending_.reset();
            // SetDesign without a glide keeps the running sections' state, so it is cleared here
            // for the new stream.
            filter_.Reset();
            convolver_.Reset();
        }
    }
    TMMDSPComponent::Started();
}

void TMMAccurateEqualizer::Reset() {
    {
        std::lock_guard guard(lock_);
        filter_.Reset();
        convolver_.Reset();
    }
    TMMDSPComponent::Reset();
}

void TMMAccurateEqualizer::equalize(PWaveHdr buffer) {
    bool clipped = false;
    {
        std::lock_guard guard(lock_);
        if (!prepared_ || !enabled_) return;
        // dwBytesRecorded is split into 16-bit frames: 4096 bytes of stereo give 4096 / (2 * 2) =
        // 1024 frames.
        const int frames = static_cast<int>(buffer->dwBytesRecorded / (2 * channels_));
        auto* data = reinterpret_cast<int16_t*>(buffer->lpData);
        // The lock is held for the whole buffer, so a design cannot change part way through it.
        if (convolving_) {
            if (pending_) {
                convolver_.SetDesign(*pending_);
                pending_.reset();
            }
            clipped = convolver_.ProcessPcm16(data, frames, static_cast<int>(Channel));
        } else {
            if (pending_) {
                filter_.SetDesign(*pending_, true);
                pending_.reset();
            }
            clipped = filter_.ProcessPcm16(data, frames, channels_, static_cast<int>(Channel));
        }
    }
    // The report is made after lock_ is released, so the handler never runs while the filter is
    // locked.
    if (clipped && OnPcmOverflow) reportOverflow();
}

void TMMAccurateEqualizer::reportOverflow() {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) {
        OnPcmOverflow(this);
        return;
    }
    // Posted, not waited for; overflows in a row collapse into one notification.
    if (overflowPosted_.exchange(true)) return;
    dispatcher.Post(this, [this] {
        // The flag is cleared before the handler runs, so an overflow during the handler posts
        // again instead of being dropped.
        overflowPosted_ = false;
        if (OnPcmOverflow) OnPcmOverflow(this);
    });
}

void TMMAccurateEqualizer::BufferReady(PWaveHdr lpWaveHdr) {
    // The buffer is filtered first, then handed to the base.
    equalize(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

int TMMAccurateEqualizer::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // The base call comes first and fills the buffer; the filter then works on it in place.
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    equalize(lpWaveHdr);
    return 0;
}
