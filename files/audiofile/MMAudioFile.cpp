/*
 * Plays one audio file as the head of a DSP chain: SetFileName picks a file class for the name,
 * creates the file object and feeds it through an ADPCM and then a PCM converter that this object
 * pulls from. Playback covers a window from startPos_ to playEnd_, counted in bytesDelivered_
 * against bytesToDeliver_, which BeginAt sets on start, seek, reset and loop. When enabled, a gain
 * envelope built from the fades, volume and panning is applied to each loaded buffer. When nothing
 * sits downstream, the chain methods walk the inputs from the head to open, start, stop, reset and
 * close them, and ReadBuffer pulls data directly.
 */
#include "files/audiofile/MMAudioFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "files/base/FileClassRegistry.h"
#include "files/riff/RiffWave.h"

namespace {

bool fileExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

TMMCustomAudioFile::TMMCustomAudioFile() {
    // Data flows file, then adpcm_, then pcm_, then this object.
    pcm_.SetInput(&adpcm_);
    SetInput(&pcm_);
}

TMMCustomAudioFile::~TMMCustomAudioFile() {
    // Set first so a SetFileName reached during teardown does nothing.
    state_ |= csDestroying;
    CloseFile();
    // The converters are members: unlink them while this object is still whole.
    SetInput(nullptr);
    pcm_.SetInput(nullptr);
}

std::string TMMCustomAudioFile::GetFilter() const {
    return BuildFilter(true);
}

// Passes through samples so the result lands on a whole sample; 0 without a format.
int64_t TMMCustomAudioFile::MsToBytes64(int64_t ms) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? SamplesToBytes64(f, MsToSamples64(f, ms)) : 0;
}

int64_t TMMCustomAudioFile::BytesToMs64(int64_t bytes) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? SamplesToMs64(f, BytesToSamples64(f, bytes)) : 0;
}

void TMMCustomAudioFile::SetFileName(const std::string& name) {
    // Closing comes before validation, so an invalid or empty name leaves no file loaded and
    // raises no error.
    if (name == fileName_ || (state_ & csDestroying)) return;
    CloseFile();
    if (name.empty() || !RiffValidName(name)) return;
    const TMMFileClass* fileClass = FileClasses().FindClassFor(name);
    // A name that is no file on disk ("D:\Track01.cda") counts only when a class knows it.
    if (!fileExists(name) && !fileClass) return;
    // The file exists on disk, but no class claims it.
    if (!fileClass) {
        adpcm_.SetInput(nullptr);
        throw EMMAudioError(AudioText::NotAudioFile);
    }
    std::unique_ptr<TMMCustomFile> file = fileClass->Create();
    file->SetEnabled(enabled_);
    // Change notifications from the inner file are raised again with this object as the sender.
    file->OnChange = [this](TMMComponent*) {
        if (OnChange) OnChange(this);
    };
    if (OnFileLoading) OnFileLoading(this);
    if (file->FileType() == ftMpeg) file->SetTrailingHeader(mpegTrailingHeader_);
    file->SetFileName(name);
    {
        // Length, converter input, file and range change together under lock_, so the audio side
        // never sees a new file with old bounds.
        std::lock_guard guard(lock_);
        length_ = file->GetTime();
        adpcm_.SetInput(file.get());
        // A compressed format the ADPCM converter cannot decode goes on to the PCM converter as it is.
        adpcm_.SetEnabled(adpcm_.CanHandleInput());
        file_ = std::move(file);
        fileName_ = name;
        ResetRange();
    }
    if (OnFileLoaded) OnFileLoaded(this);
}

void TMMCustomAudioFile::CloseFile() {
    std::lock_guard guard(lock_);
    if (file_) {
        // adpcm_ is unlinked before the file is destroyed, so the converter never points at a
        // freed object.
        if (file_->IsOpened()) file_->Closed();
        adpcm_.SetInput(nullptr);
        file_.reset();
    }
    fileName_.clear();
    length_ = 0;
    fadeIn_ = fadeOut_ = 0;
    // The maximum marks no scheduled fade-out.
    fadeOutStart_ = std::numeric_limits<int32_t>::max();
    fadingOutNow_ = fadePending_ = false;
    envelope_.Clear();
    ResetRange();
}

TMMAudioFileType TMMCustomAudioFile::GetFileType() const {
    return file_ ? file_->FileType() : ftNone;
}
bool TMMCustomAudioFile::IsEmpty() const {
    return !file_ || file_->IsEmpty();
}
int32_t TMMCustomAudioFile::GetBlockBytes() const {
    return file_ ? file_->GetBlockBytes() : 0;
}

int32_t TMMCustomAudioFile::MpegTrailingHeader() const {
    return (file_ && file_->FileType() == ftMpeg) ? file_->GetTrailingHeader() : 0;
}

void TMMCustomAudioFile::SetMpegTrailingHeader(int32_t bytes) {
    // Negative values become 0; the value is kept for files loaded later.
    mpegTrailingHeader_ = std::max(bytes, 0);
    if (file_ && file_->FileType() == ftMpeg) file_->SetTrailingHeader(mpegTrailingHeader_);
}

void TMMCustomAudioFile::ResetRange() {
    std::lock_guard guard(lock_);
    startPos_ = 0;
    playEnd_ = length_;
}

void TMMCustomAudioFile::SetPlayEnd(int64_t ms) {
    std::lock_guard guard(lock_);
    playEnd_ = std::clamp<int64_t>(ms, 0, length_);
    // bytesToDeliver_ counts from startPos_, not from the current position, because
    // bytesDelivered_ keeps counting from the same start.
    if (playing_) bytesToDeliver_ = std::max<int64_t>(0, playEndBytes() - MsToBytes64(startPos_));
    UpdateEnvelope();
}

void TMMCustomAudioFile::SetEnabled(bool value) {
    enabled_ = value;
    if (file_) file_->SetEnabled(value);
}

void TMMCustomAudioFile::SetEnvelopeOn(bool value) {
    std::lock_guard guard(lock_);
    envelopeOn_ = value;
    UpdateEnvelope();
}

void TMMCustomAudioFile::SetVolume(int32_t value) {
    std::lock_guard guard(lock_);
    // Volume runs 0 to 32768 and panning -32768 to 32768; a negative pan scales the right gain, a
    // positive one the left.
    volume_ = std::clamp(value, 0, 32768);
    UpdateEnvelope();
}

void TMMCustomAudioFile::SetPanning(int32_t value) {
    std::lock_guard guard(lock_);
    panning_ = std::clamp(value, -32768, 32768);
    UpdateEnvelope();
}

// A range that reaches the length plays to the stream's real end: the length is whole
// milliseconds, and for a compressed stream only the header's estimate.
int64_t TMMCustomAudioFile::playEndBytes() const {
    return playEnd_ >= length_ ? std::numeric_limits<int64_t>::max() / 2 : MsToBytes64(playEnd_);
}

// Every caller holds lock_. E.g. starting at 2000 ms with the end at 5000 ms, at 176400 bytes per
// second, gives 882000 - 352800 = 529200 bytes to deliver.
void TMMCustomAudioFile::BeginAt(int64_t ms) {
    finished_ = tailSent_ = false;
    bytesDelivered_ = 0;
    startPos_ = ms;
    bytesToDeliver_ = std::max<int64_t>(0, playEndBytes() - MsToBytes64(ms));
    UpdateEnvelope();
}

void TMMCustomAudioFile::SetPosition(int64_t ms) {
    std::lock_guard guard(lock_);
    ms = std::clamp<int64_t>(ms, 0, length_);
    if (file_) file_->SetPositionMs(ms);
    // While playing, counting restarts at the new position and both converters are reset.
    if (playing_) {
        BeginAt(ms);
        adpcm_.Reset();
        pcm_.Reset();
    }
}

int64_t TMMCustomAudioFile::GetPosition() const {
    // While playing, the position comes from delivered bytes, e.g. start 2000 ms plus 176400 bytes
    // at 176400 bytes per second gives 3000 ms.
    if (playing_) return startPos_ + BytesToMs64(bytesDelivered_);
    return file_ ? file_->GetPositionMs() : 0;
}

void TMMCustomAudioFile::SetFades(int32_t fadeIn, int32_t fadeOut, int64_t fadeOutStart) {
    (void)fadeOutStart; // the fade-out always ends at the end of the file
    std::lock_guard guard(lock_);
    fadeIn_ = std::max(fadeIn, 0);
    fadeOut_ = std::max(fadeOut, 0);
    // The fade-out starts fadeOut_ before the end but not before the fade-in ends: with length
    // 10000, fade-in 2000 and fade-out 3000 it starts at 7000; with fade-out 9000 it starts at
    // 2000.
    fadeOutStart_ = std::max<int64_t>(length_ - fadeOut_, fadeIn_);
    UpdateEnvelope();
}

void TMMCustomAudioFile::FadeOut(int32_t ms) {
    std::lock_guard guard(lock_);
    if (!playing_) return;
    // The scheduled fade is saved only on the first call, so RestoreFade still finds it after
    // repeated FadeOut calls.
    if (!fadingOutNow_) {
        savedFadeOutStart_ = fadeOutStart_;
        savedFadeOut_ = fadeOut_;
    }
    fadingOutNow_ = true;
    const int64_t now = GetPosition();
    fadeOutStart_ = now;
    // Capped at the time left, e.g. asking 3000 ms at 9000 of 10000 gives 1000.
    fadeOut_ = clampToInt32(std::min<int64_t>(std::max(ms, 0), length_ - now));
    UpdateEnvelope();
}

void TMMCustomAudioFile::RestoreFade() {
    if (fadingOutNow_) {
        fadeOutStart_ = savedFadeOutStart_;
        fadeOut_ = savedFadeOut_;
    }
    fadingOutNow_ = false;
    fadePending_ = false;
}

void TMMCustomAudioFile::UpdateEnvelope() {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!file_ || !f || !envelopeOn_) return;
    std::lock_guard guard(lock_);
    envelope_.Clear();
    // Fade-out start limited to 1 through length - 1, and fade-in end kept below it.
    const int64_t e = std::max<int64_t>(std::min<int64_t>(fadeOutStart_, length_ - 1), 1);
    const int64_t fin = std::max<int64_t>(std::min<int64_t>(fadeIn_, e - 1), 0);
    // Marks a fade-out that ends inside the file; LoadBuffer then ends playback once the position
    // passes the fade's end.
    fadePending_ = e < length_ - 1;

    auto gains = [&](int32_t volume, TMMFadePoint& p) {
        p.Volume = volume;
        p.LeftGain = p.RightGain = volume;
        // E.g. panning -16384 at volume 32768 gives right gain 16384 * 32768 / 32768 = 16384.
        if (panning_ <= 0)
            p.RightGain = static_cast<int32_t>(int64_t{panning_ + 32768} * volume / 32768);
        else
            p.LeftGain = static_cast<int32_t>(int64_t{volume} * (32768 - panning_) / 32768);
    };
    auto add = [&](int64_t ms, bool full) {
        TMMFadePoint p;
        p.Position = clampToInt32(MsToBytes64(ms));
        gains(full ? volume_ : 0, p);
        envelope_.Add(p);
    };
    // Without a fade-in the stream starts at full gain and without a fade-out it stays there, so
    // unity gain leaves the data untouched from the first byte to the last.
    const bool fadesIn = fadeIn_ > 0;
    // With length 10000, fade-in 2000, fade-out 3000 starting at 7000 and start 0, the points are
    // 0 silent, 2001 full, 7000 full, 10000 silent and the end plus 10000 silent.
    add(0, !fadesIn);
    // The extra point holds the fade-in's start gain up to where playback begins, so the ramp runs
    // from startPos_.
    if (startPos_ > 0) add(startPos_, !fadesIn);
    add(startPos_ + fin + 1, true);
    if (fadeOut_ > 0) {
        add(e, true);
        add(e + fadeOut_, false);
        add(playEnd_ + 10000, false);
    } else {
        fadePending_ = false;
        add(std::max(playEnd_, e) + 10000, true);
    }
    envelope_.Sort();
    envelope_.CurrentIndex = 1;
    const int32_t now = clampToInt32(MsToBytes64(GetPosition()));
    // The current position and gains are set to the playing position, so the envelope resumes
    // there instead of at its first point.
    envelope_.CurrentPosition = now;
    TMMFadePoint current;
    gains(envelope_.VolumeAt(now), current);
    envelope_.CurrentLeftGain = current.LeftGain;
    envelope_.CurrentRightGain = current.RightGain;
}

void TMMCustomAudioFile::Opened() {
    finished_ = tailSent_ = false;
    chainOpened_ = true;
    TMMBaseAudioFile::Opened();
}

void TMMCustomAudioFile::Closed() {
    // Marked finished with the tail already sent, so nothing more is produced.
    finished_ = tailSent_ = true;
    chainOpened_ = false;
    TMMBaseAudioFile::Closed();
}

void TMMCustomAudioFile::Started() {
    // Begins at the file's own position only when not already playing.
    if (!playing_ && !IsEmpty()) {
        std::lock_guard guard(lock_);
        BeginAt(file_->GetPositionMs());
        playing_ = true;
    }
    TMMBaseAudioFile::Started();
}

void TMMCustomAudioFile::Stopped() {
    if (playing_) {
        std::lock_guard guard(lock_);
        finished_ = tailSent_ = true;
        // A fade-out begun with FadeOut ends with the stop.
        RestoreFade();
        playing_ = false;
    }
    TMMBaseAudioFile::Stopped();
}

void TMMCustomAudioFile::Reset() {
    if (chainOpened_) {
        std::lock_guard guard(lock_);
        // Restarts counting at the current position and drops any fade-out begun with FadeOut.
        const int64_t now = GetPosition();
        RestoreFade();
        BeginAt(now);
    }
    TMMBaseAudioFile::Reset();
}

int TMMCustomAudioFile::BufferLoad(PWaveHdr h, bool& MoreBuffers) {
    // Not open or not playing gives an empty buffer; MoreBuffers stays as the caller set it.
    if (!chainOpened_ || !playing_) {
        h->dwBytesRecorded = 0;
        return 0;
    }
    std::lock_guard guard(lock_);
    try {
        LoadBuffer(h, MoreBuffers);
    } catch (const std::exception&) {
        bool handled = false;
        if (OnError) OnError(this, handled);
        // A handled error yields 4 bytes of silence and more buffers, so the chain keeps running.
        if (!handled) throw;
        const uint32_t n = std::min<uint32_t>(4, h->dwBufferLength);
        std::memset(h->lpData, SilenceValue(GetPWaveFormat()), n);
        h->dwBytesRecorded = n;
        MoreBuffers = true;
    }
    return 0;
}

void TMMCustomAudioFile::LoadBuffer(PWaveHdr h, bool& MoreBuffers) {
    const WAVEFORMATEX* f = GetPWaveFormat();
    const int64_t align = (f && f->nBlockAlign) ? f->nBlockAlign : 1;
    // Limited to the window's remaining bytes in whole blocks, e.g. a 4096-byte buffer with 1002
    // bytes left and 4-byte blocks asks for 1000.
    int64_t want = std::min<int64_t>(h->dwBufferLength, bytesToDeliver_ - bytesDelivered_);
    want -= want % align;
    h->dwBytesRecorded = 0;
    bool upstreamMore = false;
    if (want > 0 && !finished_) {
        const int32_t loop = h->LoopEnabled;
        const uint32_t length = h->dwBufferLength;
        h->LoopEnabled = 0; // the inner file must not loop by itself
        // The shorter length keeps upstream from reading past the window; the real length is
        // restored right after.
        h->dwBufferLength = static_cast<uint32_t>(want);
        TMMBaseAudioFile::BufferLoad(h, upstreamMore);
        h->dwBufferLength = length;
        h->LoopEnabled = loop;
        // Caps what upstream reports at what was asked for.
        h->dwBytesRecorded = static_cast<uint32_t>(std::min<int64_t>(h->dwBytesRecorded, want));
        bytesDelivered_ += h->dwBytesRecorded;
        if (envelopeOn_ && h->dwBytesRecorded > 0)
            envelope_.ApplyFades(f, h->lpData, static_cast<int32_t>(h->dwBytesRecorded));
    }
    const bool ended = h->dwBytesRecorded == 0 || !upstreamMore || bytesDelivered_ >= bytesToDeliver_ ||
                       (fadePending_ && GetPosition() >= fadeOutStart_ + fadeOut_);
    MoreBuffers = !ended;
    if (ended) {
        finished_ = true;
        // Looping is skipped during a FadeOut. LoopCount 0 loops without end; otherwise LoopsLeft
        // 1 drops to 0 and loops again, while 0 drops to -1 and stops.
        if (!fadingOutNow_ && h->LoopEnabled) {
            if (h->LoopCount > 0) --h->LoopsLeft;
            if (h->LoopCount == 0 || h->LoopsLeft >= 0) {
                // A loop restarts at 0 ms, not at startPos_.
                if (file_) file_->SetPositionMs(0);
                BeginAt(0);
                adpcm_.Reset();
                pcm_.Reset();
                MoreBuffers = true;
                h->LoopWrapped = -1;
            }
        }
    }
    // After the end, one 4-byte silence buffer goes out once per run, so downstream still gets a
    // non-empty final buffer.
    if (h->dwBytesRecorded == 0 && finished_ && !tailSent_) {
        const uint32_t n = std::min<uint32_t>(4, h->dwBufferLength);
        std::memset(h->lpData, SilenceValue(f), n);
        h->dwBytesRecorded = n;
        tailSent_ = true;
    }
}

// Follows the inputs for at most 64 components, then reverses so the head comes first.
std::vector<TMMDSPComponent*> TMMCustomAudioFile::ChainFromHead() {
    std::vector<TMMDSPComponent*> chain;
    for (TMMDSPComponent* c = this; c && chain.size() < 64; c = c->GetInput())
        chain.push_back(c);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void TMMCustomAudioFile::OpenChain(int32_t bufferSize) {
    // Runs only at the end of a chain; with an output attached, that component drives the chain.
    if (GetOutput()) return;
    for (auto* c : ChainFromHead()) {
        // The size is set before Opened, since components such as TMMDSPPlugin read it there.
        c->SetBufferSize(bufferSize);
        c->Opened();
    }
}

void TMMCustomAudioFile::StartChain() {
    if (GetOutput()) return;
    for (auto* c : ChainFromHead())
        c->Started();
}

void TMMCustomAudioFile::StopChain() {
    if (GetOutput()) return;
    for (auto* c : ChainFromHead())
        c->Stopped();
}

void TMMCustomAudioFile::ResetChain() {
    if (GetOutput()) return;
    for (auto* c : ChainFromHead())
        c->Reset();
}

void TMMCustomAudioFile::CloseChain() {
    if (GetOutput()) return;
    for (auto* c : ChainFromHead())
        c->Closed();
}

// The zero-initialised header leaves looping off.
int32_t TMMCustomAudioFile::ReadBuffer(uint8_t* buffer, int32_t size, bool& more) {
    more = false;
    if (!chainOpened_ || !playing_ || !buffer || size <= 0) return 0;
    TMMAudioBuffer header{};
    header.lpData = buffer;
    header.dwBufferLength = static_cast<uint32_t>(size);
    BufferLoad(&header, more);
    return static_cast<int32_t>(header.dwBytesRecorded);
}

void TMMCustomAudioFile::AbortRead() {
    // Takes no lock_ and goes straight to the file.
    if (file_) file_->AbortRead();
}
