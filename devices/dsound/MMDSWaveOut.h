#pragma once
// The DirectSound output: the wave output device (TMMWaveOut) over the playback layer
// (DSPlaybackLayer, which speaks the WaveService table), plus volume, pan and playback rate on the
// open device. It pulls buffers from its Input, keeps NumBuffers of them queued at the layer,
// pushes each buffer downstream once it has been heard, loops on request and stops by itself at
// the end of the data; the open, close, stop and delivery protocol is the wave output's.
//
// What sets it apart: its own messages ("DSWaveOut..." operations, EMMDSWaveOutError), devices
// numbered from the default device (no mapper), and the settings, applied at every open and at
// once while open. The layer announces done buffers with its lock held, which the wave output
// allows for: it holds no lock of its own across a call into the layer.

#include <cstdint>
#include <memory>
#include <string>

#include "devices/dsound/DSPlaybackLayer.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/MMErrors.h"

class EMMDSWaveOutError : public EMMDSoundError {
public:
    using EMMDSoundError::EMMDSoundError;
};

class TMMDSWaveOut : public TMMWaveOut {
public:
    // On the process's layer (DefaultDSPlaybackLayer); raises "Unable to load" without it.
    TMMDSWaveOut();
    explicit TMMDSWaveOut(std::shared_ptr<DSPlaybackLayer> layer);

    // 0..65535 passes; the loops still to go restart.
    int LoopCount() const { return TMMWaveOut::LoopCount(); }
    void SetLoopCount(int value);

    // Hundredths of a decibel, -10000 (mute) .. 0; -10000 .. 10000; Hz up to 100000 (0 = the
    // stream's own rate). Applied at once when open and at every open.
    int32_t Volume() const { return volume_; }
    void SetVolume(int32_t value);
    int32_t Pan() const { return pan_; }
    void SetPan(int32_t value);
    uint32_t PlaybackRate() const { return frequency_; }
    void SetPlaybackRate(uint32_t hz);

    DSPlaybackLayer* Layer() const { return layer_.get(); }
    WaveHandle Handle() const { return DeviceHandle(); }

protected:
    [[noreturn]] void RaiseDeviceError(const std::string& message) override;
    uint32_t OpenFlags() const override;
    void DeviceOpened() override;

private:
    // Raises "<operation>:\n\r<the layer's text for code>" when `failed`.
    void settingResult(const char* operation, bool failed, MMRESULT code);

    std::shared_ptr<DSPlaybackLayer> layer_;
    int32_t volume_ = 0;
    int32_t pan_ = 0;
    uint32_t frequency_ = 0;
};
