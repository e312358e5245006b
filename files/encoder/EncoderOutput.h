#pragma once
// Where the MP3 encoder's bytes go: a bare MP3 file, or the data chunk of a RIFF/WAVE file whose
// format record describes the MPEG stream. Either is written under a temporary name beside the
// target and renamed onto it when finished, so an existing file survives until its replacement is
// complete; an output dropped unfinished leaves nothing behind.
//
// Threads: one user at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stream/WaveFormat.h"

class EncoderOutput {
public:
    virtual ~EncoderOutput() = default;

    // Null when the file cannot be created (bad name, folder not writable, an existing target
    // that is not a writable regular file).
    static std::unique_ptr<EncoderOutput> CreateRaw(const std::string& name);
    static std::unique_ptr<EncoderOutput> CreateWave(const std::string& name, const WAVEFORMATEX* format);

    // Appends; false on a short or failed write.
    virtual bool Write(const uint8_t* data, uint32_t bytes) = 0;
    // Writes over the first bytes of the stream data (the start of a bare file, the first byte of
    // the data chunk); the next Write appends again. False when fewer bytes than that were written.
    virtual bool OverwriteStart(const uint8_t* data, uint32_t bytes) = 0;
    // Sample frames the stream stands for (the fact chunk of a RIFF/WAVE file).
    virtual void SetSampleFrames(int64_t frames) = 0;
    // Completes the file and moves it into place; false when that failed (nothing is left then).
    virtual bool Finish() = 0;

    int64_t BytesWritten() const { return written_; }
    const std::string& FileName() const { return name_; }

protected:
    explicit EncoderOutput(std::string name) : name_(std::move(name)) {}
    int64_t written_ = 0;

private:
    std::string name_;
};

// Free bytes on the file system that holds `file` (or would hold it); -1 when unknown.
int64_t EncoderFreeSpace(const std::string& file);
// Replaces the free-space query (tests simulate a full disk); an empty function restores the
// system's query.
void SetEncoderFreeSpaceQuery(std::function<int64_t(const std::string& folder)> query);
