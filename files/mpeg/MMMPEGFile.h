#pragma once
// TMMMPEGFile: the chain source that plays an MPEG audio file (layers 2 and 3, also inside a
// RIFF/WAVE file with an MPEG format tag) through one TMMMpeg, and the MPEG class of the
// file-class registry.
//
// Threads: properties, open and close on the main thread; BufferLoad on the driving thread.

#include <memory>
#include <string>

#include "files/base/MMCustomFile.h"
#include "files/mpeg/MMMpeg.h"
#include "stream/MMNotifyEvent.h"

// True when `name` is an existing file of MPEG audio: a RIFF/WAVE file with format tag 0x0050 or
// 0x0055, or a file the decoder accepts. Needs the decoder library.
bool IsMpegFile(const std::string& name);
// Why a file named as MPEG audio (.mp3, .mp2, .mp1, .mpa, .atx) is not one: "the file is empty",
// or "no MPEG audio frames found" (tags alone, other data). Empty for any other file.
std::string MpegRefusal(const std::string& name);
// Fills `info` from the decoder's information record and the file's ID3v1 tag. With `exact`, a
// stream without one constant bit rate is scanned for its exact frame count and time, unless a
// ".scn" file of the same name lies beside it.
bool GetMpegFileInfo(const std::string& name, TMMFileInfo& info, bool exact);

class TMMMPEGFile : public TMMCustomFile {
public:
    TMMMPEGFile(); // raises "Unable to load libmpg123.so.0" without the decoder library
    ~TMMMPEGFile() override;

    static const char* ClassName() { return "TMMMPEGFile"; }
    static TMMAudioFileType ClassFileType() { return ftMpeg; }
    static bool ClassIsFileOfType(const std::string& name);
    static bool ClassGetFileInfo(const std::string& name, TMMFileInfo& info);
    static std::string ClassFilterText() {
        return "MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx|Antex Files (*.atx)|*.atx";
    }
    static std::string ClassFilterMask() { return "*.mp2;*.mp3;*.atx"; }
    const TMMFileClass& FileClass() const override;

    TMMErrorEvent OnError;

    TMMMpeg& Mpeg() { return *mpeg_; }
    TMpegVersion Version() const { return mpeg_->Version(); }
    int32_t Layer() const { return mpeg_->Layer(); }
    TSampleMode Mode() const { return mpeg_->Mode(); }
    int32_t PlayBackRate() const { return mpeg_->SampleRate(); }
    int32_t Frames() const { return mpeg_->Frames(); }
    int32_t Time() const { return mpeg_->Time(); }
    TChannelMode ChannelMode() const { return mpeg_->ChannelMode(); }
    void SetChannelMode(TChannelMode mode);
    bool Exactposition() const { return mpeg_->Exactposition(); }
    void SetExactposition(bool value) { mpeg_->SetExactposition(value); }

    int32_t GetBlockBytes() const override { return mpeg_->FrameBytes(); }
    void SetTrailingHeader(int32_t bytes) override { mpeg_->SetTrailingHeader(bytes); }
    int32_t GetTrailingHeader() const override { return mpeg_->TrailingHeader(); }
    bool IsEmpty() const override { return mpeg_->Empty(); }
    int64_t GetTime() const override { return mpeg_->Time(); }
    std::string GetFileName() const override { return mpeg_->FileName(); }
    void SetFileName(const std::string& name) override;
    int64_t GetPosition() const override; // frames
    void SetPosition(int64_t frame) override;
    int64_t GetPositionMs() const override;
    void SetPositionMs(int64_t ms) override;
    int32_t GetBitRate() const override { return mpeg_->BitRate(); }
    void AbortRead() override { mpeg_->AbortRead(); }
    bool ReadTagInfo(TMMFileInfo& info) override;

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    void MpegChanged();

    std::unique_ptr<TMMMpeg> mpeg_;
    bool decoderOpened_ = false;
    bool decoderStarted_ = false;
    int32_t resumeFrame_ = 0;
};
