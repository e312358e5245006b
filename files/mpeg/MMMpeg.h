#pragma once
// TMMMpeg: one MPEG audio decoder and the properties of the stream attached to it. Decoding,
// frame parsing and seeking inside the bit stream happen in the decoder library; this class
// turns its calls into properties, positions and exceptions (EMMMpegError).
//
// Threads: one thread at a time, except AbortRead.

#include <cstdint>
#include <string>

#include "files/id3/ID3v1Tag.h"
#include "files/mpeg/MpegDecoderLibrary.h"
#include "stream/MMErrors.h"
#include "stream/MMObject.h"
#include "stream/WaveFormat.h"

enum TChannelMode { cmLeft, cmRight, cmBoth, cmDownMix };
enum TMpegVersion { v2LSF, v1 };
enum TSampleMode { smStereo, smJointStereo, smDualChannel, smSingleChannel };

class TMMMpeg : public TMMObject {
public:
    // Raises "Unable to load libmpg123.so.0" when the decoder library is not there.
    TMMMpeg();
    ~TMMMpeg() override;
    TMMMpeg(const TMMMpeg&) = delete;
    TMMMpeg& operator=(const TMMMpeg&) = delete;

    std::string FileName() const;
    void SetFileName(const std::string& name); // raises the decoder's text when the file is refused
    int32_t TrailingHeader() const { return trailingHeader_; }
    void SetTrailingHeader(int32_t bytes);
    bool Exactposition() const { return exactPosition_; }
    void SetExactposition(bool value);
    TChannelMode ChannelMode() const { return channelMode_; }
    void SetChannelMode(TChannelMode mode); // not while open

    bool Empty() const;
    TMpegVersion Version() const;
    int32_t Layer() const;
    TSampleMode Mode() const;
    int32_t BitRate() const;
    int32_t SampleRate() const;
    int32_t Frames() const;
    int32_t Time() const;         // ms
    double FrameDuration() const; // ms
    // The PCM format the decoder delivers; null when empty.
    const WAVEFORMATEX* PWaveFormat() const { return Empty() ? nullptr : &format_; }
    // The raw information record.
    const uint8_t* InfoRecord() const { return info_; }

    bool IsOpen() const { return opened_; }
    void Open();
    void Close();
    void Rewind();
    // Decoded bytes (0 at the end); raises on a decoder failure.
    int32_t ReadDecoded(uint8_t* buffer, int32_t bytes);
    bool Done() const;
    void AbortRead();
    // Moves to `frame`; while open, decodes from two frames earlier so the first delivered frame
    // is decoded with its predecessors' state.
    void SetFramePosition(int32_t frame);
    int32_t FramePosition() const;
    int32_t PositionMs() const;
    void SetPositionMs(int32_t ms);
    int32_t FrameBytes() const;            // PCM bytes of one frame, a multiple of 4
    int32_t FrameTime() const;             // rounded frame duration in ms
    bool ReadID3Tag(uint8_t* block) const; // 128 bytes
    void Scan();

private:
    static void LibraryChanged(MpegDecoder* handle, void* user);
    void Check(int code, const std::string& suffix = "") const;
    void ReadInfo();
    void UpdateFormat();

    MpegDecoder* handle_ = nullptr;
    int32_t trailingHeader_ = 0;
    bool exactPosition_ = false;
    TChannelMode channelMode_ = cmBoth;
    bool opened_ = false;
    uint8_t info_[MpegInfoRecordSize] = {};
    alignas(8) WAVEFORMATEX format_{}; // aligned, so its fields may be bound to references
};

// The text of a decoder error code ("" when there is none).
std::string MpegErrorText(int code);
