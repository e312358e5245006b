/*
 * Implements the wave file component around one TMMWave. An observer passes the wave's file and
 * format changes on as the component's own format. Opened decides whether the component records
 * (an input link exists) or plays (the wave holds data). On the driving thread, BufferLoad either
 * pulls from upstream and hands the buffer to writeBuffer, or fills it from the file through
 * loadSource. lock_ keeps these paths apart from Opened, Started, SetPosition and Closed, and
 * closeFile is the one place that finishes a file.
 */
#include "files/wave/MMWaveFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/statvfs.h>

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace

TMMCustomWaveFile::TMMCustomWaveFile() {
    // The lambda captures `this`, so the observer must be detached before the component goes away,
    // which the destructor does.
    observer_.OnNotify = [this](TMMObserver*, int32_t) { waveChanged(); };
    wave_.Observers().Attach(&observer_);
}

TMMCustomWaveFile::~TMMCustomWaveFile() {
    // A recording still open is finished, so what was recorded survives.
    std::lock_guard guard(lock_);
    closeFile();
    wave_.Observers().Detach(&observer_);
}

// --- class-level answers ---

bool TMMCustomWaveFile::ClassIsFileOfType(const std::string& name) {
    // Extensions are compared without letter case: "song.WAV" yields ".WAV", found in "*.WAV"; a
    // name without extension is rejected before the RIFF check touches the file.
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension.empty() || upper(ClassFilterMask()).find(upper(extension)) == std::string::npos)
        return false;
    return IsRiffWaveFile(name);
}

bool TMMCustomWaveFile::ClassGetFileInfo(const std::string& name, TMMFileInfo& info) {
    info = {};
    PRiffWaveInfo record;
    if (RiffWaveOpen(name, record) != rcOK) return false;
    info.FileType = ftWave;
    // PlayTime counts every sample of the file, ignoring play range and cut regions.
    info.PlayTime = SamplesToMs64(record->Format.get(), record->TotalSamples);
    info.Title = std::filesystem::path(name).filename().string();
    return true;
}

// --- file operations ---

int32_t TMMCustomWaveFile::GetBlockBytes() const {
    const WAVEFORMATEX* f = wave_.GetPWaveFormat();
    return f ? f->nBlockAlign : 0;
}

int64_t TMMCustomWaveFile::GetTime() const {
    const TRiffWaveInfo* info = wave_.FileInfo();
    return info ? SamplesToMs64(info->Format.get(), info->TotalSamples) : 0;
}

void TMMCustomWaveFile::SetPosition(int64_t value) {
    std::lock_guard guard(lock_);
    wave_.SetPosition(value);
    // resumeAt_ keeps the position the wave reports after the seek, which the first Started after
    // Opened returns to.
    resumeAt_ = wave_.GetPosition();
}

int64_t TMMCustomWaveFile::GetPositionMs() const {
    const int64_t position = wave_.GetPosition();
    // A negative position means no file and reads as 0 ms; otherwise the TimeFormat value goes
    // back to samples, then to milliseconds.
    return position < 0 ? 0 : SamplesToMs64(wave_.GetPWaveFormat(), wave_.TimeToSamples(position));
}

void TMMCustomWaveFile::SetPositionMs(int64_t ms) {
    SetPosition(wave_.SamplesToTime(MsToSamples64(wave_.GetPWaveFormat(), ms)));
}

// --- chain protocol ---

void TMMCustomWaveFile::waveChanged() {
    if (OnChange) OnChange(this);
    try {
        // The same format again would only stop a running chain.
        const WAVEFORMATEX* format = wave_.GetPWaveFormat();
        // With FileMustExist false and no file, the format is null and the component keeps its
        // current format instead of clearing it.
        if ((wave_.FileMustExist() || format) && !IsSameWaveFormat(format, GetPWaveFormat()))
            SetPWaveFormat(format);
    } catch (...) {
        // OnChanged still follows OnChange when setting the format throws, then the error
        // propagates.
        if (OnChanged) OnChanged(this);
        throw;
    }
    if (OnChanged) OnChanged(this);
}

void TMMCustomWaveFile::SetPWaveFormat(const WAVEFORMATEX* format) {
    TMMCustomFile::SetPWaveFormat(format);
    // silence_ caches the silent byte for the idle fill in loadSource.
    silence_ = WaveSilenceByte(GetPWaveFormat());
}

void TMMCustomWaveFile::Opened() {
    std::lock_guard guard(lock_);
    // A second Opened without Closed in between changes nothing.
    if (fileOpened_) return;
    TMMCustomFile::Opened();
    firstStart_ = true;
    resumeAt_ = 0;
    if (TMMDSPComponent* input = GetInput()) {
        const WAVEFORMATEX* format = input->GetPWaveFormat();
        if (format && !wave_.FileName().empty()) {
            writeFailed_ = false;
            // Overwriting, or a file without data, starts a fresh file; otherwise appending needs
            // the stream format, as the RIFF layer would store it, to equal the file's.
            if (OverwriteExisting || !wave_.HoldsData()) {
                wave_.CreateFile(wave_.FileName(), format);
            } else {
                // Data of another format would make the whole file unreadable.
                PRiffWaveInfo wanted;
                if (RiffWaveFromFormat(format, wanted) != rcOK ||
                    !IsSameWaveFormat(wanted->Format.get(), wave_.GetPWaveFormat()) || !wave_.OpenForAppend())
                    throw EMMWaveError(WaveText::OpenError);
            }
            sink_ = true;
            fileOpened_ = true;
        }
    } else if (wave_.HoldsData()) {
        wave_.OpenFile();
        resumeAt_ = wave_.GetPosition();
        sink_ = false;
        fileOpened_ = true;
    }
    if (fileOpened_ && OnOpen) OnOpen(this);
}

void TMMCustomWaveFile::Started() {
    std::lock_guard guard(lock_);
    TMMCustomFile::Started();
    // Only the first start after Opened seeks to resumeAt_; later starts continue where playback
    // stopped.
    if (fileOpened_ && !sink_ && firstStart_) wave_.SetPosition(resumeAt_);
    firstStart_ = false;
    wave_.PlayStarted();
}

void TMMCustomWaveFile::Stopped() {
    TMMCustomFile::Stopped();
}

void TMMCustomWaveFile::closeFile() {
    if (!fileOpened_) return;
    TMMCustomFile::Stopped();
    if (sink_ && wave_.HasFile() && !wave_.HoldsData()) {
        // A recording that received nothing still leaves a playable file.
        uint8_t tail[64];
        // The whole array is filled with silence, but only the TailBytes count of whole blocks is
        // written.
        const int32_t n = wave_.TailBytes(sizeof tail);
        std::memset(tail, wave_.SilenceByte(), sizeof tail);
        wave_.WriteData(tail, n);
    }
    wave_.CloseFile();
    // A written file that could not be completed on close is reported through WriteFailed.
    if (sink_ && !wave_.LastCloseSucceeded()) writeFailed_ = true;
    fileOpened_ = false;
    if (OnClose) OnClose(this);
}

void TMMCustomWaveFile::Closed() {
    {
        std::lock_guard guard(lock_);
        closeFile();
    }
    TMMCustomFile::Closed();
}

int64_t TMMCustomWaveFile::FreeSpace(const std::string& fileName) {
    const std::filesystem::path path(fileName);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return -1;
    // f_bavail counts blocks available to unprivileged users and f_frsize their size: 1000 blocks
    // of 4096 bytes give 4096000.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

void TMMCustomWaveFile::writeBuffer(PWaveHdr buffer) {
    if (!fileOpened_ || !sink_ || !started_ || !GetEnabled() || wave_.FileName().empty() ||
        buffer->dwBytesRecorded == 0)
        return;
    const int32_t bytes = static_cast<int32_t>(buffer->dwBytesRecorded);
    const int64_t free = FreeSpace(wave_.FileName());
    // With a 32768-byte I/O buffer and a 16384-byte buffer, 59392 free bytes or fewer finish the
    // recording now; an unknown amount (-1) never stops it.
    if (free >= 0 && free < wave_.IOBufferSize() + bytes + FreeSpaceReserve) {
        writeFailed_ = true;
        closeFile();
        return;
    }
    // A short write finishes the file with what was written so far.
    if (wave_.WriteData(buffer->lpData, bytes) < bytes) {
        writeFailed_ = true;
        closeFile();
    }
}

void TMMCustomWaveFile::BufferReady(PWaveHdr lpWaveHdr) {
    {
        std::lock_guard guard(lock_);
        writeBuffer(lpWaveHdr);
    }
    TMMCustomFile::BufferReady(lpWaveHdr);
}

void TMMCustomWaveFile::loadSource(PWaveHdr buffer, bool& moreBuffers) {
    if (!fileOpened_ || !wave_.HoldsData()) {
        buffer->dwBytesRecorded = 0;
        return;
    }
    if (!started_ || !GetEnabled()) {
        // A stopped or disabled source still delivers full buffers of silence without moving the
        // file position.
        std::memset(buffer->lpData, silence_, buffer->dwBufferLength);
        buffer->dwBytesRecorded = buffer->dwBufferLength;
        moreBuffers = true;
        return;
    }
    // ReadPlayData takes an int32_t, so the length is capped; its -1 becomes 0 recorded bytes.
    const int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(buffer->dwBufferLength, INT32_MAX));
    const int32_t n = wave_.ReadPlayData(buffer->lpData, capacity);
    buffer->dwBytesRecorded = static_cast<uint32_t>(std::max(0, n));
    moreBuffers = wave_.BytesToPlay() > 0;
    // LoopCount 0 loops without end; otherwise each end of play decrements LoopsLeft and playback
    // ends once it drops below zero.
    if (moreBuffers || !buffer->LoopEnabled) return;
    if (buffer->LoopCount > 0) --buffer->LoopsLeft;
    if (buffer->LoopCount > 0 && buffer->LoopsLeft < 0) return;
    wave_.SetPosition(0);
    wave_.PlayRewound();
    if (OnLooping) OnLooping(this);
    moreBuffers = true;
    buffer->LoopWrapped = -1;
}

int TMMCustomWaveFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (GetInput()) {
        // A sink pulls from upstream first and records what arrived.
        TMMCustomFile::BufferLoad(lpWaveHdr, MoreBuffers);
        std::lock_guard guard(lock_);
        writeBuffer(lpWaveHdr);
        return 0;
    }
    // The handler may set MoreBuffers; loadSource overwrites it unless the file is missing or
    // empty.
    if (OnBufferLoad) OnBufferLoad(this, lpWaveHdr, MoreBuffers);
    std::lock_guard guard(lock_);
    loadSource(lpWaveHdr, MoreBuffers);
    return 0;
}
