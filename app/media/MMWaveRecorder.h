#pragma once
// Records from a sound input device straight into a WAV file. A composite chain component: it
// owns a wave input device and a wave file component, links them as device → file → recorder, and
// republishes their settings as its own. Whatever the file component passes on reaches the
// recorder's Output, so meters can follow the recording.
//
// It builds on the wave input of devices/ and the wave file component of files/, so it lives above
// both (app/media).
//
// Threads: properties, Record, Stop and the format belong to the main thread. Recorded buffers
// run through the device's delivering thread (cmThread) or the main thread (cmWindow); OnData
// fires there. A device that stops by itself (MaxRecordTime) is closed on the main thread.

#include <memory>
#include <string>

#include "devices/wave/MMWaveIn.h"
#include "files/wave/MMWaveFile.h"

// State flags of the recorder, which are its device's.
enum TMMRecorderStateFlags : unsigned { rsClosed = 0, rsOpen = 1, rsRecording = 2, rsPaused = 4 };

namespace MMRecorderText {
inline constexpr const char* InputFormatReadOnly = "This is a read-only property, please use SelectFormat.";
inline constexpr const char* UnknownFormat = "Unknown";
} // namespace MMRecorderText

class TMMWaveRecorder : public TMMDSPComponent {
public:
    static constexpr const char* ClassName = "TMMWaveRecorder";

    TMMWaveRecorder();
    // Records from a device of `service` (tests use the scripted one).
    explicit TMMWaveRecorder(std::shared_ptr<WaveService> service);
    ~TMMWaveRecorder() override;

    // --- forwarded to the input device ---
    int32_t GetBufferSize() const override { return device_->GetBufferSize(); }
    void SetBufferSize(int32_t bytes) override { device_->SetBufferSize(bytes); }
    int NumBuffers() const { return device_->NumBuffers(); }
    void SetNumBuffers(int value) { device_->SetNumBuffers(value); }
    TMMDeviceId DeviceID() const { return device_->DeviceID(); }
    void SetDeviceID(TMMDeviceId value) { device_->SetDeviceID(value); }
    std::string ProductName() const { return device_->ProductName(); }
    TMMCBMode CallBackMode() const { return device_->CallBackMode(); }
    void SetCallBackMode(TMMCBMode value) { device_->SetCallBackMode(value); }
    int32_t MaxRecordTime() const { return device_->MaxRecordTime(); }
    void SetMaxRecordTime(int32_t value) { device_->SetMaxRecordTime(value); }
    TMMMode Mode() const { return device_->Mode(); }
    void SetMode(TMMMode value) { device_->SetMode(value); }
    TMMBits BitLength() const { return device_->BitLength(); }
    void SetBitLength(TMMBits value) { device_->SetBitLength(value); }
    int SampleRate() const { return device_->SampleRate(); }
    void SetSampleRate(int value) { device_->SetSampleRate(value); }
    // --- forwarded to the device and the file's wave ---
    TMMTimeFormats TimeFormat() const { return device_->TimeFormat(); }
    void SetTimeFormat(TMMTimeFormats value);
    // --- forwarded to the file component ---
    TMMWave& Wave() { return file_->Wave(); } // its file name is the recording target
    void SetWave(const TMMWave* wave) { file_->SetWave(wave); }
    // True replaces the file, false appends to it.
    bool OverwriteExisting() const { return file_->OverwriteExisting; }
    void SetOverwriteExisting(bool value) { file_->OverwriteExisting = value; }
    // The last recording stopped early for want of disk space, or its file could not be finished.
    bool WriteFailed() const { return file_->WriteFailed(); }

    // The device's format as "<format name> <attributes>", or "Unknown".
    std::string InputFormat() const;
    // Read only: shows the information message and changes nothing.
    void SetInputFormat(const std::string& value);
    // Gives the device a format (the way to change InputFormat).
    void SelectFormat(const WAVEFORMATEX* format) { SetPWaveFormat(format); }

    TMMNotifyEvent OnStart, OnStop, OnPause, OnRestart, OnChange;
    TMMBufferEvent OnData; // every recorded buffer, with the recorder as sender

    // Starts recording when not recording and the wave has a file name.
    void Record();
    // Stops and closes the device.
    void Stop();
    // rsOpen, rsRecording and rsPaused of the device.
    unsigned State() const;
    // The recorded length in TimeFormat units, the existing file's length included when appending.
    int64_t RecordedTime();

    TMMCustomWaveIn& Device() { return *device_; }
    TMMWaveFile& File() { return *file_; }

    // The recorder has no Input; its Output is its own.
    bool PublishesInput() const override { return false; }
    void SetPWaveFormat(const WAVEFORMATEX* format) override;

private:
    void wire();
    void closeDeviceOnMainThread();

    std::unique_ptr<TMMWaveFile> file_;
    std::unique_ptr<TMMCustomWaveIn> device_;
    int64_t existingLength_ = 0;
    bool ignoreFormat_ = false;
    bool starting_ = false; // Record is starting the device
    bool destroying_ = false;
};
