/*
 * Fits the wave output to the DirectSound playback layer: it supplies its messages and traits, the
 * ring controls to ask for at open, and the volume, pan and rate settings. Each setter clamps and
 * stores its value, and passes it to the layer only while a device is open. DeviceOpened sends the
 * stored values again after every open, so values set while closed take effect at the next open.
 */
#include "devices/dsound/MMDSWaveOut.h"

#include <algorithm>

namespace {

// Throws from inside the base-class initializer, so a null layer stops construction before
// TMMWaveOut is built.
std::shared_ptr<DSPlaybackLayer> requireLayer(std::shared_ptr<DSPlaybackLayer> layer) {
    if (!layer) throw EMMDSWaveOutError("Unable to load");
    return layer;
}

const WaveDeviceTraits DSWaveOutTraits{.direction = WaveDirection::Out,
                                       .prefix = "DSWaveOut",
                                       .noDevice = "No DirectSound playing devices found",
                                       .caption = "TMMDSWaveOut",
                                       .callBackRefused = "\"CallBacks\" are not supported with DirectSound",
                                       .mapper = false,
                                       .maxNumBuffers = TMMWaveOut::MaxNumBuffers,
                                       .threadName = "TMMDSWaveOut",
                                       .invalidFormat = "Invalid wave format",
                                       .startFailed = "DSWaveOutStarted:\n\rUnable to start device"};

} // namespace

TMMDSWaveOut::TMMDSWaveOut() : TMMDSWaveOut(DefaultDSPlaybackLayer()) {}

TMMDSWaveOut::TMMDSWaveOut(std::shared_ptr<DSPlaybackLayer> layer)
    : TMMWaveOut(requireLayer(layer), DSWaveOutTraits), layer_(std::move(layer)) {
    // The wait cursor belongs to the wave output's pre-fill; this device never showed it.
    SetShowHourGlass(false);
}

void TMMDSWaveOut::RaiseDeviceError(const std::string& message) {
    throw EMMDSWaveOutError(message);
}

void TMMDSWaveOut::SetLoopCount(int value) {
    // Out-of-range counts are clamped rather than refused: -3 becomes 0 and 70000 becomes 65535,
    // which fits the base's 16-bit count.
    TMMWaveOut::SetLoopCount(static_cast<uint16_t>(std::clamp(value, 0, 65535)));
}

// --- settings ---

uint32_t TMMDSWaveOut::OpenFlags() const {
    // Asks for all three controls so the settings can be changed on the open ring.
    return DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
}

void TMMDSWaveOut::settingResult(const char* operation, bool failed, MMRESULT code) {
    // `failed` is the layer's MMRESULT taken as a bool, so any non-zero result raises. The message
    // text comes from the fixed `code`.
    if (failed) Error(std::string(operation) + ":\n\r" + WaveErrorMessage(*layer_, code));
}

void TMMDSWaveOut::SetVolume(int32_t value) {
    volume_ = std::clamp(value, DSBVOLUME_MIN, DSBVOLUME_MAX);
    if (DeviceOpen())
        settingResult("DSWaveOutSetVolume", layer_->SetVolume(Handle(), volume_), DSLAYER_VOLUMEFAILED);
}

void TMMDSWaveOut::SetPan(int32_t value) {
    pan_ = std::clamp(value, DSBPAN_LEFT, DSBPAN_RIGHT);
    if (DeviceOpen()) settingResult("DSWaveOutSetPan", layer_->SetPan(Handle(), pan_), DSLAYER_PANFAILED);
}

void TMMDSWaveOut::SetPlaybackRate(uint32_t hz) {
    // Only an upper bound is applied; 0 keeps the stream's own rate.
    frequency_ = std::min(hz, DSBFREQUENCY_MAX);
    if (DeviceOpen())
        settingResult("DSWaveOutSetPlayBackRate", layer_->SetFrequency(Handle(), frequency_),
                      DSLAYER_RATEFAILED);
}

void TMMDSWaveOut::DeviceOpened() {
    settingResult("DSWaveOutSetVolume", layer_->SetVolume(Handle(), volume_), DSLAYER_VOLUMEFAILED);
    settingResult("DSWaveOutSetPan", layer_->SetPan(Handle(), pan_), DSLAYER_PANFAILED);
    // A zero rate is never sent, so the ring keeps the rate of its format.
    if (frequency_)
        settingResult("DSWaveOutSetPlayBackRate", layer_->SetFrequency(Handle(), frequency_),
                      DSLAYER_RATEFAILED);
}
