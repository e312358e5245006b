#pragma once
// The audio player: plays an audio file through one object. It owns a small chain (audio file,
// pitch changer, wave output device and DirectSound output) and offers play, stop and seek with a
// position that survives a stop, and volume, panning and pitch on either output. Played buffers
// continue downstream from the player itself, so displays can be linked to its Output.
//
//   UseDSound false: audio file -> pitch changer -> wave output  -> player -> Output
//   UseDSound true:  audio file -> DirectSound output            -> player -> Output
//
// With DirectSound the pitch becomes the output's playback rate, volume and panning its own
// settings; with the wave output they act on the file and the pitch changer.
//
// Threads: every operation runs on the main thread. OnData fires where the active output handles
// played buffers; OnStop may come from the main thread's handling of an output that stopped by
// itself.

#include <memory>
#include <string>

#include "devices/dsound/MMDSWaveOut.h"
#include "devices/wave/MMWaveOut.h"
#include "dsp/pitch/MMPitch.h"
#include "files/audiofile/MMAudioFile.h"
#include "stream/MMErrors.h"

class EMMAudioPlayerError : public EMMPlayerError {
public:
    using EMMPlayerError::EMMPlayerError;
};

class TMMAudioPlayer : public TMMBaseAudioFile {
public:
    // On the process's wave service and DirectSound layer; raises the DirectSound output's
    // creation errors ("Unable to load").
    TMMAudioPlayer();
    TMMAudioPlayer(std::shared_ptr<WaveService> waveService, std::shared_ptr<DSPlaybackLayer> layer);
    ~TMMAudioPlayer() override;

    // --- the audio file ---
    void SetFileName(const std::string& name) override;
    std::string GetFileName() const override;
    std::string GetFilter() const override;
    TMMAudioFileType FileType() const;

    // --- the active output's settings ---
    int32_t GetBufferSize() const override;
    void SetBufferSize(int32_t bytes) override;
    int NumBuffers() const;
    void SetNumBuffers(int value);
    TMMDeviceId DeviceID() const;
    void SetDeviceID(TMMDeviceId value);
    std::string ProductName() const;
    TMMCBMode CallBackMode() const;
    void SetCallBackMode(TMMCBMode value);

    bool ResetPosition() const { return resetPosition_; }
    void SetResetPosition(bool value) { resetPosition_ = value; }
    int32_t Volume() const { return volume_; }
    void SetVolume(int32_t value);
    int32_t Panning() const { return panning_; }
    void SetPanning(int32_t value);
    float Pitch() const { return pitch_; }
    void SetPitch(float value);
    bool UseDSound() const { return useDSound_; }
    // Raises "Change to property while device was open" while the active output is open.
    void SetUseDSound(bool value);

    TMMNotifyEvent OnStart, OnStop, OnPause, OnRestart, OnChange;
    TMMBufferEvent OnData;

    void Play();
    void Stop();
    // Milliseconds: the heard position while the output runs, else the file's position.
    int32_t Position();
    void SetPosition(int32_t ms);

    // The owned parts.
    TMMAudioFile& AudioFile() { return *file_; }
    TMMPitch& PitchChanger() { return *pitchChanger_; }
    TMMWaveOut& WaveOut() { return *waveOut_; }
    TMMDSWaveOut& DSWaveOut() { return *dsOut_; }
    TMMCustomWaveOutComponent& ActiveOutput();
    const TMMCustomWaveOutComponent& ActiveOutput() const;

    bool PublishesInput() const override { return false; }

private:
    void wireOutputEvents(TMMNotifyEvent& onStart, TMMNotifyEvent& onPause, TMMNotifyEvent& onRestart,
                          TMMNotifyEvent& onStop, TMMNotifyEvent& onClose, TMMDSPComponent& output);
    void linkOutputToPlayer(TMMDSPComponent& output);
    bool activeOpen() const;
    bool activeStarted() const;
    bool activePaused() const;

    std::unique_ptr<TMMAudioFile> file_;
    std::unique_ptr<TMMPitch> pitchChanger_;
    std::unique_ptr<TMMWaveOut> waveOut_;
    std::unique_ptr<TMMDSWaveOut> dsOut_;

    float pitch_ = 0;
    int32_t volume_ = 16384;
    int32_t panning_ = 0;
    int32_t startOffset_ = 0;
    int32_t resumePosition_ = 0;
    bool seeking_ = false;
    bool resetPosition_ = true;
    bool useDSound_ = false;
};
