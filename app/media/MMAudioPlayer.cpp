/*
 * Builds the player's chain and routes every setting and control to whichever output UseDSound
 * selects. The constructor links file to pitch changer to wave output to player, and hooks both
 * outputs' events to the player's own, so SetUseDSound only has to relink components. The heard
 * position comes from startOffset_ (the file position at Play or at a seek) plus the output's own
 * clock. resumePosition_ is captured on a stop and written back to the file when the device
 * closes, unless ResetPosition is set. seeking_ hides the pause and restart that SetPosition
 * causes inside the device.
 */
#include "app/media/MMAudioPlayer.h"

#include <algorithm>
#include <cmath>

TMMAudioPlayer::TMMAudioPlayer() : TMMAudioPlayer(DefaultWaveService(), DefaultDSPlaybackLayer()) {}

TMMAudioPlayer::TMMAudioPlayer(std::shared_ptr<WaveService> waveService,
                               std::shared_ptr<DSPlaybackLayer> layer) {
    file_ = std::make_unique<TMMAudioFile>();
    pitchChanger_ = std::make_unique<TMMPitch>();
    waveOut_ = std::make_unique<TMMWaveOut>(std::move(waveService));
    dsOut_ = std::make_unique<TMMDSWaveOut>(std::move(layer));

    // Any change of the file stops playback before the player's own OnChange fires, so listeners
    // always see a stopped player.
    file_->OnChange = [this](TMMComponent*) {
        Stop();
        if (OnChange) OnChange(this);
    };
    pitchChanger_->SetInput(file_.get());
    waveOut_->SetTimeFormat(tfMillisecond);
    waveOut_->SetInput(pitchChanger_.get());
    // Only the wave output is linked to the player here, since useDSound_ starts false; the
    // DirectSound output joins the chain in SetUseDSound.
    linkOutputToPlayer(*waveOut_);
    wireOutputEvents(waveOut_->OnStart, waveOut_->OnPause, waveOut_->OnRestart, waveOut_->OnStop,
                     waveOut_->OnClose, *waveOut_);
    dsOut_->SetTimeFormat(tfMillisecond);
    // The DirectSound output's events are hooked now, although it is not yet in the chain, so
    // switching outputs never needs rewiring.
    wireOutputEvents(dsOut_->OnStart, dsOut_->OnPause, dsOut_->OnRestart, dsOut_->OnStop, dsOut_->OnClose,
                     *dsOut_);
}

TMMAudioPlayer::~TMMAudioPlayer() {
    try {
        Stop();
    } catch (...) {
    }
    // Nothing of the parts may call back into a player that is going away.
    for (TMMDSPComponent* output :
         {static_cast<TMMDSPComponent*>(waveOut_.get()), static_cast<TMMDSPComponent*>(dsOut_.get())})
        output->OnBufferReady = nullptr;
    waveOut_->OnStart = waveOut_->OnPause = waveOut_->OnRestart = waveOut_->OnStop = waveOut_->OnClose =
        nullptr;
    dsOut_->OnStart = dsOut_->OnPause = dsOut_->OnRestart = dsOut_->OnStop = dsOut_->OnClose = nullptr;
    file_->OnChange = nullptr;
    file_.reset();
    pitchChanger_.reset();
    waveOut_.reset();
    dsOut_.reset();
}

void TMMAudioPlayer::linkOutputToPlayer(TMMDSPComponent& output) {
    // The player takes the output's buffers although it publishes no Input.
    AcceptsInput = true;
    output.SetOutput(this);
    // AcceptsInput is raised only for this one link, so the player accepts no other upstream links
    // afterwards.
    AcceptsInput = false;
}

void TMMAudioPlayer::wireOutputEvents(TMMNotifyEvent& onStart, TMMNotifyEvent& onPause,
                                      TMMNotifyEvent& onRestart, TMMNotifyEvent& onStop,
                                      TMMNotifyEvent& onClose, TMMDSPComponent& output) {
    onStart = [this](TMMComponent*) {
        if (OnStart) OnStart(this);
    };
    onPause = [this](TMMComponent*) {
        // SetPosition pauses and restarts the device itself; while seeking_ is set those events
        // stay hidden, so listeners only see pauses they asked for.
        if (!seeking_ && OnPause) OnPause(this);
    };
    onRestart = [this](TMMComponent*) {
        if (!seeking_ && OnRestart) OnRestart(this);
    };
    onStop = [this](TMMComponent*) {
        // The output has left the started state: Position is the file's, the end of what was read.
        if (resumePosition_ == -1) resumePosition_ = Position();
        ActiveOutput().CloseDevice();
    };
    onClose = [this](TMMComponent*) {
        // With ResetPosition false the file is moved back to the heard position. With it true (the
        // default) the file keeps its read position, and Play starts again from 0 once that has
        // reached PlayEnd.
        if (!resetPosition_) SetPosition(resumePosition_);
        if (OnStop) OnStop(this);
    };
    output.OnBufferReady = [this](TMMDSPComponent*, PWaveHdr buffer) {
        if (OnData) OnData(this, buffer);
    };
}

TMMCustomWaveOutComponent& TMMAudioPlayer::ActiveOutput() {
    return useDSound_ ? static_cast<TMMCustomWaveOutComponent&>(*dsOut_) : *waveOut_;
}

const TMMCustomWaveOutComponent& TMMAudioPlayer::ActiveOutput() const {
    return useDSound_ ? static_cast<const TMMCustomWaveOutComponent&>(*dsOut_) : *waveOut_;
}

bool TMMAudioPlayer::activeOpen() const {
    return useDSound_ ? dsOut_->DeviceOpen() : waveOut_->DeviceOpen();
}

bool TMMAudioPlayer::activeStarted() const {
    return useDSound_ ? dsOut_->DeviceStarted() : waveOut_->DeviceStarted();
}

bool TMMAudioPlayer::activePaused() const {
    return useDSound_ ? dsOut_->DevicePaused() : waveOut_->DevicePaused();
}

// --- forwarded properties ---

void TMMAudioPlayer::SetFileName(const std::string& name) {
    file_->SetFileName(name);
}
std::string TMMAudioPlayer::GetFileName() const {
    return file_->GetFileName();
}
std::string TMMAudioPlayer::GetFilter() const {
    return file_->GetFilter();
}
TMMAudioFileType TMMAudioPlayer::FileType() const {
    return file_->FileType();
}
int32_t TMMAudioPlayer::GetBufferSize() const {
    return ActiveOutput().GetBufferSize();
}
void TMMAudioPlayer::SetBufferSize(int32_t bytes) {
    ActiveOutput().SetBufferSize(bytes);
}
int TMMAudioPlayer::NumBuffers() const {
    return ActiveOutput().GetNumBuffers();
}
void TMMAudioPlayer::SetNumBuffers(int value) {
    ActiveOutput().SetNumBuffers(value);
}
TMMDeviceId TMMAudioPlayer::DeviceID() const {
    return ActiveOutput().GetDeviceID();
}
void TMMAudioPlayer::SetDeviceID(TMMDeviceId value) {
    ActiveOutput().SetDeviceID(value);
}
std::string TMMAudioPlayer::ProductName() const {
    return ActiveOutput().GetProductName();
}
TMMCBMode TMMAudioPlayer::CallBackMode() const {
    return ActiveOutput().GetCallBackMode();
}
void TMMAudioPlayer::SetCallBackMode(TMMCBMode value) {
    ActiveOutput().SetCallBackMode(value);
}

// --- settings ---

void TMMAudioPlayer::SetVolume(int32_t value) {
    if (useDSound_) {
        volume_ = std::clamp(value, 0, 16384);
        // The 0..16384 level becomes hundredths of a dB for DirectSound. For example, 8192 gives
        // 20*log10(0.5) = -6.02 dB, which is sent as -602, and 0 gives -11000. The file's level is
        // fixed at 16384 so that only the output scales.
        const float db = volume_ == 0 ? -110.0f : static_cast<float>(20 * std::log10(volume_ / 16384.0));
        dsOut_->SetVolume(static_cast<int32_t>(100 * db));
        file_->SetVolume(16384);
    } else {
        volume_ = std::clamp(value, 0, 32768);
        file_->SetVolume(volume_);
    }
}

void TMMAudioPlayer::SetPanning(int32_t value) {
    panning_ = std::clamp(value, -32768, 32768);
    if (useDSound_) {
        // Maps -32768..32768 onto -10000..10000, e.g. 16384 gives 5000; the file's own panning is
        // held at 0.
        dsOut_->SetPan(panning_ * 10000 / 32768);
        file_->SetPanning(0);
    } else {
        file_->SetPanning(panning_);
    }
}

void TMMAudioPlayer::SetPitch(float value) {
    pitch_ = std::clamp(value, -50.0f, 50.0f);
    if (!useDSound_) {
        pitchChanger_->SetPitch(pitch_);
        return;
    }
    if (const WAVEFORMATEX* format = PWaveFormat()) {
        // Pitch is a percentage change in playback rate: at 44100 Hz, +10 gives 48510 Hz, clamped
        // to 100..100000. With no format known yet nothing is set; Play calls SetPitch again.
        const double hz = std::clamp(format->nSamplesPerSec * (pitch_ + 100.0) / 100.0, 100.0, 100000.0);
        dsOut_->SetPlaybackRate(static_cast<uint32_t>(hz));
    }
}

void TMMAudioPlayer::SetUseDSound(bool value) {
    if (activeOpen()) throw EMMAudioPlayerError(MMText::PropertyWhileOpen);
    if (value == useDSound_) return;
    useDSound_ = value;
    if (value) {
        dsOut_->SetBufferSize(waveOut_->GetBufferSize());
        dsOut_->SetNumBuffers(waveOut_->GetNumBuffers());
        // DirectSound device IDs are kept one above the wave output's, and the other branch
        // subtracts one, so switching there and back restores the same ID.
        dsOut_->SetDeviceID(waveOut_->GetDeviceID() + 1);
        dsOut_->SetCallBackMode(waveOut_->GetCallBackMode());
        // The DirectSound path bypasses the pitch changer, so it is taken out of the chain on both
        // sides.
        pitchChanger_->SetInput(nullptr);
        pitchChanger_->SetOutput(nullptr);
        dsOut_->SetInput(file_.get());
        AcceptsInput = true;
        waveOut_->SetOutput(nullptr);
        dsOut_->SetOutput(this);
        AcceptsInput = false;
    } else {
        waveOut_->SetBufferSize(dsOut_->GetBufferSize());
        waveOut_->SetNumBuffers(dsOut_->GetNumBuffers());
        waveOut_->SetDeviceID(dsOut_->GetDeviceID() - 1);
        waveOut_->SetCallBackMode(dsOut_->GetCallBackMode());
        dsOut_->SetInput(nullptr);
        pitchChanger_->SetInput(file_.get());
        waveOut_->SetInput(pitchChanger_.get());
        AcceptsInput = true;
        dsOut_->SetOutput(nullptr);
        waveOut_->SetOutput(this);
        AcceptsInput = false;
    }
}

// --- playback ---

void TMMAudioPlayer::Play() {
    // Play does nothing while the output runs or is paused, or when there is no audio.
    if (activeStarted() || activePaused() || file_->IsEmpty()) return;
    if (file_->GetPosition() >= file_->PlayEnd()) SetPosition(0);
    startOffset_ = static_cast<int32_t>(file_->GetPosition());
    // -1 marks that no stop position has been captured yet for this run (see the onStop handler).
    resumePosition_ = -1;
    // Settings are reapplied because their target depends on the output in use, and the
    // DirectSound rate needs the file's format.
    SetPitch(pitch_);
    SetVolume(volume_);
    SetPanning(panning_);
    ActiveOutput().StartDevice();
}

void TMMAudioPlayer::Stop() {
    const bool open = activeOpen();
    // Captured before stopping, so the onStop handler keeps it and the onClose handler restores
    // it.
    resumePosition_ = Position();
    if (!open) return;
    ActiveOutput().StopDevice();
    ActiveOutput().CloseDevice();
}

int32_t TMMAudioPlayer::Position() {
    // The output's clock counts from startOffset_: played from 30000 ms, with the output at 1500
    // ms, this gives 31500.
    if (activeStarted() || activePaused())
        return static_cast<int32_t>(ActiveOutput().GetPosition()) + startOffset_;
    return static_cast<int32_t>(file_->GetPosition());
}

void TMMAudioPlayer::SetPosition(int32_t ms) {
    // With the device closed, a seek only moves the file.
    if (!activeOpen()) {
        file_->SetPosition(ms);
        return;
    }
    seeking_ = true;
    try {
        const bool wasPaused = activePaused();
        // Pause, move the file, drop the buffers queued from the old point, then resume unless the
        // player was already paused. startOffset_ becomes the new base for Position.
        ActiveOutput().PauseDevice();
        file_->SetPosition(ms);
        startOffset_ = ms;
        ActiveOutput().ResetDevice();
        if (!wasPaused) ActiveOutput().RestartDevice();
    } catch (...) {
        // Clears the flag on failure too, so later pause and restart events are not hidden for
        // good.
        seeking_ = false;
        throw;
    }
    seeking_ = false;
}
