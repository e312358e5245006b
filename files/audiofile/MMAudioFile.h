#pragma once
// TMMAudioFile: the chain source that plays any registered audio file. It asks the file-class
// registry which class takes a file, creates that file component inside itself, and pulls its
// data through an ADPCM converter and a PCM converter, so what it hands on is always plain PCM.
// On the way it applies the play range, fade-in and fade-out, volume and panning (one gain
// envelope over the delivered bytes), and it can loop.
//
//   inner file -> TMMADPCMConverter -> TMMPCMConverter -> this component -> Output
//
// Without an output link it also serves as a reader of decoded PCM (OpenChain, ReadBuffer, ...).
//
// Positions and lengths are in milliseconds. After the last data of a stream exactly one 4-byte
// buffer of silence is delivered, so a device playing the stream gets a last buffer to finish on.
//
// Threads: properties, loading and open/close on the main thread; BufferLoad on the driving
// thread. The lock guards the envelope and the position bookkeeping, which the main thread changes
// (volume, panning, fades, position) while a stream runs.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "files/base/MMCustomFile.h"
#include "files/converters/MMADPCMConverter.h"
#include "files/converters/MMPCMConverter.h"
#include "stream/MMErrors.h"
#include "stream/MMFadeList.h"
#include "stream/MMNotifyEvent.h"

namespace AudioText {
inline constexpr const char* NotAudioFile = "This is not a valid Audiofile";
}

class TMMBaseAudioFile : public TMMDSPComponent {
public:
    virtual void SetFileName(const std::string& name) = 0;
    virtual std::string GetFileName() const = 0;
    virtual std::string GetFilter() const = 0;
};

class TMMCustomAudioFile : public TMMBaseAudioFile {
public:
    TMMCustomAudioFile();
    ~TMMCustomAudioFile() override;

    // Loading a name that does not exist leaves the component empty; an existing file that no
    // class accepts raises "This is not a valid Audiofile".
    void SetFileName(const std::string& name) override;
    std::string GetFileName() const override { return fileName_; }
    // The open dialogs' filter: every registered class, with an "all" entry.
    std::string GetFilter() const override;

    // The inner file component; null when no file is loaded.
    TMMCustomFile* File() const { return file_.get(); }
    int64_t Length() const { return length_; }
    int64_t PlayEnd() const { return playEnd_; }
    // The end of the play range, held within 0 ... Length.
    void SetPlayEnd(int64_t ms);
    int32_t FadeInLength() const { return fadeIn_; }
    int32_t FadeOutLength() const { return fadeOut_; }
    int64_t FadeOutStart() const { return fadeOutStart_; }
    bool EnvelopeOn() const { return envelopeOn_; }
    void SetEnvelopeOn(bool value);
    int32_t Volume() const { return volume_; }
    void SetVolume(int32_t value); // 0 ... 32768, 16384 is unity
    int32_t Panning() const { return panning_; }
    void SetPanning(int32_t value); // -32768 (left only) ... 32768 (right only)
    bool Enabled() const { return enabled_; }
    int32_t MpegTrailingHeader() const;
    void SetMpegTrailingHeader(int32_t bytes);
    bool Playing() const { return playing_; }
    // PCM bytes handed on since the current playback started (the silent tail is not counted).
    int64_t BytesDelivered() const { return bytesDelivered_; }
    bool Finished() const { return finished_; }

    // --- operations, in their fixed order ---
    virtual void SetFileType(TMMAudioFileType type) { (void)type; }
    virtual TMMAudioFileType GetFileType() const;
    virtual bool IsEmpty() const;
    virtual int32_t GetBlockBytes() const;
    virtual void ResetRange();
    virtual void SetEnabled(bool value);
    virtual void SetPosition(int64_t ms);
    virtual int64_t GetPosition() const;
    virtual void SetFades(int32_t fadeIn, int32_t fadeOut, int64_t fadeOutStart);
    virtual void UpdateEnvelope();
    virtual void OpenChain(int32_t bufferSize);
    virtual void StartChain();
    virtual void StopChain();
    virtual void ResetChain();
    virtual void CloseChain();
    virtual int32_t ReadBuffer(uint8_t* buffer, int32_t size, bool& more);
    virtual void AbortRead();
    virtual void CloseFile();
    virtual void FadeOut(int32_t ms);

    bool PublishesInput() const override { return false; }
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void Reset() override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

protected:
    TMMNotifyEvent OnFileLoading, OnFileLoaded, OnChange;
    TMMErrorEvent OnError;

private:
    int64_t MsToBytes64(int64_t ms) const;
    int64_t BytesToMs64(int64_t bytes) const;
    // Starts the bookkeeping of a stream at `ms` (StartPos, byte counts, envelope).
    void BeginAt(int64_t ms);
    int64_t playEndBytes() const;
    void RestoreFade();
    void LoadBuffer(PWaveHdr h, bool& MoreBuffers);
    std::vector<TMMDSPComponent*> ChainFromHead();

    std::string fileName_;
    std::unique_ptr<TMMCustomFile> file_;
    TMMADPCMConverter adpcm_;
    TMMPCMConverter pcm_;
    bool enabled_ = true;
    int32_t mpegTrailingHeader_ = 0;

    int64_t length_ = 0, playEnd_ = 0, startPos_ = 0;
    int64_t bytesDelivered_ = 0, bytesToDeliver_ = 0;
    int32_t fadeIn_ = 0, fadeOut_ = 0;
    int64_t fadeOutStart_ = std::numeric_limits<int32_t>::max();
    bool fadingOutNow_ = false, fadePending_ = false;
    int64_t savedFadeOutStart_ = 0;
    int32_t savedFadeOut_ = 0;
    TMMFadeList envelope_;
    bool envelopeOn_ = true;
    int32_t volume_ = 16384, panning_ = 0;
    bool chainOpened_ = false, playing_ = false, finished_ = false, tailSent_ = false;
    std::recursive_mutex lock_;
};

class TMMAudioFile : public TMMCustomAudioFile {
public:
    using TMMCustomAudioFile::OnChange;
    using TMMCustomAudioFile::OnError;
    using TMMCustomAudioFile::OnFileLoaded;
    using TMMCustomAudioFile::OnFileLoading;
    TMMAudioFileType FileType() const { return GetFileType(); }
};
