#pragma once
// The object that stands for one WAVE file: it opens the file through the RIFF layer, exposes
// its format and length, keeps a play range and the list of playable segments, reads sample data
// segment by segment, creates new files and appends sample data to them.
//
// States: no file -> file attached (closed) -> open for data access (IsOpen) -> closed again ->
// cleared. A created file is attached and open for writing from creation until CloseFile
// finishes it; a finished file replaces an existing one of the same name only then (it is written
// under a temporary name), so a failed recording never destroys the file it was meant to replace.
//
// Positions are sample frames (64-bit) inside; the public position, length and size values are in
// `TimeFormat`. Failures raise EMMWaveError with one of the texts in WaveText.
//
// Threads: properties and open/close belong to the main thread; ReadPlayData and WriteData run on
// the thread that drives the owning component's chain while the main thread leaves the wave alone.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/riff/RiffWave.h"
#include "files/wave/MMCutList.h"
#include "stream/MMErrors.h"
#include "stream/MMObject.h"
#include "stream/MMObserver.h"
#include "stream/MMTypes.h"

namespace WaveText {
inline constexpr const char* ReadError = "Error reading wave file";
inline constexpr const char* InvalidFile = "Invalid wave file...";
inline constexpr const char* IOBufferError = "Unable to setup file IO buffer";
inline constexpr const char* OpenError = "Unable to open wave file";
inline constexpr const char* CreateError = "Unable to create wave file";
inline constexpr const char* SeekError = "Error seeking file position";
inline constexpr const char* Unknown = "Unknown";
} // namespace WaveText

// A region playback skips: start and length in samples.
struct TMMCutRegion {
    int64_t Start = 0;
    int64_t Length = 0;
};

// The byte of a silent sample: 128 for 8-bit PCM, the zero codes of A-law and mu-law, else 0.
uint8_t WaveSilenceByte(const WAVEFORMATEX* format);

class TMMWave;
using TMMWaveProgress = std::function<void(TMMWave* Sender, int64_t CurByte, int64_t NumBytes, bool& Cancel)>;

class TMMWave : public TMMObject {
public:
    static constexpr int32_t DefaultIOBufferSize = 32768;
    static constexpr int32_t MinIOBufferSize = 8192;

    TMMWave();
    ~TMMWave() override;
    TMMWave(const TMMWave&) = delete;
    TMMWave& operator=(const TMMWave&) = delete;

    // --- published properties ---
    TMMWaveProgress OnProgress; // nothing raises it
    TMMTimeFormats TimeFormat() const { return timeFormat_; }
    void SetTimeFormat(TMMTimeFormats value);
    bool FileMustExist() const { return fileMustExist_; }
    void SetFileMustExist(bool value) { fileMustExist_ = value; }
    const std::string& FileName() const { return fileName_; }
    int BitLength() const;
    TMMMode Mode() const;
    int FormatTag() const;
    std::string FormatString() const;
    uint32_t SampleRate() const;
    int64_t FileSize() const;
    int64_t DataSize() const; // the file's samples in TimeFormat
    int32_t IOBufferSize() const { return ioBufferSize_; }
    void SetIOBufferSize(int32_t bytes); // at least MinIOBufferSize; applied at once when open

    bool IsOpen() const { return isOpen_; }
    bool HasFile() const { return info_ != nullptr; }
    // A file with at least one sample (or, while recording, with bytes written).
    bool HoldsData() const;
    const TRiffWaveInfo* FileInfo() const { return info_.get(); }
    int64_t PlayStart() const { return playStart_; }
    int64_t PlayEnd() const { return playEnd_; }
    int64_t BytesToPlay() const { return bytesToPlay_; }
    const TMMCutList& Segments() const { return segments_; }
    TMMObservable& Observers() { return observers_; }

    // --- virtual operations, in their fixed order ---
    // Raw read at the file's position (no segments); -1 without an open file.
    virtual int32_t ReadData(uint8_t* buffer, int32_t bytes);
    virtual const WAVEFORMATEX* GetPWaveFormat() const;
    // `value` in TimeFormat.
    virtual void SetPosition(int64_t value);
    virtual int64_t SamplesToBytes(int64_t samples) const;
    virtual int64_t BytesToSamples(int64_t bytes) const;
    virtual int64_t PlayToFileSample(int64_t sample) const { return sample; }
    virtual int64_t FileToPlaySample(int64_t sample) const { return sample; }
    virtual int64_t SamplesToTime(int64_t samples) const;
    virtual int64_t TimeToSamples(int64_t value) const;
    virtual void SetCutRegions(const std::vector<TMMCutRegion>& regions);
    // The name is made absolute. An empty name clears the wave.
    virtual void SetFileName(const std::string& name);
    virtual void PlayStarted() {}
    virtual void OpenFile();
    virtual void CloseFile();
    virtual void PlayRewound() {}

    // Creates `name` with `format` and leaves it open for writing.
    void CreateFile(const std::string& name, const WAVEFORMATEX* format);
    // Reopens the attached file for writing at the end of its data. False when the file cannot be
    // opened for writing.
    bool OpenForAppend();
    // Segment-aware read: -1 without a file or when nothing is left to play; at the end a short
    // piece of the format's silence; raises "Error reading wave file" when the file ends before
    // its data does.
    int32_t ReadPlayData(uint8_t* buffer, int32_t bytes);
    // Appends at the file's position; -1 without a file, 0 when nothing could be written.
    int32_t WriteData(const uint8_t* buffer, int32_t bytes);
    // Position in TimeFormat; -1 without a file.
    int64_t GetPosition() const;
    int64_t PlayLengthBytes() const;
    int64_t PlayLength() const; // in TimeFormat
    // Copies `source`'s file, settings and range; null clears.
    void Assign(const TMMWave* source);
    // Closes and releases the file; observers hear of it.
    void Clear();
    // Drops a file being written without finishing it: a new file leaves nothing behind.
    void Abandon();
    // False when the last CloseFile could not complete a written file.
    bool LastCloseSucceeded() const { return lastCloseOk_; }

    // The byte a silent sample has in this wave's format (PCM, A-law and mu-law aware).
    uint8_t SilenceByte() const;
    // The bytes of the silence piece at the end of playback: at least 4, in whole blocks.
    int32_t TailBytes(int32_t capacity) const;

protected:
    void Changed() override;

private:
    void clearFile();
    void attach(PRiffWaveInfo info);
    void buildSegments();
    void seekFile(int64_t fileSample);
    void applyIOBuffer();

    PRiffWaveInfo info_;
    std::string fileName_;
    bool fileMustExist_ = true;
    TMMTimeFormats timeFormat_ = tfSample;
    int32_t ioBufferSize_ = DefaultIOBufferSize;
    int64_t playStart_ = 0, playEnd_ = 0;
    int64_t currentPosition_ = 0;
    int64_t bytesToPlay_ = 0;
    int64_t playLength_ = 0;
    int segmentIndex_ = 0;
    int64_t segmentBytesLeft_ = 0;
    bool isOpen_ = false;
    bool lastCloseOk_ = true;
    std::vector<TMMCutRegion> cutRegions_;
    TMMCutList segments_;
    TMMObservable observers_;
    bool changeLocked_ = false, changePending_ = false;
};
