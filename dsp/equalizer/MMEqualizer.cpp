/*
 * Equalizes 16-bit PCM buffers that pass through the chain, using a list of band filters applied
 * by an FFT block filter. Opening the chain calls prepare, which creates the stream filter,
 * applies the window and the enabled bands, and, for rendered chains, loads the filter's kernel
 * into a long-block convolver. Each buffer then goes through equalize under filterLock_, either
 * through the convolver or through the block filter. Band changes reach the stream filter one band
 * at a time through FilterChanged, or as a full rebuild through ListChanged. A separate mono
 * display filter turns an impulse into the curve shown by an attached response display.
 */
#include "dsp/equalizer/MMEqualizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "stream/MMErrors.h"
#include "stream/MainThreadDispatcher.h"
#include "stream/PcmRoutines.h"

namespace {

// Queue size of the display filter and an upper bound on the bytes that displayNeedsData pushes
// through it.
constexpr int32_t DisplayQueueBytes = 8192;
// The byte count in displayNeedsData is capped by this size too, so processing never runs past the
// impulse buffer.
constexpr int32_t ImpulseBufferBytes = 16386;
constexpr int16_t ImpulseValue = 21500;

// Clamps to 8..4096, then rounds down to a power of two: 1000 gives 512, because 1024 would exceed
// it, and 5000 gives 4096.
int32_t clampFFTLength(int32_t value) {
    value = std::clamp(value, 8, 4096);
    int32_t p = 8;
    while (p * 2 <= value)
        p *= 2;
    return p;
}

bool equalizable(const WAVEFORMATEX* f) {
    // The block filter keeps state for two channels at most.
    return PcmFormatSupported(f) && f->wBitsPerSample == 16 && f->nChannels <= 2;
}

} // namespace

TMMEqualizer::TMMEqualizer() {
    RegisterEqualizerClasses();
}

// Pending posts are removed first, so a queued overflow lambda that captures this never runs after
// destruction. The list's back-pointer is cleared because the list is destroyed after this body.
TMMEqualizer::~TMMEqualizer() {
    MainThreadDispatcher::Instance().RemovePosts(this);
    SetSpectrum(nullptr);
    freeStreamFilter();
    freeDisplayFilter();
    filters_.Equalizer = nullptr;
}

// Clearing the filter history keeps samples from before the switch out of the first block after
// it.
void TMMEqualizer::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    std::lock_guard guard(filterLock_);
    if (streamFilter_) ResetFFTFilter(streamFilter_);
    if (convolving_) convolver_.Reset();
}

int TMMEqualizer::LatencyFrames() const {
    std::lock_guard guard(filterLock_);
    if (!streamFilter_) return 0;
    return streamFilter_->BlockLength / 4 + (convolving_ ? convolver_.LatencyFrames() : 0);
}

// convolvedDesign_ records the filter's design counter, so that equalize can spot later response
// changes and reload the kernel.
void TMMEqualizer::prepareConvolver() {
    // Caller holds filterLock_. A fresh stream: the current kernel, nothing to glide from.
    convolving_ = rendered_ && streamFilter_;
    if (!convolving_) return;
    convolver_.PrepareResponse(FFTFilterTaps(streamFilter_), sampleRate_, streamFilter_->Channels,
                               renderWorkers_);
    convolver_.SetRoundTowardZero(true);
    convolvedDesign_ = streamFilter_->Designs;
}

// Only the display filter depends on this value here; the stream filter takes its rate from the
// wave format.
void TMMEqualizer::SetSampleRate(int32_t value) {
    value = std::clamp(value, 4000, 100000);
    if (value == sampleRate_) return;
    sampleRate_ = value;
    recreateDisplayFilter();
}

// A new stream filter starts without the bands, so they are reapplied and the convolver is
// prepared again. If creation fails, prepared_ is cleared and the null filter makes equalize
// return early.
void TMMEqualizer::SetFFTLength(int32_t value) {
    value = clampFFTLength(value);
    if (value == fftLength_) return;
    fftLength_ = value;
    recreateDisplayFilter();
    if (!prepared_) return;
    {
        std::lock_guard guard(filterLock_);
        FreeFFTFilter(streamFilter_);
        streamFilter_ = CreateFFTFilter(GetPWaveFormat(), fftLength_, queueSize_);
        if (!streamFilter_) {
            prepared_ = false;
            throw std::bad_alloc();
        }
        SetFFTFilterWindow(streamFilter_, window_);
    }
    RebuildResponse();
    std::lock_guard guard(filterLock_);
    prepareConvolver();
}

void TMMEqualizer::SetWindow(TMMFFTWindow value) {
    if (value == window_) return;
    window_ = value;
    if (prepared_) {
        std::lock_guard guard(filterLock_);
        if (streamFilter_) SetFFTFilterWindow(streamFilter_, window_);
    }
    recreateDisplayFilter();
}

// Each value goes through its setter, so open filters and the display follow. The filter list is
// copied before the sample rate.
void TMMEqualizer::Assign(const TMMEqualizer& source) {
    if (&source == this) return;
    Channel = source.Channel;
    SetEnabled(source.enabled_);
    Description = source.Description;
    SetFFTLength(source.fftLength_);
    SetWindow(source.window_);
    filters_.Assign(&source.filters_);
    SetSampleRate(source.sampleRate_);
}

void TMMEqualizer::RebuildResponse() {
    if (!prepared_) return;
    // One lock from the reset to the last band: no block is filtered by the flat response between.
    std::lock_guard guard(filterLock_);
    ResetResponse();
    if (!streamFilter_) return;
    for (int i = 0; i < filters_.Count(); ++i) {
        const TMMEQFilter* f = filters_.Items(i);
        if (f->Enabled) SetFFTFilterBand(streamFilter_, f->F1, f->F2, f->Gain);
    }
}

void TMMEqualizer::ResetResponse() {
    if (!prepared_) return;
    std::lock_guard guard(filterLock_);
    if (streamFilter_) SetFFTFilterBand(streamFilter_, 0.0f, static_cast<float>(sampleRate_) / 2, 0.0f);
}

// The display is not refreshed while the component is loading, but OnChange still fires.
void TMMEqualizer::Changed() {
    if (spectrum_ && !(ComponentState() & csLoading)) spectrum_->RefreshResponse();
    if (OnChange) OnChange(this);
}

// Applies only this band on top of the current response. A disabled band is written with gain 0,
// which flattens its range. While loading is suppressed or the list is being updated, nothing is
// applied; a later ListChanged rebuilds everything.
void TMMEqualizer::FilterChanged(TMMEQFilter* filter) {
    if (suppress_ || filters_.UpdateCount() > 0) return;
    if (prepared_) {
        std::lock_guard guard(filterLock_);
        if (streamFilter_)
            SetFFTFilterBand(streamFilter_, filter->F1, filter->F2, filter->Enabled ? filter->Gain : 0.0f);
    }
    Changed();
}

void TMMEqualizer::ListChanged() {
    if (suppress_ || filters_.UpdateCount() > 0) return;
    RebuildResponse();
    Changed();
}

// The format is checked before anything changes, so a rejected format leaves the rate and the base
// format as they were.
void TMMEqualizer::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format) {
        if (!equalizable(format)) throw EMMEqualizerError(MMText::InvalidWaveFormat);
        SetSampleRate(static_cast<int32_t>(format->nSamplesPerSec));
    }
    TMMDSPComponent::SetPWaveFormat(format);
}

// prepared_ is set before RebuildResponse because RebuildResponse returns early while it is false.
// A live chain queues at least 65536 bytes or the real buffer size, whichever is larger.
void TMMEqualizer::prepare() {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (prepared_ || !equalizable(f)) return;
    // The rendered path never queues bytes in the block filter: a block's worth will do.
    queueSize_ = rendered_ ? 4096 : std::max(65536, RealBufferSize(f, RequestedBufferSize()));
    {
        std::lock_guard guard(filterLock_);
        streamFilter_ = CreateFFTFilter(f, fftLength_, queueSize_);
        if (!streamFilter_) throw std::bad_alloc();
        SetFFTFilterWindow(streamFilter_, window_);
    }
    prepared_ = true;
    RebuildResponse();
    std::lock_guard guard(filterLock_);
    prepareConvolver();
}

void TMMEqualizer::freeStreamFilter() {
    std::lock_guard guard(filterLock_);
    FreeFFTFilter(streamFilter_);
    prepared_ = false;
    convolving_ = false;
}

void TMMEqualizer::Opened() {
    prepare();
    TMMDSPComponent::Opened();
}

void TMMEqualizer::Closed() {
    freeStreamFilter();
    TMMDSPComponent::Closed();
}

void TMMEqualizer::Started() {
    RebuildResponse();
    {
        std::lock_guard guard(filterLock_);
        if (streamFilter_) ResetFFTFilter(streamFilter_);
        if (prepared_) prepareConvolver();
    }
    TMMDSPComponent::Started();
}

void TMMEqualizer::Reset() {
    {
        std::lock_guard guard(filterLock_);
        if (streamFilter_) ResetFFTFilter(streamFilter_);
        if (convolving_) convolver_.Reset();
    }
    TMMDSPComponent::Reset();
}

// The frame count is bytes over 2 × channels: 4096 bytes of stereo give 1024 frames. The overflow
// is reported after the lock is released, so main-thread handlers never run while the lock is
// held.
void TMMEqualizer::equalize(PWaveHdr buffer) {
    bool clipped = false;
    {
        std::lock_guard guard(filterLock_);
        if (!prepared_ || !streamFilter_ || !enabled_) return;
        if (convolving_) {
            if (streamFilter_->Designs != convolvedDesign_) {
                convolver_.SetResponse(FFTFilterTaps(streamFilter_));
                convolvedDesign_ = streamFilter_->Designs;
            }
            const int frames = static_cast<int>(buffer->dwBytesRecorded / (2 * streamFilter_->Channels));
            clipped = convolver_.ProcessPcm16(reinterpret_cast<int16_t*>(buffer->lpData), frames,
                                              static_cast<int>(Channel));
        } else {
            clipped = ProcessFFTFilter(streamFilter_, static_cast<uint8_t>(Channel), buffer->lpData,
                                       static_cast<int32_t>(buffer->dwBytesRecorded));
        }
    }
    if (clipped && OnPcmOverflow) reportOverflow();
}

void TMMEqualizer::reportOverflow() {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) {
        OnPcmOverflow(this);
        return;
    }
    // Posted, not waited for: the audio thread must never wait on a main thread that may be
    // waiting on it. Overflows in a row collapse into one notification.
    if (overflowPosted_.exchange(true)) return;
    dispatcher.Post(this, [this] {
        overflowPosted_ = false;
        if (OnPcmOverflow) OnPcmOverflow(this);
    });
}

// On this path the buffer is equalized before it is passed on.
void TMMEqualizer::BufferReady(PWaveHdr lpWaveHdr) {
    if (prepared_) equalize(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

// On this path the base class fills the buffer first and equalization follows.
int TMMEqualizer::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    if (prepared_) equalize(lpWaveHdr);
    return 0;
}

void TMMEqualizer::freeDisplayFilter() {
    FreeFFTFilter(displayFilter_);
}

// The display gets the mono format and a refresh even if the filter cannot be created. In that
// case displayNeedsData returns without drawing.
void TMMEqualizer::recreateDisplayFilter() {
    freeDisplayFilter();
    if (!spectrum_) return;
    const WAVEFORMATEX mono = PcmBuildFormat(16, 1, static_cast<uint32_t>(sampleRate_));
    displayFilter_ = CreateFFTFilter(&mono, fftLength_, DisplayQueueBytes);
    spectrum_->SetResponseFormat(&mono);
    if (displayFilter_) SetFFTFilterWindow(displayFilter_, window_);
    spectrum_->RefreshResponse();
}

// The equalizer cannot be its own analyser component. The old display's pointers are cleared
// before its callback is unset and it is refreshed, so no request reaches this object during the
// switch.
void TMMEqualizer::SetSpectrum(EqualizerResponseDisplay* spectrum, TMMComponent* component) {
    if (spectrum == spectrum_) return;
    if (spectrum && component == this) return;
    if (spectrum_) {
        auto* old = spectrum_;
        spectrum_ = nullptr;
        spectrumComponent_ = nullptr;
        old->SetOnNeedData({});
        old->RefreshResponse();
        freeDisplayFilter();
    }
    if (!spectrum) return;
    spectrum_ = spectrum;
    spectrumComponent_ = component;
    recreateDisplayFilter();
    spectrum_->SetResponseWindow(fwRectangular);
    spectrum_->SetOnNeedData([this] { displayNeedsData(); });
    spectrum_->RefreshResponse();
}

// Rebuilds the display response from flat and then adds the enabled bands, and filters a single
// impulse at the start of a zeroed buffer. The byte count is the larger of the analysis block and
// 2 × FFTLength, capped and made even: an analysis block of 1024 and an FFT length of 256 give
// max(1024, 512) = 1024.
void TMMEqualizer::displayNeedsData() {
    if (!displayFilter_ || !spectrum_) return;
    ResetFFTFilter(displayFilter_); // each request shows the kernel alone, not last time's tail
    SetFFTFilterBand(displayFilter_, 0.0f, static_cast<float>(sampleRate_) / 2, 0.0f);
    for (int i = 0; i < filters_.Count(); ++i) {
        const TMMEQFilter* f = filters_.Items(i);
        if (f->Enabled) SetFFTFilterBand(displayFilter_, f->F1, f->F2, f->Gain);
    }
    std::vector<uint8_t> impulse(ImpulseBufferBytes, 0);
    const int16_t first = ImpulseValue;
    std::memcpy(impulse.data(), &first, 2);
    int32_t bytes = std::max(spectrum_->AnalysisBlockBytes(), 2 * fftLength_);
    bytes = std::min({bytes, DisplayQueueBytes, ImpulseBufferBytes});
    bytes -= bytes % 2;
    ProcessFFTFilter(displayFilter_, 1, impulse.data(), bytes);
    spectrum_->AnalyseResponse(impulse.data(), bytes);
}

void TMMEqualizer::Notification(TMMComponent* component, TMMOperation operation) {
    if (operation == opRemove && component && component == spectrumComponent_) {
        // The analyser is going away: forget it without calling into it.
        spectrum_ = nullptr;
        spectrumComponent_ = nullptr;
        freeDisplayFilter();
    }
    TMMDSPComponent::Notification(component, operation);
}
