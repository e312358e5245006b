/*
 * TMMWave wraps one RIFF wave record, info_, from which all format values, sizes and positions
 * derive. SetFileName or CreateFile attaches a record; OpenFile, OpenForAppend and CloseFile
 * manage its file handle. Playback runs over segments_, which buildSegments derives from
 * playStart_..playEnd_ minus the sorted cut regions. SetPosition maps a position to a segment and
 * seeks, and ReadPlayData reads across segment boundaries and pads the end with silence. OpenFile
 * must come before SetPosition seeks or play data can be read. Change notifications are held back
 * while changeLocked_ is set.
 */
#include "files/wave/MMWave.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "files/riff/FormatNames.h"

namespace {

// Normalised so that two spellings of the same path compare equal in SetFileName; if absolute
// fails, the name is returned unchanged.
std::string absoluteName(const std::string& name) {
    std::error_code error;
    const auto path = std::filesystem::absolute(name, error);
    return error ? name : path.lexically_normal().string();
}

// -1 when stat fails.
int64_t lengthOnDisk(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

} // namespace

TMMWave::TMMWave() = default;

TMMWave::~TMMWave() {
    changeLocked_ = true; // no observer hears of the teardown
    clearFile();
}

void TMMWave::Changed() {
    // While locked, only the fact of a change is kept; Assign sends it once at the end.
    if (changeLocked_) {
        changePending_ = true;
        return;
    }
    // Inside an update bracket, nothing is sent from here.
    if (UpdateCount() != 0) return;
    TMMObject::Changed();
    observers_.Notify(0);
}

// A unit of display, not a change of the file: owners are not told (a playing owner would stop).
void TMMWave::SetTimeFormat(TMMTimeFormats value) {
    timeFormat_ = value;
}

// --- format properties ---

const WAVEFORMATEX* TMMWave::GetPWaveFormat() const {
    // Null when no record is attached; each format getter below falls back on a default in that
    // case.
    return info_ ? info_->Format.get() : nullptr;
}

int TMMWave::BitLength() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? f->wBitsPerSample : 0;
}

TMMMode TMMWave::Mode() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    // With no format, the wave counts as mono.
    if (f && f->nChannels == 2) return mStereo;
    if (f && f->nChannels > 2) return mMultiChannel;
    return mMono;
}

int TMMWave::FormatTag() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? f->wFormatTag : 0;
}

std::string TMMWave::FormatString() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? FormatTagName(f) : WaveText::Unknown;
}

uint32_t TMMWave::SampleRate() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    // 11025 Hz is what a wave without a format reports.
    return f ? f->nSamplesPerSec : 11025;
}

int64_t TMMWave::FileSize() const {
    return info_ ? info_->FileSize : 0;
}

int64_t TMMWave::DataSize() const {
    // Despite its name, this is the data's length in the current time format (samples,
    // milliseconds or bytes), derived from TotalSamples.
    return info_ ? SamplesToTime(info_->TotalSamples) : 0;
}

bool TMMWave::HoldsData() const {
    return info_ && info_->DataSize > 0;
}

uint8_t TMMWave::SilenceByte() const {
    return WaveSilenceByte(GetPWaveFormat());
}

uint8_t WaveSilenceByte(const WAVEFORMATEX* f) {
    if (!f) return 0;
    switch (f->wFormatTag) {
    case WAVE_FORMAT_PCM:
        // 8-bit PCM is unsigned, with silence at 128; wider PCM is signed, with silence at 0.
        return f->wBitsPerSample == 8 ? 128 : 0;
    case 6: // A-law: the code of a zero sample
        return 0xD5;
    case 7: // mu-law
        return 0xFF;
    default:
        return 0;
    }
}

// Rounds 4 bytes up to one block, then limits the result to whole blocks within capacity. Example:
// align 6 and capacity 100 give 6. Capacity 5 gives 0 whole blocks, so min(4, 5) = 4. A negative
// capacity ends at 0.
int32_t TMMWave::TailBytes(int32_t capacity) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    const int32_t align = f && f->nBlockAlign > 0 ? f->nBlockAlign : 1;
    int32_t n = (4 + align - 1) / align * align;
    if (n > capacity) n = capacity / align * align;
    if (n == 0) n = std::min(4, capacity);
    return std::max(0, n);
}

// --- conversions ---

int64_t TMMWave::SamplesToBytes(int64_t samples) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f || f->nSamplesPerSec == 0) return 0;
    // Example: 44100 Hz 16-bit stereo gives 176400 bytes per second, so 1000 samples are 4000
    // bytes. With a block of 1024, 1500 bytes round up to 2048.
    int64_t n = MulDivRound(samples, f->nAvgBytesPerSec, f->nSamplesPerSec);
    // Compressed data is only addressable in whole blocks.
    if (f->nBlockAlign > 0 && n > 0 && n % f->nBlockAlign != 0) n += f->nBlockAlign - n % f->nBlockAlign;
    return n;
}

int64_t TMMWave::BytesToSamples(int64_t bytes) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    // No block rounding here: byte counts convert straight to samples.
    return f ? MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec) : 0;
}

int64_t TMMWave::SamplesToTime(int64_t samples) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f) return 0;
    // Any format other than milliseconds or bytes counts as samples.
    switch (timeFormat_) {
    case tfMillisecond:
        return SamplesToMs64(f, samples);
    case tfByte:
        return SamplesToBytes(samples);
    default:
        return samples;
    }
}

int64_t TMMWave::TimeToSamples(int64_t value) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!f) return 0;
    switch (timeFormat_) {
    case tfMillisecond:
        return MsToSamples64(f, value);
    case tfByte:
        return BytesToSamples(value);
    default:
        return value;
    }
}

// --- the file ---

void TMMWave::clearFile() {
    if (info_ && info_->Handle) RiffWaveFinish(info_.get()); // a recording keeps what was written
    // The record goes, and every position and length derived from it is reset with it.
    RiffWaveFree(info_);
    isOpen_ = false;
    playStart_ = playEnd_ = 0;
    currentPosition_ = 0;
    bytesToPlay_ = playLength_ = 0;
    segmentIndex_ = 0;
    segmentBytesLeft_ = 0;
    segments_.Clear();
}

void TMMWave::Clear() {
    clearFile();
    fileName_.clear();
    Changed();
}

void TMMWave::Abandon() {
    // Freed before clearFile, so clearFile finds no handle to finish; finishing would keep the
    // unfinished file.
    RiffWaveFree(info_); // an unfinished new file is removed with its record
    clearFile();
    fileName_.clear();
    Changed();
}

// Takes ownership of a non-null record and copies its play range, position and remaining bytes
// into the wave.
void TMMWave::attach(PRiffWaveInfo info) {
    info_ = std::move(info);
    playStart_ = info_->StartSample;
    playEnd_ = info_->EndSample;
    currentPosition_ = info_->Position;
    bytesToPlay_ = info_->BytesLeft;
}

void TMMWave::SetFileName(const std::string& name) {
    const std::string full = name.empty() ? std::string() : absoluteName(name);
    // The same file, unchanged on disk (or still being written), is not read again.
    if (!full.empty() && full == fileName_ && info_ &&
        (info_->Created || lengthOnDisk(full) == info_->FileSize))
        return;
    // An empty name clears the wave.
    if (full.empty()) {
        Clear();
        return;
    }
    const bool exists = RiffFileExists(full);
    PRiffWaveInfo record;
    // The previous record is dropped only once the new one has opened.
    if (exists && RiffWaveOpen(full, record) == rcOK) {
        clearFile();
        attach(std::move(record));
        fileName_ = full;
        buildSegments();
        Changed();
        return;
    }
    if (exists || fileMustExist_) {
        // A wave whose file failed to open keeps no record.
        const char* text = !exists || IsRiffWaveFile(full) ? WaveText::ReadError : WaveText::InvalidFile;
        clearFile();
        fileName_.clear();
        Changed();
        throw EMMWaveError(text);
    }
    clearFile();
    fileName_ = full; // to be created later
    Changed();
}

void TMMWave::applyIOBuffer() {
    if (RiffWaveSetIOBuffer(info_.get(), ioBufferSize_) != rcOK) throw EMMWaveError(WaveText::IOBufferError);
}

void TMMWave::SetIOBufferSize(int32_t bytes) {
    // Raised to at least MinIOBufferSize, and applied at once only while a handle is open.
    ioBufferSize_ = std::max(bytes, MinIOBufferSize);
    if (info_ && info_->Handle) applyIOBuffer();
}

void TMMWave::OpenFile() {
    if (!info_) return;
    // A closed handle is reopened; a failed reopen throws.
    if (!info_->Handle && RiffWaveReopen(info_.get()) != rcOK) throw EMMWaveError(WaveText::OpenError);
    applyIOBuffer();
    buildSegments();
    PlayStarted();
    // isOpen_ must be set before SetPosition, which only seeks an open file. The stored sample
    // position is passed back in time units.
    isOpen_ = true;
    SetPosition(SamplesToTime(currentPosition_));
}

bool TMMWave::OpenForAppend() {
    if (!info_) return false;
    if (!info_->Handle && RiffWaveReopen(info_.get()) != rcOK) return false;
    // Seeks to the end of the play range. A read-only handle or a failed seek finishes the handle
    // and returns false.
    if (!info_->Handle->Writable() ||
        RiffWaveSeek(info_.get(), info_->EndSample - info_->StartSample) != rcOK) {
        RiffWaveFinish(info_.get());
        return false;
    }
    applyIOBuffer();
    isOpen_ = true;
    currentPosition_ = info_->Position;
    // Nothing is left to play while appending.
    bytesToPlay_ = 0;
    return true;
}

void TMMWave::CloseFile() {
    // A wave with no record counts as closed successfully.
    lastCloseOk_ = !info_ || RiffWaveFinish(info_.get()) == rcOK;
    if (info_ && lastCloseOk_) {
        // A successful finish may have extended the data, so the end and the segments are
        // refreshed.
        playEnd_ = info_->EndSample;
        buildSegments();
    }
    isOpen_ = false;
    currentPosition_ = 0;
    bytesToPlay_ = 0;
}

void TMMWave::CreateFile(const std::string& name, const WAVEFORMATEX* format) {
    // The old record is dropped only after the new one is created, so a failed create keeps the
    // file that was attached before.
    if (!RiffValidName(name)) throw EMMWaveError(WaveText::CreateError);
    const std::string full = absoluteName(name);
    PRiffWaveInfo record;
    // A record that fails here removes its temporary file when it goes: nothing is left behind.
    if (RiffWaveFromFormat(format, record) != rcOK || RiffWaveCreate(record.get(), full) != rcOK)
        throw EMMWaveError(WaveText::CreateError);
    clearFile();
    attach(std::move(record));
    fileName_ = full;
    isOpen_ = true;
    try {
        // The wave is open before the buffer is applied; if that fails, the new record is freed
        // and the exception rethrown.
        applyIOBuffer();
    } catch (...) {
        RiffWaveFree(info_); // never finished: the temporary file goes with it
        isOpen_ = false;
        throw;
    }
    buildSegments();
    Changed();
}

// --- segments and positions ---

void TMMWave::SetCutRegions(const std::vector<TMMCutRegion>& regions) {
    // Kept sorted by start, which buildSegments relies on.
    cutRegions_ = regions;
    std::sort(cutRegions_.begin(), cutRegions_.end(),
              [](const TMMCutRegion& a, const TMMCutRegion& b) { return a.Start < b.Start; });
    buildSegments();
    Changed();
}

void TMMWave::buildSegments() {
    segments_.Clear();
    if (!info_) return;
    // The end of the whole data is its byte size, so no byte becomes unreachable through rounding.
    auto byteOf = [this](int64_t sample) {
        // Byte offsets are capped at DataSize; a sample at or past TotalSamples maps exactly to
        // DataSize.
        return sample >= info_->TotalSamples ? info_->DataSize
                                             : std::min(SamplesToBytes(sample), info_->DataSize);
    };
    auto add = [&](int64_t start, int64_t end) {
        TMMCutSegment s;
        s.StartSample = start;
        s.Length = std::max<int64_t>(0, end - start);
        s.StartByte = byteOf(start);
        s.LengthBytes = std::max<int64_t>(0, byteOf(end) - s.StartByte);
        segments_.Add(s);
    };
    if (cutRegions_.empty()) {
        // With no cuts there is one segment, whose length is never negative even if the end is
        // before the start.
        add(playStart_, std::max(playStart_, playEnd_));
        return;
    }
    int64_t start = playStart_;
    size_t i = 0;
    // Regions ending at or before the start are skipped; a region covering the start moves it past
    // that region.
    while (i < cutRegions_.size() && cutRegions_[i].Start + cutRegions_[i].Length <= start)
        ++i;
    if (i < cutRegions_.size() && cutRegions_[i].Start <= start) {
        start = cutRegions_[i].Start + cutRegions_[i].Length;
        ++i;
    }
    while (start < playEnd_) {
        // Example: play range 0..1000 and cuts {100,50} and {400,100} give the segments 0–100,
        // 150–400 and 500–1000, 850 samples in all.
        const int64_t end = std::min(i < cutRegions_.size() ? cutRegions_[i].Start : playEnd_, playEnd_);
        bool inside = false;
        for (int k = 0; k < segments_.Count(); ++k) {
            const auto& s = segments_.Items(k);
            inside = inside || (start >= s.StartSample && start < s.StartSample + s.Length);
        }
        // A gap that is empty or starts inside an existing segment adds nothing.
        if (end > start && !inside) add(start, end);
        if (i >= cutRegions_.size()) break;
        // max keeps start from moving back when regions overlap or nest.
        start = std::max(start, cutRegions_[i].Start + cutRegions_[i].Length);
        ++i;
    }
    // When everything is cut, one empty segment at playStart_ remains, so an attached record
    // always has at least one segment.
    if (segments_.Count() == 0) add(playStart_, playStart_);
}

void TMMWave::seekFile(int64_t fileSample) {
    // A failed seek is tried once more before it counts.
    if (RiffWaveSeek(info_.get(), fileSample) != rcOK && RiffWaveSeek(info_.get(), fileSample) != rcOK)
        throw EMMWaveError(WaveText::SeekError);
}

void TMMWave::SetPosition(int64_t value) {
    // value is in the current time format; while closed, it is only stored.
    int64_t position = TimeToSamples(value);
    currentPosition_ = std::max<int64_t>(0, position);
    if (!isOpen_ || !info_) return;
    position = std::clamp<int64_t>(position, 0, segments_.TotalSamples());
    currentPosition_ = position;
    playLength_ = segments_.TotalBytes();
    int64_t sum = 0;
    for (int i = 0; i < segments_.Count(); ++i) {
        const TMMCutSegment& s = segments_.Items(i);
        // The first segment whose running total reaches the position holds it, so a boundary maps
        // to the end of the earlier segment. Example: lengths 100, 250, 500 and position 120 give
        // segment 1, 20 samples in.
        if (sum + s.Length >= position) {
            const int64_t into = position - sum;
            const int64_t intoBytes = std::min(SamplesToBytes(into), s.LengthBytes);
            int64_t before = 0;
            for (int k = 0; k < i; ++k)
                before += segments_.Items(k).LengthBytes;
            // Bytes still to play are the total minus the bytes of earlier segments and the bytes
            // already passed in this one.
            bytesToPlay_ = std::max<int64_t>(0, playLength_ - before - intoBytes);
            seekFile(PlayToFileSample(s.StartSample + into));
            segmentIndex_ = i;
            segmentBytesLeft_ = s.LengthBytes - intoBytes;
            return;
        }
        sum += s.Length;
    }
    // The position is clamped to the total, so this is reached only when the list is empty.
    throw EMMWaveError(WaveText::SeekError);
}

int64_t TMMWave::GetPosition() const {
    // -1 without a record.
    return info_ ? SamplesToTime(currentPosition_) : -1;
}

int64_t TMMWave::PlayLengthBytes() const {
    return segments_.TotalBytes();
}

int64_t TMMWave::PlayLength() const {
    return SamplesToTime(segments_.TotalSamples());
}

// --- data ---

int32_t TMMWave::ReadData(uint8_t* buffer, int32_t bytes) {
    if (!info_ || !info_->Handle) return -1;
    const int32_t n = RiffWaveRead(info_.get(), buffer, bytes);
    if (info_->ReadFailed) throw EMMWaveError(WaveText::ReadError);
    return n;
}

int32_t TMMWave::ReadPlayData(uint8_t* buffer, int32_t bytes) {
    // -1 without a handle or once the play range is exhausted; a request is cut to the bytes left
    // to play.
    if (!info_ || !info_->Handle || bytesToPlay_ <= 0) return -1;
    const int64_t wanted = std::min<int64_t>(std::max(bytes, 0), bytesToPlay_);
    int64_t done = 0;
    while (done < wanted) {
        if (segmentBytesLeft_ <= 0) {
            // At the end of the last segment, play stops; otherwise the file seeks to the next
            // segment's start.
            if (segmentIndex_ + 1 >= segments_.Count()) {
                bytesToPlay_ = 0;
                break;
            }
            ++segmentIndex_;
            const TMMCutSegment& next = segments_.Items(segmentIndex_);
            segmentBytesLeft_ = next.LengthBytes;
            seekFile(PlayToFileSample(next.StartSample));
            continue;
        }
        const int64_t piece = std::min(wanted - done, segmentBytesLeft_);
        const int32_t n = RiffWaveRead(info_.get(), buffer + done, static_cast<int32_t>(piece));
        // The file ended (or failed) before its data did: that is an error, not the end.
        if (info_->ReadFailed) throw EMMWaveError(WaveText::ReadError);
        // A short read without failure ends play.
        if (n <= 0) {
            bytesToPlay_ = 0;
            break;
        }
        done += n;
        segmentBytesLeft_ -= n;
    }
    if (done == 0) {
        // When nothing could be read, a short tail of silence is returned instead, and the
        // position is set to the end.
        const int32_t tail = TailBytes(bytes);
        std::memset(buffer, SilenceByte(), static_cast<size_t>(tail));
        bytesToPlay_ = 0;
        segmentBytesLeft_ = 0;
        segmentIndex_ = std::max(0, segments_.Count() - 1);
        currentPosition_ = segments_.TotalSamples();
        return tail;
    }
    bytesToPlay_ = std::max<int64_t>(0, bytesToPlay_ - done);
    // The position becomes the samples of the earlier segments plus the bytes used in this one,
    // converted and capped at the segment's length.
    int64_t before = 0;
    for (int k = 0; k < segmentIndex_ && k < segments_.Count(); ++k)
        before += segments_.Items(k).Length;
    if (segmentIndex_ < segments_.Count()) {
        const TMMCutSegment& s = segments_.Items(segmentIndex_);
        currentPosition_ =
            before +
            std::min(s.Length, BytesToSamples(s.LengthBytes - std::max<int64_t>(0, segmentBytesLeft_)));
    }
    return static_cast<int32_t>(done);
}

int32_t TMMWave::WriteData(const uint8_t* buffer, int32_t bytes) {
    // -1 without a handle.
    if (!info_ || !info_->Handle) return -1;
    const int32_t n = RiffWaveWrite(info_.get(), buffer, bytes);
    if (n > 0) {
        // After a write, the end and position follow the record and the segments are rebuilt, so
        // the new data is playable.
        playEnd_ = info_->EndSample;
        currentPosition_ = info_->Position;
        buildSegments();
    }
    return n;
}

void TMMWave::Assign(const TMMWave* source) {
    if (source == this) return;
    // A null source clears the wave; assigning a wave to itself does nothing.
    if (!source) {
        Clear();
        return;
    }
    clearFile();
    fileName_.clear();
    fileMustExist_ = source->fileMustExist_;
    changeLocked_ = true;
    // Pending is set beforehand, so exactly one Changed is sent at the end, or on failure before
    // rethrowing.
    changePending_ = true;
    try {
        if (!source->fileName_.empty()) {
            SetFileName(source->fileName_);
        } else if (const WAVEFORMATEX* f = source->GetPWaveFormat()) {
            PRiffWaveInfo record;
            if (RiffWaveFromFormat(f, record) == rcOK) attach(std::move(record));
        }
        // Copied after SetFileName, whose attach would otherwise replace the play range and
        // position with the record's.
        timeFormat_ = source->timeFormat_;
        playStart_ = source->playStart_;
        playEnd_ = source->playEnd_;
        currentPosition_ = source->currentPosition_;
        ioBufferSize_ = source->ioBufferSize_;
        cutRegions_ = source->cutRegions_;
        buildSegments();
    } catch (...) {
        changeLocked_ = false;
        changePending_ = false;
        Changed();
        throw;
    }
    changeLocked_ = false;
    if (changePending_) {
        changePending_ = false;
        Changed();
    }
}
