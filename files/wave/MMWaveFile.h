#pragma once
// The wave file component: a chain component around one TMMWave. Without an input link it is a
// chain source that plays the file; with an input link it is a sink that records everything
// passing through it into the file. Which of the two it is is decided when it is opened.
//
// A recording stops by itself, finishing the file with what was written, when the drive holding
// the file has less than IOBufferSize + the buffer + 10 KiB free or a write fails; WriteFailed
// tells the owner afterwards, so a window can report it rather than success. Appending
// (OverwriteExisting false, the file holding data) needs the stream's format to be the file's.
//
// Threads: open, close, properties and the wave itself belong to the main thread; BufferLoad and
// BufferReady run on the driving thread. `lock_` guards the file between the two, so a recording
// that closes itself on the driving thread and a close from the main thread do not meet.

#include <atomic>
#include <cstdint>
#include <string>

#include "files/base/FileClassRegistry.h"
#include "files/base/MMCustomFile.h"
#include "files/wave/MMWave.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMObserver.h"

class TMMCustomWaveFile : public TMMCustomFile {
public:
    // Bytes kept free on the drive beyond the I/O buffer and the buffer being written.
    static constexpr int64_t FreeSpaceReserve = 10240;

    TMMCustomWaveFile();
    ~TMMCustomWaveFile() override;

    // --- class-level answers ---
    static const char* ClassName() { return "TMMCustomWaveFile"; }
    static TMMAudioFileType ClassFileType() { return ftWave; }
    // The extension occurs in the mask (letter case aside) and the file is a readable RIFF/WAVE file.
    static bool ClassIsFileOfType(const std::string& name);
    static bool ClassGetFileInfo(const std::string& name, TMMFileInfo& info);
    static std::string ClassFilterText() { return "Wave Files(*.wav)|*.wav"; }
    static std::string ClassFilterMask() { return "*.wav"; }

    const TMMFileClass& FileClass() const override { return FileClassOf<TMMCustomWaveFile>(); }

    TMMWave& Wave() { return wave_; }
    const TMMWave& Wave() const { return wave_; }
    // Copies `wave` into the owned one (TMMWave::Assign).
    void SetWave(const TMMWave* wave) { wave_.Assign(wave); }
    bool OverwriteExisting = true;
    // The last recording stopped early (no room, a failed write) or could not be finished.
    bool WriteFailed() const { return writeFailed_.load(); }
    bool IsRecording() const { return fileOpened_ && sink_; }

    TMMNotifyEvent OnChanged, OnOpen, OnClose, OnLooping;

    // --- file operations ---
    int32_t GetBlockBytes() const override;
    bool IsEmpty() const override { return !wave_.HoldsData(); }
    int64_t GetTime() const override;
    std::string GetFileName() const override { return wave_.FileName(); }
    void SetFileName(const std::string& name) override { wave_.SetFileName(name); }
    int64_t GetPosition() const override { return wave_.GetPosition(); } // in Wave().TimeFormat()
    void SetPosition(int64_t value) override;
    int64_t GetPositionMs() const override;
    void SetPositionMs(int64_t ms) override;

    // --- chain protocol ---
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // Free bytes on the drive holding `fileName` (statvfs of its folder); -1 when unknown.
    static int64_t FreeSpace(const std::string& fileName);

private:
    void waveChanged();
    void writeBuffer(PWaveHdr buffer);
    void closeFile();
    void loadSource(PWaveHdr buffer, bool& moreBuffers);

    TMMWave wave_;
    TMMObserver observer_;
    TMMCriticalSection lock_;
    std::atomic<bool> fileOpened_{false}; // the file is open for this run
    bool sink_ = false;
    bool firstStart_ = false;
    int64_t resumeAt_ = 0; // in the wave's TimeFormat
    uint8_t silence_ = 0;
    std::atomic<bool> writeFailed_{false};
};

class TMMWaveFile : public TMMCustomWaveFile {
public:
    static const char* ClassName() { return "TMMWaveFile"; }
    const TMMFileClass& FileClass() const override { return FileClassOf<TMMWaveFile>(); }
};
