/*
 * Simulates a DirectSound device, its buffers and its timers against a manually driven clock for
 * tests. Moving the clock calls every registered hook; each secondary ring registers one that
 * advances its cursor at the ring's rate and appends the passed bytes to a record the test can
 * read. ManualDSTimers fires due callbacks as Advance moves the clock in steps of at most 1 ms.
 * The fail counters make the next N calls of a kind fail, and the fake records rings, primary
 * formats and live device objects.
 */
#include "devices/testing/FakeDirectSound.h"

#include <algorithm>
#include <cstring>

// Each hook receives the old and the new time, so it can work out how much time passed.
void FakeDSClock::Set(int64_t us) {
    const int64_t from = nowUs_;
    nowUs_ = us;
    for (auto& hook : hooks_)
        hook(from, us);
}

DSTimerSource::TimerId ManualDSTimers::StartPeriodic(std::chrono::milliseconds period, Callback callback) {
    std::lock_guard guard(lock_);
    // Periods are whole milliseconds stored as microseconds, with a floor of 1 ms: 0 ms becomes
    // 1000 us.
    const int64_t p = std::max<int64_t>(1, period.count()) * 1000;
    timers_[next_] = {clock_->NowUs() + p, p, std::move(callback)};
    return next_++;
}

DSTimerSource::TimerId ManualDSTimers::StartOneShot(std::chrono::milliseconds delay, Callback callback) {
    std::lock_guard guard(lock_);
    timers_[next_] = {clock_->NowUs() + std::max<int64_t>(1, delay.count()) * 1000, 0, std::move(callback)};
    return next_++;
}

void ManualDSTimers::Kill(TimerId id) {
    std::lock_guard guard(lock_);
    timers_.erase(id);
}

int ManualDSTimers::ActiveCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(timers_.size());
}

// Each pass picks the due timer with the earliest due time and runs it outside the lock, so a
// callback can start or kill timers. A periodic timer is moved one period on before it runs, so
// one that is several periods behind runs once per pass until it catches up.
void ManualDSTimers::runDue() {
    for (;;) {
        TimerId dueId = 0;
        int64_t dueAt = 0;
        Callback callback;
        {
            std::lock_guard guard(lock_);
            for (auto& [id, timer] : timers_) {
                if (timer.dueUs > clock_->NowUs()) continue;
                if (!dueId || timer.dueUs < dueAt) {
                    dueId = id;
                    dueAt = timer.dueUs;
                }
            }
            if (!dueId) return;
            Timer& timer = timers_[dueId];
            callback = timer.callback;
            if (timer.periodUs)
                timer.dueUs += timer.periodUs;
            else
                timers_.erase(dueId);
        }
        callback();
    }
}

// Moves in steps of at most 1 ms, running timers at each step: Advance(3 ms) from 0 sets 1000,
// 2000 and 3000 us, so rings move in 1 ms slices and timers fire in between.
void ManualDSTimers::Advance(std::chrono::milliseconds duration) {
    const int64_t end = clock_->NowUs() + duration.count() * 1000;
    runDue();
    while (clock_->NowUs() < end) {
        clock_->Set(std::min(end, clock_->NowUs() + 1000));
        runDue();
    }
}

// --- buffers ---

class FakeDSBuffer : public DSBuffer {
public:
    FakeDSBuffer(FakeDirectSound* owner, bool primary, std::shared_ptr<FakeDirectSound::RingRecord> record,
                 std::string deviceId)
        : owner_(owner), primary_(primary), record_(std::move(record)), deviceId_(std::move(deviceId)),
          memory_(record_ ? record_->bytes : 0, 0) {}
    // Marks the record released so the clock hook stops moving this ring; the record itself lives
    // on in the fake's ring list.
    ~FakeDSBuffer() override {
        if (record_) {
            std::lock_guard guard(owner_->lock_);
            record_->released = true;
            record_->playing = false;
        }
    }

    DSResult GetFormat(WAVEFORMATEX& format) override {
        format = primary_ ? primaryFormat_ : record_->format;
        return DS_OK;
    }
    DSResult SetFormat(const WAVEFORMATEX& format) override {
        if (!primary_) return DSERR_INVALIDPARAM;
        primaryFormat_ = format;
        std::lock_guard guard(owner_->lock_);
        owner_->primaryFormats_[deviceId_].push_back(format);
        return DS_OK;
    }
    DSResult Play(bool) override {
        if (!primary_) {
            std::lock_guard guard(owner_->lock_);
            record_->playing = true;
            record_->lastPlayUs = owner_->clock_->NowUs();
        }
        return DS_OK;
    }
    DSResult Stop() override {
        if (!primary_) {
            std::lock_guard guard(owner_->lock_);
            record_->playing = false;
        }
        return DS_OK;
    }
    DSResult SetCurrentPosition(uint32_t offset) override {
        if (primary_) return DSERR_INVALIDPARAM;
        std::lock_guard guard(owner_->lock_);
        // Offsets wrap: on a 1000-byte ring, 1200 puts the cursor at 200. The frame remainder is
        // dropped.
        cursor_ = offset % record_->bytes;
        fraction_ = 0;
        return DS_OK;
    }
    DSResult GetCurrentPosition(uint32_t& play, uint32_t& write) override {
        if (primary_) return DSERR_INVALIDPARAM;
        std::lock_guard guard(owner_->lock_);
        // The fake keeps one cursor, so play and write report the same position.
        play = write = cursor_;
        return DS_OK;
    }
    // The caller writes into a staging copy; Unlock puts it into the ring under the lock, so the
    // clock (another thread in some tests) never reads a half-written ring.
    DSResult Lock(uint32_t offset, uint32_t bytes, DSLockedRegion& region) override {
        // A ring of 1000 bytes locked at 900 for 300 gives 100 bytes in the first part and 200 in
        // the second; Unlock writes them to 900..999 and then 0..199.
        if (primary_ || offset >= record_->bytes || bytes > record_->bytes) return DSERR_INVALIDPARAM;
        staging_.assign(bytes, 0);
        stagingOffset_ = offset;
        region = {};
        region.first = staging_.data();
        region.firstBytes = std::min(bytes, record_->bytes - offset);
        if (region.firstBytes < bytes) {
            region.second = staging_.data() + region.firstBytes;
            region.secondBytes = bytes - region.firstBytes;
        }
        return DS_OK;
    }
    DSResult Unlock(const DSLockedRegion&) override {
        std::lock_guard guard(owner_->lock_);
        for (size_t i = 0; i < staging_.size(); ++i)
            memory_[(stagingOffset_ + i) % record_->bytes] = staging_[i];
        return DS_OK;
    }
    DSResult SetVolume(int32_t v) override {
        std::lock_guard guard(owner_->lock_);
        // Counts down: with failVolume at 2, the next two calls fail and the third succeeds.
        if (owner_->failVolume > 0 && owner_->failVolume--) return DSERR_CONTROLUNAVAIL;
        record_->volume = v;
        return DS_OK;
    }
    DSResult SetPan(int32_t v) override {
        std::lock_guard guard(owner_->lock_);
        if (owner_->failPan > 0 && owner_->failPan--) return DSERR_CONTROLUNAVAIL;
        record_->pan = v;
        return DS_OK;
    }
    DSResult SetFrequency(uint32_t hz) override {
        std::lock_guard guard(owner_->lock_);
        if (owner_->failFrequency > 0 && owner_->failFrequency--) return DSERR_CONTROLUNAVAIL;
        record_->frequency = hz;
        return DS_OK;
    }

    // The clock moved: a playing ring's cursor advances at its rate, and what it passes is heard.
    void ClockMoved(int64_t fromUs, int64_t toUs) {
        std::lock_guard guard(owner_->lock_);
        if (primary_ || !record_->playing) return;
        const WAVEFORMATEX& f = record_->format;
        const int64_t rate = record_->frequency ? record_->frequency : f.nSamplesPerSec;
        // Frames advance with a remainder carried in microsecond-frames.
        fraction_ += (toUs - fromUs) * rate;
        const int64_t frames = fraction_ / 1000000;
        fraction_ %= 1000000;
        // Moves whole frames, wrapping the cursor, and appends every byte passed to heard.
        for (int64_t i = 0; i < frames * f.nBlockAlign; ++i) {
            record_->heard.push_back(memory_[cursor_]);
            cursor_ = (cursor_ + 1) % record_->bytes;
        }
    }

private:
    FakeDirectSound* owner_;
    bool primary_;
    std::shared_ptr<FakeDirectSound::RingRecord> record_;
    std::string deviceId_;
    std::vector<uint8_t> memory_;
    WAVEFORMATEX primaryFormat_{};
    std::vector<uint8_t> staging_;
    uint32_t stagingOffset_ = 0;
    uint32_t cursor_ = 0;
    int64_t fraction_ = 0;
};

class FakeDSDevice : public DSDevice {
public:
    FakeDSDevice(FakeDirectSound* owner, FakeDirectSound::Device device)
        : owner_(owner), device_(std::move(device)) {}
    ~FakeDSDevice() override {
        std::lock_guard guard(owner_->lock_);
        --owner_->liveDevices_;
    }
    DSResult GetCaps(DSCaps& caps) override {
        caps.emulated = device_.emulated;
        return DS_OK;
    }
    DSResult CreateSoundBuffer(const DSBufferDesc& desc, std::unique_ptr<DSBuffer>& buffer) override {
        std::lock_guard guard(owner_->lock_);
        // A primary buffer is made for any description; the flag alone decides.
        if (desc.flags & DSBCAPS_PRIMARYBUFFER) {
            if (owner_->failPrimary > 0 && owner_->failPrimary--) return DSERR_GENERIC;
            buffer = std::make_unique<FakeDSBuffer>(owner_, true, nullptr, device_.info.id);
            return DS_OK;
        }
        if (owner_->failSecondary > 0 && owner_->failSecondary--) return DSERR_GENERIC;
        // Only a nonzero size and a format tag of 1 are accepted.
        if (desc.bytes == 0 || desc.format.wFormatTag != 1) return DSERR_BADFORMAT;
        auto record = std::make_shared<FakeDirectSound::RingRecord>();
        record->bytes = desc.bytes;
        record->flags = desc.flags;
        record->format = desc.format;
        owner_->rings_.push_back(record);
        auto ring = std::make_unique<FakeDSBuffer>(owner_, false, record, device_.info.id);
        FakeDSBuffer* raw = ring.get();
        // A released ring is skipped; the check and the move happen under the fake's lock.
        std::weak_ptr<FakeDirectSound::RingRecord> alive = record;
        FakeDirectSound* owner = owner_;
        owner_->clock_->OnMove([raw, alive, owner](int64_t from, int64_t to) {
            std::lock_guard guard(owner->lock_);
            auto r = alive.lock();
            if (r && !r->released) raw->ClockMoved(from, to);
        });
        buffer = std::move(ring);
        return DS_OK;
    }

private:
    FakeDirectSound* owner_;
    FakeDirectSound::Device device_;
};

FakeDirectSound::FakeDirectSound(std::shared_ptr<FakeDSClock> clock) : clock_(std::move(clock)) {}

DSResult FakeDirectSound::Enumerate(std::vector<DSDeviceInfo>& list) {
    std::lock_guard guard(lock_);
    list.clear();
    for (auto& d : devices)
        list.push_back(d.info);
    return DS_OK;
}

DSResult FakeDirectSound::Create(const DSDeviceInfo& device, std::unique_ptr<DSDevice>& object) {
    std::lock_guard guard(lock_);
    // Uses the same countdown as the other fail counters.
    if (failCreate > 0 && failCreate--) return DSERR_NODRIVER;
    for (auto& d : devices) {
        if (d.info.id != device.id) continue;
        // Counted here and uncounted in the device's destructor, so LiveDeviceObjects shows how
        // many device objects are still alive.
        ++liveDevices_;
        object = std::make_unique<FakeDSDevice>(this, d);
        return DS_OK;
    }
    return DSERR_NODRIVER;
}

std::vector<std::shared_ptr<FakeDirectSound::RingRecord>> FakeDirectSound::Rings() const {
    std::lock_guard guard(lock_);
    return rings_;
}

std::vector<WAVEFORMATEX> FakeDirectSound::PrimaryFormats(const std::string& deviceId) const {
    std::lock_guard guard(lock_);
    auto it = primaryFormats_.find(deviceId);
    return it == primaryFormats_.end() ? std::vector<WAVEFORMATEX>{} : it->second;
}

int FakeDirectSound::LiveDeviceObjects() const {
    std::lock_guard guard(lock_);
    return liveDevices_;
}
