/*
 * Records from an ALSA PCM into the buffers queued on a handle, driven by the base stream's
 * service thread. Buffers wait in a deque and are filled front first with snd_pcm_readi; each one
 * is returned through notifyDone with dwBytesRecorded set once it is full, at Stop if it holds
 * data, or at Reset. startCommand prepares the PCM only when needPrepare_ says an earlier drop
 * requires it. recorded_ counts every frame read, kept or dropped, and positionFrames adds the
 * frames still waiting in the device.
 */
#include "devices/alsa/AlsaCaptureStream.h"

#include <algorithm>
#include <cerrno>

void AlsaCaptureStream::finishFront() {
    Entry entry = queue_.front();
    queue_.pop_front();
    // For example, 100 frames at 4 bytes per frame give 400 bytes recorded.
    entry.buffer->dwBytesRecorded = static_cast<uint32_t>(entry.frames * shape_.frameBytes);
    notifyDone(entry.buffer);
}

bool AlsaCaptureStream::survive(int error) {
    // A capture PCM does not restart by itself after prepare, so Restart needs both prepare and
    // start before reading can continue.
    switch (recover(error)) {
    case Recovery::Retry:
        return true;
    case Recovery::Restart:
        // An overrun loses what the device could not hold; recording goes on.
        if (int again = snd_pcm_prepare(pcm_); again < 0 || (again = snd_pcm_start(pcm_)) < 0) {
            // `again` holds the result of whichever of the two calls failed, so fail reports that
            // code rather than the original error.
            fail(again);
            return false;
        }
        return true;
    case Recovery::Fail:
        fail(error);
        return false;
    }
    return false;
}

void AlsaCaptureStream::service() {
    if (!running_) return;
    // A call reads at most 64 chunks, so a device that always has data cannot keep the service
    // thread from its other work.
    for (int round = 0; round < 64; ++round) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        // A negative avail is an error code; after a recovery the loop reads again, and that round
        // still counts toward the 64.
        if (avail < 0) {
            if (!survive(static_cast<int>(avail))) return;
            continue;
        }
        // Empty buffers (shorter than a frame) are full at once.
        while (!queue_.empty() && queue_.front().buffer->dwBufferLength / shape_.frameBytes == 0)
            finishFront();
        // Checked only after zero-capacity buffers are finished, so those are returned even when
        // no data has arrived.
        if (avail == 0) return;
        snd_pcm_sframes_t got;
        if (!queue_.empty()) {
            Entry& entry = queue_.front();
            const uint64_t capacity = entry.buffer->dwBufferLength / shape_.frameBytes;
            // The read is capped to the room left in the front buffer. With capacity 1024, 1000
            // frames already in it and avail 500, only 24 frames are read and the buffer
            // completes.
            const auto count =
                std::min<snd_pcm_sframes_t>(avail, static_cast<snd_pcm_sframes_t>(capacity - entry.frames));
            got = snd_pcm_readi(pcm_, entry.buffer->lpData + entry.frames * shape_.frameBytes,
                                static_cast<snd_pcm_uframes_t>(count));
            if (got > 0) {
                entry.frames += static_cast<uint64_t>(got);
                if (entry.frames == capacity) finishFront();
            }
        } else {
            // The scratch area is sized once, to one period, and reused; what is read into it is
            // thrown away, but it is still counted in recorded_.
            if (scratch_.empty()) scratch_.resize(shape_.periodFrames * shape_.frameBytes);
            const auto count =
                std::min<snd_pcm_sframes_t>(avail, static_cast<snd_pcm_sframes_t>(shape_.periodFrames));
            got = snd_pcm_readi(pcm_, scratch_.data(), static_cast<snd_pcm_uframes_t>(count));
        }
        // -EAGAIN means nothing could be read yet, so the call ends without counting anything or
        // treating it as an error.
        if (got == -EAGAIN) return;
        if (got < 0) {
            if (!survive(static_cast<int>(got))) return;
            continue;
        }
        recorded_ += static_cast<uint64_t>(got);
    }
    // An unpaced device always has data; leave the rest for the next turn so commands get in.
}

int64_t AlsaCaptureStream::waitTimeoutNs() {
    if (!running_) return -1;
    // One period in nanoseconds. For example, 1024 frames at 48000 Hz give 21333333 ns.
    const int64_t period = static_cast<int64_t>(shape_.periodFrames) * 1000000000LL / shape_.rate;
    // Without a buffer the data is only dropped: once a period is enough. With one, the PCM's
    // descriptors wake us; the timeout guards plug-ins whose descriptors stay quiet.
    return queue_.empty() ? period : 2 * period;
}

MMRESULT AlsaCaptureStream::startCommand() {
    if (running_) return MMSYSERR_NOERROR;
    // needPrepare_ starts true, and each drop sets it again, because a dropped PCM must be
    // prepared before snd_pcm_start succeeds.
    if (needPrepare_) {
        if (int error = snd_pcm_prepare(pcm_); error < 0) return AlsaResult(error);
        needPrepare_ = false;
    }
    if (int error = snd_pcm_start(pcm_); error < 0) return AlsaResult(error);
    running_ = true;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaCaptureStream::stopCommand() {
    if (!running_) return MMSYSERR_NOERROR;
    // Reading first moves the data already captured into the queued buffers before the drop
    // discards it.
    service();
    snd_pcm_drop(pcm_);
    running_ = false;
    needPrepare_ = true;
    // Only a front buffer that already holds frames is returned; an untouched one stays queued for
    // the next Start.
    if (!queue_.empty() && queue_.front().frames > 0) finishFront();
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaCaptureStream::resetCommand() {
    if (running_) {
        // Unlike Stop, Reset drops pending data without reading it first.
        snd_pcm_drop(pcm_);
        running_ = false;
        needPrepare_ = true;
    }
    returnAll();
    recorded_ = 0;
    return MMSYSERR_NOERROR;
}

void AlsaCaptureStream::returnAll() {
    while (!queue_.empty())
        finishFront();
}

uint64_t AlsaCaptureStream::positionFrames() {
    if (!running_) return recorded_;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    // A negative avail counts as zero, so a PCM in an error state only shows the frames already
    // read.
    return recorded_ + static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(avail, 0));
}
