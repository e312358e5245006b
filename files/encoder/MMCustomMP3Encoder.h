#pragma once
// What both MP3 encoder components share: a chain sink that stages the 16-bit PCM reaching it in
// chunks of the size the encoder library asks for, encodes them and writes the result to a bare
// MP3 file or into the data chunk of a RIFF/WAVE file. The two variants differ in their
// configuration record, their limits, what they hand downstream and whether an Info/VBR frame
// is finished at the end; those hooks are virtual.
//
// Running out of disk space (or a short write) is not an error: the component closes itself at
// once, the file keeps everything encoded so far, and WriteFailed() tells the caller.
//
// Threads: properties, open and close belong to the main thread; BufferReady runs on the driver's
// thread. The chain protocol serialises them (a driver stops pushing before it stops or closes
// its segment), so no lock is taken here. A component that closes itself does so on the pushing
// thread, inside the push.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/encoder/BladeEncoder.h"
#include "files/encoder/EncoderOutput.h"
#include "stream/MMDSPComponent.h"
#include "stream/MMErrors.h"

enum class TMMFileType { ftWAV, ftRAW };

namespace MMEncoderText {
inline constexpr const char* UnsupportedInputFormat = "Unsupported Input Format";
inline constexpr const char* UnableToCreateFile = "Unable to create file";
inline constexpr const char* UnableToInitializeStream = "Unable to initialize stream";
inline constexpr const char* UnableToEncodeData = "Unable to encode data";
inline constexpr const char* UnableToDeinitializeStream = "Unable to deinitialize stream";
} // namespace MMEncoderText

// The 30-byte MPEG Layer-3 format record of a WAV-wrapped file: tag 0x0055, block align 1, no
// bits per sample, then wID 1, the flags, the block size, one frame per block and the codec delay.
WaveFormatPtr MpegLayer3Format(uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec, uint32_t flags,
                               uint16_t blockSize, uint16_t codecDelay);
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr int MpegLayer3FormatBytes = 30;

// The free space that must remain on the drive beyond each write.
constexpr int64_t EncoderSpareBytes = 10240;

class TMMCustomMP3Encoder : public TMMDSPComponent {
public:
    ~TMMCustomMP3Encoder() override;

    const std::string& FileName() const { return fileName_; }
    // A different value while opened raises "Change to property while device was open".
    void SetFileName(const std::string& value);
    TMMFileType FileType() const { return fileType_; }
    void SetFileType(TMMFileType value);

    bool Copyright = false;
    bool Privat = false;
    bool CRC = false;
    bool Original = false;

    bool EncoderOpened() const { return encOpened_; }
    bool EncoderStarted() const { return encStarted_; }
    // The output could not take a write (disk full or a short write) and the component closed.
    bool WriteFailed() const { return writeFailed_; }
    // The file could not be completed when the component closed.
    bool FinishFailed() const { return finishFailed_; }
    // PCM sample frames handed to the encoder since opening.
    int64_t FramesEncoded() const { return framesEncoded_; }
    // Encoded bytes produced since opening (written or handed on).
    int64_t BytesEncoded() const { return bytesEncoded_; }

    // The configuration record for an input of this format, as the opening fills it.
    virtual BE_CONFIG BuildConfig(const WAVEFORMATEX& input) const = 0;
    // The 30-byte MPEG Layer-3 format record of a WAV-wrapped file.
    virtual WaveFormatPtr WrappedFormat(const WAVEFORMATEX& input, const BE_STREAM_INFO& stream) const = 0;

    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;

protected:
    TMMCustomMP3Encoder() = default;

    [[noreturn]] void Fail(const char* text) const { throw EMMEncoderError(text); }
    // Completes an open file. Each final class calls it from its own destructor: closing asks
    // the variant (virtual calls), which a base destructor can no longer reach.
    void CloseBeforeDestruction() noexcept;
    // The error raised when the library cannot be loaded.
    [[noreturn]] virtual void LoadFailed() const = 0;
    // Whether the input format is one this variant encodes (16-bit PCM is checked already).
    virtual bool AcceptsRate(uint32_t rate) const = 0;
    virtual bool NeedsFileName() const = 0;
    virtual bool PassesPcmDownstream() const = 0;
    virtual bool FinishesInfoTag() const = 0;

private:
    void encode(const uint8_t* pcm, uint32_t bytes);
    // Writes (and hands on) one result; false when the output failed and the component closed.
    bool writeResult(uint32_t bytes);
    void flushStream();
    void finishInfoTag();
    void closeEncoder();
    void releaseStream();

    std::string fileName_;
    TMMFileType fileType_ = TMMFileType::ftRAW;

    bool encOpened_ = false;
    bool encStarted_ = false;
    bool flushed_ = false;
    bool writeFailed_ = false;
    bool finishFailed_ = false;
    bool closing_ = false;
    HBE_STREAM stream_ = 0;
    uint32_t inSamples_ = 0;
    uint32_t outBufferSize_ = 0;
    uint32_t inChunkBytes_ = 0;
    uint32_t blockAlign_ = 0;
    std::vector<uint8_t> staging_;
    uint32_t staged_ = 0;
    std::vector<uint8_t> outBuffer_;
    std::unique_ptr<EncoderOutput> output_;
    int64_t framesEncoded_ = 0;
    int64_t bytesEncoded_ = 0;
    uint32_t inRate_ = 0, outRate_ = 0;
    TMMAudioBuffer encodedHdr_{};
};
