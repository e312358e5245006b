/*
 * Feeds queued playback buffers to the PCM on the service thread and hands each back only once the
 * PCM's delay shows it has been played. accept lays buffers end to end on a frame-numbered queue;
 * service runs updateHeard, deliverHeard and writeQueued in turn, and waitTimeoutNs tells the base
 * loop when the next buffer end or a period of room is due. The counters written_, sincePrepare_
 * and heard_ are shared by every method; underrun and dropToHeard move them so heard never goes
 * backwards and the next write prepares the PCM again. Pause, restart and reset work on the same
 * counters.
 */
#include "devices/alsa/AlsaPlaybackStream.h"

#include <algorithm>
#include <cerrno>

namespace {
// Floor on any timed sleep, half a millisecond, so a buffer end that is already due or a tiny
// remaining wait does not make the loop spin.
constexpr int64_t MinSleepNs = 500000;
}

// Frames by integer division: a 4000-byte buffer of 16-bit stereo (4 bytes a frame) takes frames
// [queuedEnd_, queuedEnd_ + 1000); a trailing partial frame is not counted. Each buffer starts
// where the previous one ended, so the queue covers a gapless range.
void AlsaPlaybackStream::accept(WAVEHDR* buffer) {
    const uint64_t frames = buffer->dwBufferLength / shape_.frameBytes;
    queue_.push_back({buffer, queuedEnd_, queuedEnd_ + frames});
    queuedEnd_ += frames;
}

// After an underrun the PCM holds nothing, so every frame written counts as heard; max keeps heard
// from moving back, and needPrepare_ makes writeQueued prepare before its next write.
void AlsaPlaybackStream::underrun() {
    heard_ = std::max(heard_, written_);
    sincePrepare_ = 0;
    needPrepare_ = true;
}

// Retry leaves the counters alone, Restart handles the error as an underrun, Fail hands every
// buffer back through fail.
bool AlsaPlaybackStream::survive(int error) {
    switch (recover(error)) {
    case Recovery::Retry:
        return true;
    case Recovery::Restart:
        underrun();
        return true;
    case Recovery::Fail:
        fail(error);
        return false;
    }
    return false;
}

// Nothing is asked before the first write after a prepare. Example: written_ 48000, sincePrepare_
// 4800, delay 1200 gives heard 46800; a reported delay of 9000 is clamped to 4800, giving 43200,
// and max keeps heard at any higher earlier value.
void AlsaPlaybackStream::updateHeard() {
    if (needPrepare_ || sincePrepare_ == 0) return;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
        // A state of xrun or suspend goes through the same recovery as a failed call, with the
        // error the call would have returned.
        survive(state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE);
        return;
    }
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PAUSED && state != SND_PCM_STATE_DRAINING)
        return; // prepared, not started: nothing heard yet
    snd_pcm_sframes_t delay = 0;
    const int error = snd_pcm_delay(pcm_, &delay);
    if (error == -EPIPE || error == -ESTRPIPE) {
        survive(error);
        return;
    }
    if (error < 0) return; // a transient answer (-EINTR among them); the next wake-up asks again
    // Frames written before the last prepare were already counted heard, so the delay can be at
    // most sincePrepare_.
    delay = std::clamp<snd_pcm_sframes_t>(delay, 0, static_cast<snd_pcm_sframes_t>(sincePrepare_));
    heard_ = std::max(heard_, written_ - static_cast<uint64_t>(delay));
}

// Ends ascend along the queue, so stopping at the first unheard buffer releases every heard one,
// in order.
void AlsaPlaybackStream::deliverHeard() {
    while (!queue_.empty() && queue_.front().end <= heard_) {
        WAVEHDR* buffer = queue_.front().buffer;
        queue_.pop_front();
        notifyDone(buffer);
    }
}

// roomWait_ is cleared first so it only ever holds what the latest pass found.
void AlsaPlaybackStream::writeQueued() {
    roomWait_ = 0;
    // Bounded, so an error that keeps coming back cannot hold the thread from its commands.
    for (int turn = 0; turn < 64 && written_ < queuedEnd_; ++turn) {
        if (needPrepare_) {
            if (int error = snd_pcm_prepare(pcm_); error < 0) return fail(error);
            needPrepare_ = false;
            sincePrepare_ = 0;
        }
        // Without a running PCM, everything written since the prepare is assumed still in the
        // buffer, the largest delay possible.
        snd_pcm_sframes_t delay = static_cast<snd_pcm_sframes_t>(sincePrepare_);
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) {
            snd_pcm_sframes_t reported = 0;
            if (snd_pcm_delay(pcm_, &reported) == 0)
                delay = std::clamp<snd_pcm_sframes_t>(reported, 0, delay);
        }
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            if (!survive(static_cast<int>(avail))) return;
            continue;
        }
        // Example: bufferFrames 8192 and delay 6000 give room 2192, however much avail reports.
        const auto room = static_cast<snd_pcm_sframes_t>(shape_.bufferFrames) - delay;
        auto entry =
            std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.end > written_; });
        if (entry == queue_.end()) break;
        const uint64_t left = entry->end - written_;
        const snd_pcm_sframes_t count =
            std::min<snd_pcm_sframes_t>({avail, room, static_cast<snd_pcm_sframes_t>(left)});
        // Example for the sleep below: room −200 and periodFrames 1024 give roomWait_ 1224, the
        // frames that must play before a period's room exists; waitOnPcm then stops polling and
        // waitTimeoutNs sleeps that long instead.
        if (count <= 0) {
            // ALSA says there is room but the delay says the buffer is full: the PCM's descriptors
            // stay ready until the server takes data, so polling them would spin. Sleep until a
            // period's room has played instead.
            if (avail > 0 && room <= 0)
                roomWait_ = static_cast<uint64_t>(static_cast<snd_pcm_sframes_t>(shape_.periodFrames) - room);
            break;
        }
        // Offset of the first unwritten frame inside this buffer, in bytes.
        const uint8_t* data = entry->buffer->lpData + (written_ - entry->start) * shape_.frameBytes;
        const snd_pcm_sframes_t done = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(count));
        // -EAGAIN ends this pass without counting as an error; the next wake-up writes again.
        if (done == -EAGAIN) break;
        if (done < 0) {
            if (!survive(static_cast<int>(done))) return;
            continue;
        }
        written_ += static_cast<uint64_t>(done);
        sincePrepare_ += static_cast<uint64_t>(done);
    }
    // A sound shorter than the start threshold would never start by itself.
    if (written_ == queuedEnd_ && sincePrepare_ > 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
        // -EPIPE here means the PCM already ran dry; updateHeard sees the xrun state at the next
        // service and recovers.
        if (int error = snd_pcm_start(pcm_); error < 0 && error != -EPIPE) fail(error);
    }
}

// Heard is refreshed before writing so finished buffers come back promptly, and again after, since
// the write may have started the PCM or met an underrun. After a failure every buffer is already
// back, so the PCM is left alone.
void AlsaPlaybackStream::service() {
    if (paused_) return;
    updateHeard();
    deliverHeard();
    writeQueued();
    if (failure() != MMSYSERR_NOERROR) return;
    updateHeard();
    deliverHeard();
}

// Without unwritten data, or while a roomWait_ sleep stands in for polling, the thread waits only
// on the eventfd and the timeout.
bool AlsaPlaybackStream::waitOnPcm() {
    return !paused_ && written_ < queuedEnd_ && roomWait_ == 0;
}

int64_t AlsaPlaybackStream::waitTimeoutNs() {
    if (paused_ || queue_.empty()) return -1;
    // Truncated: at 44100 Hz, 1000000000 / 44100 gives 22675 ns a frame.
    const int64_t nsPerFrame = 1000000000LL / shape_.rate;
    int64_t timeout = -1;
    // Wake when the next buffer is due to have been heard.
    const Entry& next = queue_.front();
    // The front buffer's end can only be reached once it is fully written; 441 frames still to be
    // heard at 44100 Hz give about 10 ms.
    if (next.end <= written_) timeout = static_cast<int64_t>(next.end - heard_) * nsPerFrame;
    // While data waits, also wake once a period has played (room appears even where the PCM's
    // descriptors do not say so).
    if (written_ < queuedEnd_) {
        const uint64_t frames = roomWait_ > 0 ? roomWait_ : shape_.periodFrames;
        const int64_t period = static_cast<int64_t>(frames) * nsPerFrame;
        timeout = timeout < 0 ? period : std::min(timeout, period);
    }
    return timeout < 0 ? -1 : std::max(timeout, MinSleepNs);
}

// The dropped frames were never heard, so written_ rewinds to heard_ and they are written again
// from the still-queued buffers after the next prepare.
void AlsaPlaybackStream::dropToHeard() {
    updateHeard();
    snd_pcm_drop(pcm_);
    written_ = heard_;
    sincePrepare_ = 0;
    needPrepare_ = true;
    pcmPaused_ = false;
}

// Only a running PCM needs stopping; when ALSA cannot pause it, dropping to heard keeps the
// unplayed frames queued. paused_ then makes service, waitOnPcm and waitTimeoutNs idle.
MMRESULT AlsaPlaybackStream::pauseCommand() {
    if (paused_) return MMSYSERR_NOERROR;
    updateHeard();
    deliverHeard();
    if (!needPrepare_ && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING) {
        if (shape_.canPause && snd_pcm_pause(pcm_, 1) == 0)
            pcmPaused_ = true;
        else
            dropToHeard();
    }
    paused_ = true;
    return MMSYSERR_NOERROR;
}

// If ALSA will not resume, dropping to heard lets the next service prepare and rewrite the unheard
// frames.
MMRESULT AlsaPlaybackStream::restartCommand() {
    if (!paused_) return MMSYSERR_NOERROR;
    if (pcmPaused_) {
        pcmPaused_ = false;
        if (snd_pcm_pause(pcm_, 0) < 0) dropToHeard();
    }
    paused_ = false;
    return MMSYSERR_NOERROR;
}

// The PCM is dropped only when it has been prepared; every queued buffer comes back done and all
// counters restart at zero, so positions count from the reset. paused_ is kept.
MMRESULT AlsaPlaybackStream::resetCommand() {
    if (!needPrepare_) snd_pcm_drop(pcm_);
    needPrepare_ = true;
    pcmPaused_ = false;
    returnAll();
    queuedEnd_ = written_ = sincePrepare_ = heard_ = 0;
    return MMSYSERR_NOERROR;
}

void AlsaPlaybackStream::returnAll() {
    while (!queue_.empty()) {
        WAVEHDR* buffer = queue_.front().buffer;
        queue_.pop_front();
        notifyDone(buffer);
    }
}

// While paused the PCM is not asked; heard_ keeps the value it had at the pause.
uint64_t AlsaPlaybackStream::positionFrames() {
    if (!paused_) updateHeard();
    return heard_;
}
