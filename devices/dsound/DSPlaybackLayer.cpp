/*
 * Plays wave-out streams through a DirectSound-style API. Each open handle gets a secondary ring
 * of 4 blocks, or 8 on an emulated device, on a device object shared by the streams opened on the
 * same device key; that device's primary buffer is raised to fit each new stream. A periodic fill
 * timer, running only while some stream plays, copies queued WAVEHDR data into free ring blocks
 * and pads the rest with silence. Each fully copied buffer gets a one-shot timer sized from its
 * distance ahead of the play cursor, and once heard it and all earlier buffers are announced with
 * Done. All state sits under lock_, and timer callbacks hold the layer only weakly.
 */
#include "devices/dsound/DSPlaybackLayer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "devices/WaveBufferState.h"

namespace {

// Each Open takes the next number; at namespace scope, numbers are unique across all layers in the
// process.
std::atomic<WaveHandle> nextHandle{1};

// A backward step of the cursor this small is jitter, not a lap of the ring.
constexpr uint32_t CursorJitterBytes = 16;

// Returns how far the cursor moved since `last`, wrapping once around the ring, and stores the
// cursor in `last`. With ring 4096, last 4000 and cursor 100 it returns 196. With last 100 and
// cursor 90 it returns 0 and keeps `last` at 100, so the jitter is not counted twice. A move of a
// whole ring or more between calls cannot be seen.
int64_t cursorAdvance(uint32_t cursor, uint32_t& last, uint32_t ring) {
    int64_t advance = 0;
    if (cursor >= last) {
        advance = cursor - last;
    } else if (last - cursor <= CursorJitterBytes) {
        return 0;
    } else {
        advance = static_cast<int64_t>(ring) - last + cursor;
    }
    last = cursor;
    return advance;
}

// Takes the larger of each field. For example, 8-bit mono 22050 Hz and 16-bit stereo 11025 Hz give
// 16-bit stereo 22050 Hz.
WAVEFORMATEX raisedFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return PcmBuildFormat(std::max(a.wBitsPerSample, b.wBitsPerSample), std::max(a.nChannels, b.nChannels),
                          std::max(a.nSamplesPerSec, b.nSamplesPerSec));
}

} // namespace

// Shared by every stream open on one device key; devices_ keeps only weak references, so it lives
// as long as some stream holds it.
struct DSPlaybackLayer::DeviceObject {
    std::string key;
    std::unique_ptr<DSDevice> object;
    std::unique_ptr<DSBuffer> primary;
    bool emulated = false;
};

// Held by both pendingDone and any armed one-shot timer; `cancelled` makes a later firing do
// nothing once the buffer has been finished or given up.
struct DSPlaybackLayer::DoneEntry {
    WaveHandle handle;
    WAVEHDR* buffer;
    int64_t endPosition; // bytes written up to and including the buffer's last byte
    bool cancelled = false;
};

struct DSPlaybackLayer::Stream {
    WaveHandle handle = NoWaveHandle;
    std::shared_ptr<DeviceObject> device;
    std::unique_ptr<DSBuffer> ring;
    WAVEFORMATEX format{};
    // Bytes per fill step; ringSize is 4 or 8 of these.
    uint32_t block = 0;
    uint32_t ringSize = 0;
    bool emulated = false;
    // The byte value of silence: 128 for 8-bit unsigned samples, 0 otherwise.
    uint8_t silence = 0;
    // Ring accounting: the write position in the ring and, since the last reset, the bytes
    // written, heard (play cursor) and taken by the back end (write cursor).
    uint32_t writePos = 0;
    int64_t written = 0;
    int64_t played = 0;
    int64_t consumed = 0;
    // Last ring offsets seen for the play and write cursors, fed to cursorAdvance; they must be
    // reset whenever the ring position is set to 0.
    uint32_t lastPlay = 0;
    uint32_t lastWrite = 0;
    // Buffers not yet fully copied, the first one `firstUsed` bytes in.
    std::deque<WAVEHDR*> queue;
    uint32_t firstUsed = 0;
    // Buffers fully copied and not yet heard, in queue order.
    std::deque<std::shared_ptr<DoneEntry>> pendingDone;
    bool playing = false;
    bool paused = false;
    // Set when playback starts from the ring's start; the next tick restores `volume` and clears
    // it.
    bool volumePending = false;
    // Last value given to SetVolume, restored after each mute.
    int32_t volume = 0;
    uint32_t frequency = 0; // 0: the format's rate
    WaveCallback callback = nullptr;
    void* instance = nullptr;
};

// The layer must be owned by a shared_ptr, because its timers capture weak_from_this(); without
// one those callbacks would never reach the layer. A null timer source falls back to
// SystemDSTimers().
std::shared_ptr<DSPlaybackLayer> DSPlaybackLayer::Create(std::shared_ptr<DirectSoundApi> api,
                                                         std::shared_ptr<DSTimerSource> timers) {
    if (!timers) timers = SystemDSTimers();
    return std::shared_ptr<DSPlaybackLayer>(new DSPlaybackLayer(std::move(api), std::move(timers)));
}

DSPlaybackLayer::DSPlaybackLayer(std::shared_ptr<DirectSoundApi> api, std::shared_ptr<DSTimerSource> timers)
    : api_(std::move(api)), timers_(std::move(timers)) {}

// Only the periodic timer is killed; one-shot done timers hold weak references and find the layer
// gone.
DSPlaybackLayer::~DSPlaybackLayer() {
    if (fillTimer_) timers_->Kill(fillTimer_);
}

// One sixteenth of a second of data, rounded down to a multiple of 4. At 44100 Hz 16-bit stereo:
// 176400 / 16 = 11025, rounded to 11024.
uint32_t DSPlaybackLayer::BlockSizeFor(const WAVEFORMATEX& format) {
    return (format.nAvgBytesPerSec / 16) & ~3u;
}

// The pointer is valid only while lock_ is held and the handle stays in streams_.
DSPlaybackLayer::Stream* DSPlaybackLayer::find(WaveHandle handle) {
    auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second.get();
}

// Enumerates afresh; a missing API or a failed enumeration gives an empty list. The result
// replaces lastList_, which GetCaps and PrimaryFormat index by id. Returns whether any device was
// found.
bool DSPlaybackLayer::listDevices(std::vector<DSDeviceInfo>& devices) {
    devices.clear();
    if (!api_ || api_->Enumerate(devices) != DS_OK) devices.clear();
    lastList_ = devices;
    return !devices.empty();
}

// Wave-in reports no devices. Each call enumerates again and so refreshes the ids used by GetCaps
// and PrimaryFormat.
int DSPlaybackLayer::DeviceCount(WaveDirection direction) {
    if (direction != WaveDirection::Out) return 0;
    std::lock_guard guard(lock_);
    std::vector<DSDeviceInfo> devices;
    listDevices(devices);
    return static_cast<int>(devices.size());
}

// Uses the last enumeration, enumerating only if it is empty; MapperId means device 0. Every
// standard format is reported, whatever the device.
MMRESULT DSPlaybackLayer::GetCaps(WaveDirection direction, TMMDeviceId id, WaveDeviceCaps& caps) {
    if (direction != WaveDirection::Out) return MMSYSERR_NOTSUPPORTED;
    std::lock_guard guard(lock_);
    if (lastList_.empty()) {
        std::vector<DSDeviceInfo> devices;
        listDevices(devices);
    }
    if (id == MapperId) id = 0;
    if (id < 0 || id >= static_cast<int>(lastList_.size())) return MMSYSERR_BADDEVICEID;
    caps = {};
    caps.productName = lastList_[id].description;
    caps.formats = WAVE_FORMAT_ALL_STANDARD;
    return MMSYSERR_NOERROR;
}

// Runs the whole open path with WAVE_FORMAT_QUERY, which builds and drops a secondary buffer
// without touching the primary.
MMRESULT DSPlaybackLayer::QueryFormat(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format) {
    WaveHandle ignored = NoWaveHandle;
    return Open(direction, id, format, nullptr, nullptr, WAVE_FORMAT_QUERY, ignored);
}

MMRESULT DSPlaybackLayer::openStream(TMMDeviceId id, const WAVEFORMATEX* format, uint32_t flags,
                                     bool queryOnly, std::unique_ptr<Stream>& stream) {
    std::vector<DSDeviceInfo> devices;
    if (!listDevices(devices)) return MMSYSERR_NODRIVER;
    if (id == MapperId) id = 0;
    if (id < 0 || id >= static_cast<int>(devices.size())) return MMSYSERR_BADDEVICEID;
    const DSDeviceInfo& info = devices[id];

    // A new key gets an empty entry from []; both an empty and an expired entry lock to null,
    // meaning no open stream holds this device.
    std::shared_ptr<DeviceObject> device = devices_[info.id].lock();
    const bool shared = device != nullptr;
    if (!shared) {
        device = std::make_shared<DeviceObject>();
        device->key = info.id;
        // A new device object is registered only after its primary is ready, so a failure here or
        // below simply drops it.
        if (api_->Create(info, device->object) != DS_OK || !device->object) return DSLAYER_OPENFAILED;
        DSCaps caps;
        if (device->object->GetCaps(caps) == DS_OK) device->emulated = caps.emulated;
    }

    stream = std::make_unique<Stream>();
    stream->format = *format;
    stream->format.cbSize = 0;
    // The minimum of 4 covers tiny rates. For example, 50 bytes per second gives 50 / 16 = 3,
    // which rounds down to 0, so the block becomes 4.
    stream->block = std::max<uint32_t>(BlockSizeFor(*format), 4);
    stream->emulated = device->emulated;
    stream->ringSize = stream->block * (device->emulated ? 8 : 4);
    stream->silence = format->wBitsPerSample == 8 ? 128 : 0;

    DSBufferDesc desc;
    // The caller's flags contribute only the volume, pan and frequency control bits.
    desc.flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_STICKYFOCUS |
                 (flags & (DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY));
    desc.bytes = stream->ringSize;
    desc.blockBytes = stream->block;
    desc.format = stream->format;
    // A second attempt drops the focus flags. If both attempts fail, a PCM format reports an open
    // failure and any other tag a bad format.
    if (device->object->CreateSoundBuffer(desc, stream->ring) != DS_OK || !stream->ring) {
        desc.flags &= ~(DSBCAPS_GLOBALFOCUS | DSBCAPS_STICKYFOCUS);
        if (device->object->CreateSoundBuffer(desc, stream->ring) != DS_OK || !stream->ring) {
            stream.reset();
            return format->wFormatTag == WAVE_FORMAT_PCM ? DSLAYER_OPENFAILED : WAVERR_BADFORMAT;
        }
    }
    if (queryOnly) {
        stream.reset();
        return MMSYSERR_NOERROR;
    }

    // The primary buffer is set up only for a real open: a query leaves the device as it was.
    if (shared) {
        // On a device already in use, the primary is raised to the larger of its format and the
        // new one, so it never drops below what earlier streams need.
        WAVEFORMATEX current{};
        if (device->primary->GetFormat(current) != DS_OK ||
            device->primary->SetFormat(raisedFormat(current, stream->format)) != DS_OK) {
            stream.reset();
            return DSLAYER_PRIMARYFAILED;
        }
    } else {
        DSBufferDesc primaryDesc;
        primaryDesc.flags = DSBCAPS_PRIMARYBUFFER;
        if (device->object->CreateSoundBuffer(primaryDesc, device->primary) != DS_OK || !device->primary ||
            device->primary->SetFormat(stream->format) != DS_OK) {
            stream.reset();
            return DSLAYER_PRIMARYFAILED;
        }
        // The primary is started once, when its device object is created.
        device->primary->Play(true);
        devices_[info.id] = device;
    }
    stream->device = device;
    return MMSYSERR_NOERROR;
}

MMRESULT DSPlaybackLayer::Open(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format,
                               WaveCallback callback, void* instance, uint32_t flags, WaveHandle& handle) {
    if (direction != WaveDirection::Out) return MMSYSERR_NOTSUPPORTED;
    if (!api_) return MMSYSERR_NODRIVER;
    // The divisor checks in BlockSizeFor and byteRate rest on a nonzero nBlockAlign and
    // nAvgBytesPerSec.
    if (!format || format->nBlockAlign == 0 || format->nAvgBytesPerSec == 0) return WAVERR_BADFORMAT;
    std::lock_guard guard(lock_);
    std::unique_ptr<Stream> stream;
    const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
    const MMRESULT result = openStream(id, format, flags, query, stream);
    if (result != MMSYSERR_NOERROR || query) return result;

    stream->handle = nextHandle.fetch_add(1);
    stream->callback = callback;
    stream->instance = instance;
    // The ring starts muted and silent, before anything is queued.
    stream->ring->SetVolume(DSBVOLUME_MIN);
    fillSilence(*stream);
    handle = stream->handle;
    // The Stream is heap-owned, so this reference stays valid after the unique_ptr moves into the
    // map.
    Stream& s = *stream;
    streams_[handle] = std::move(stream);
    // The Open callback runs with lock_ held.
    if (s.callback) s.callback(handle, WaveMessage::Open, s.instance, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT DSPlaybackLayer::Prepare(WaveHandle handle, WAVEHDR* buffer) {
    std::lock_guard guard(lock_);
    if (!find(handle)) return MMSYSERR_INVALHANDLE;
    return PrepareBuffer(buffer);
}

// A buffer still waiting for its done timer is marked finished without a Done callback, and its
// timer is cancelled.
MMRESULT DSPlaybackLayer::Unprepare(WaveHandle handle, WAVEHDR* buffer) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    // A buffer whose done timer is still pending is given up: it will not be announced.
    for (auto it = stream->pendingDone.begin(); it != stream->pendingDone.end(); ++it) {
        if ((*it)->buffer != buffer) continue;
        (*it)->cancelled = true;
        stream->pendingDone.erase(it);
        FinishQueuedBuffer(buffer);
        break;
    }
    return UnprepareBuffer(buffer);
}

// BeginQueuedBuffer checks and marks the buffer before it joins the queue.
MMRESULT DSPlaybackLayer::Queue(WaveHandle handle, WAVEHDR* buffer) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    const MMRESULT result = BeginQueuedBuffer(buffer, WaveDirection::Out);
    if (result != MMSYSERR_NOERROR) return result;
    stream->queue.push_back(buffer);
    // `playing` is cleared only by resetLocked, so this branch runs for the first Queue after Open
    // or Reset, when the byte counters are all zero.
    if (!stream->playing && !stream->paused) {
        // Muted until the first tick, so the start of the ring never clicks.
        stream->volumePending = true;
        stream->ring->SetVolume(DSBVOLUME_MIN);
        stream->ring->SetCurrentPosition(0);
        stream->writePos = 0;
        stream->lastPlay = stream->lastWrite = 0;
        startPlaying(*stream);
    }
    return MMSYSERR_NOERROR;
}

// fill runs before Play so the ring already holds data at the cursor when it starts.
void DSPlaybackLayer::startPlaying(Stream& stream) {
    ensureFillTimer();
    stream.playing = true;
    fill(stream);
    stream.ring->Play(true);
}

// `playing` stays set, so tick skips the stream by `paused`; the cursor and counters stay where
// they are.
MMRESULT DSPlaybackLayer::Pause(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    stream->paused = true;
    stream->ring->Stop();
    stream->ring->SetVolume(DSBVOLUME_MIN);
    return MMSYSERR_NOERROR;
}

// Does nothing unless paused. The stored volume is restored at once rather than on the next tick.
MMRESULT DSPlaybackLayer::Restart(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!stream->paused) return MMSYSERR_NOERROR;
    stream->paused = false;
    stream->volumePending = false;
    stream->ring->SetVolume(stream->volume);
    // Playing resumes where the cursor stopped: what was written before the pause is still due,
    // and its done timers count on being heard.
    if (!stream->playing && stream->queue.empty()) return MMSYSERR_NOERROR;
    startPlaying(*stream);
    return MMSYSERR_NOERROR;
}

// The ring may come back as two regions, and both are filled.
void DSPlaybackLayer::fillSilence(Stream& stream) {
    DSLockedRegion region;
    if (stream.ring->Lock(0, stream.ringSize, region) != DS_OK) return;
    if (region.first) std::memset(region.first, stream.silence, region.firstBytes);
    if (region.second) std::memset(region.second, stream.silence, region.secondBytes);
    stream.ring->Unlock(region);
}

// The ring is muted, stopped and rewound before the counters are zeroed. Buffers with armed done
// timers are cancelled so those timers do nothing. Done callbacks run only after the stream is
// fully reset, so a callback sees an empty, stopped stream.
void DSPlaybackLayer::resetLocked(Stream& stream) {
    stream.playing = false;
    stream.ring->SetVolume(DSBVOLUME_MIN);
    stream.ring->Stop();
    stream.ring->SetCurrentPosition(0);
    // Everything still owed comes back now, in queue order: copied buffers first.
    std::vector<WAVEHDR*> returned;
    for (auto& entry : stream.pendingDone) {
        entry->cancelled = true;
        returned.push_back(entry->buffer);
    }
    stream.pendingDone.clear();
    returned.insert(returned.end(), stream.queue.begin(), stream.queue.end());
    stream.queue.clear();
    stream.firstUsed = 0;
    stream.writePos = 0;
    stream.written = stream.played = stream.consumed = 0;
    stream.lastPlay = stream.lastWrite = 0;
    fillSilence(stream);
    for (WAVEHDR* buffer : returned)
        finishBuffer(stream, buffer);
}

MMRESULT DSPlaybackLayer::Reset(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    resetLocked(*stream);
    return MMSYSERR_NOERROR;
}

// The stream leaves streams_ first, so ticks and done timers no longer find it. Its buffers come
// back through Done before the Close callback runs. The Stream itself is freed on return, after
// the lock is released.
MMRESULT DSPlaybackLayer::Close(WaveHandle handle) {
    std::unique_ptr<Stream> stream;
    {
        std::lock_guard guard(lock_);
        auto it = streams_.find(handle);
        if (it == streams_.end()) return MMSYSERR_INVALHANDLE;
        stream = std::move(it->second);
        streams_.erase(it);
        resetLocked(*stream);
        stream->ring->SetVolume(DSBVOLUME_MIN);
        stream->ring->SetCurrentPosition(0);
        stream->ring->Stop();
        stream->ring.reset();
        if (stream->callback) stream->callback(handle, WaveMessage::Close, stream->instance, nullptr);
        // Called while this stream still holds its reference, so a use count of 1 means it is the
        // last user.
        releaseDevice(stream->device);
        stream->device.reset();
    }
    return MMSYSERR_NOERROR;
}

// devices_ holds only weak references, so use_count counts just the streams' strong ones.
void DSPlaybackLayer::releaseDevice(const std::shared_ptr<DeviceObject>& device) {
    // The device object and its primary buffer go with the last stream that uses them.
    if (device && device.use_count() == 1) devices_.erase(device->key);
}

// Only sample units are supported. The cursor is read only while the stream actually plays;
// `played` is converted to samples and cut to 32 bits.
MMRESULT DSPlaybackLayer::GetPosition(WaveHandle handle, WavePosition& position) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (position.unit != WaveTimeUnit::Samples) return MMSYSERR_NOTSUPPORTED;
    if (stream->playing && !stream->paused) updateCursor(*stream);
    position.value = static_cast<uint32_t>(BytesToSamples64(&stream->format, stream->played));
    return MMSYSERR_NOERROR;
}

// Layer-specific codes come first, then the shared standard texts; any other code gives
// MMSYSERR_BADERRNUM.
MMRESULT DSPlaybackLayer::ErrorText(MMRESULT code, std::string& text) {
    switch (code) {
    case DSLAYER_OPENFAILED:
        text = "Unable to open device";
        return MMSYSERR_NOERROR;
    case DSLAYER_PRIMARYFAILED:
        text = "Unable to create primary buffer";
        return MMSYSERR_NOERROR;
    case DSLAYER_VOLUMEFAILED:
        text = "Unable to set volume";
        return MMSYSERR_NOERROR;
    case DSLAYER_PANFAILED:
        text = "Unable to set pan";
        return MMSYSERR_NOERROR;
    case DSLAYER_RATEFAILED:
        text = "Unable to set playbackrate";
        return MMSYSERR_NOERROR;
    default:
        break;
    }
    if (const char* standard = StandardWaveErrorText(code)) {
        text = standard;
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_BADERRNUM;
}

// The clamped value is kept even if the ring call fails, so later unmutes use it.
MMRESULT DSPlaybackLayer::SetVolume(WaveHandle handle, int32_t volume) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    volume = std::clamp(volume, DSBVOLUME_MIN, DSBVOLUME_MAX);
    stream->volume = volume;
    return stream->ring->SetVolume(volume) == DS_OK ? MMSYSERR_NOERROR : DSLAYER_VOLUMEFAILED;
}

MMRESULT DSPlaybackLayer::SetPan(WaveHandle handle, int32_t pan) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    pan = std::clamp(pan, DSBPAN_LEFT, DSBPAN_RIGHT);
    return stream->ring->SetPan(pan) == DS_OK ? MMSYSERR_NOERROR : DSLAYER_PANFAILED;
}

// 0 selects the format's own rate; any other value is clamped. `frequency` changes only on
// success, and byteRate then uses it for done delays.
MMRESULT DSPlaybackLayer::SetFrequency(WaveHandle handle, uint32_t hz) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (hz != 0) hz = std::clamp(hz, DSBFREQUENCY_MIN, DSBFREQUENCY_MAX);
    // The cursor so far counts at the old rate.
    if (stream->playing && !stream->paused) updateCursor(*stream);
    if (stream->ring->SetFrequency(hz == 0 ? stream->format.nSamplesPerSec : hz) != DS_OK)
        return DSLAYER_RATEFAILED;
    stream->frequency = hz;
    return MMSYSERR_NOERROR;
}

// 0 for an unknown handle.
uint32_t DSPlaybackLayer::BlockSize(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    return stream ? stream->block : 0;
}

// 0 for an unknown handle.
uint32_t DSPlaybackLayer::RingSize(WaveHandle handle) {
    std::lock_guard guard(lock_);
    Stream* stream = find(handle);
    return stream ? stream->ringSize : 0;
}

// Ids refer to the last enumeration. Returns false when no open stream holds that device, because
// it then has no primary.
bool DSPlaybackLayer::PrimaryFormat(TMMDeviceId id, WAVEFORMATEX& format) {
    std::lock_guard guard(lock_);
    if (id == MapperId) id = 0;
    if (id < 0 || id >= static_cast<int>(lastList_.size())) return false;
    auto it = devices_.find(lastList_[id].id);
    if (it == devices_.end()) return false;
    auto device = it->second.lock();
    return device && device->primary && device->primary->GetFormat(format) == DS_OK;
}

int DSPlaybackLayer::OpenCount() {
    std::lock_guard guard(lock_);
    return static_cast<int>(streams_.size());
}

// Runs one fill pass at once, just as the periodic timer does.
void DSPlaybackLayer::FillNow() {
    tick();
}

// Bytes per second at the current playback rate, at least 1 so the delay divisions never divide by
// zero. For example, 44100 Hz × 4 gives 176400; at frequency 22050 it gives 88200, doubling every
// done delay.
int64_t DSPlaybackLayer::byteRate(const Stream& stream) const {
    const int64_t rate = stream.frequency ? stream.frequency : stream.format.nSamplesPerSec;
    return std::max<int64_t>(1, rate * stream.format.nBlockAlign);
}

// One periodic timer serves every stream. It is created on demand and killed by tick when nothing
// plays.
void DSPlaybackLayer::ensureFillTimer() {
    if (fillTimer_) return;
    std::weak_ptr<DSPlaybackLayer> self = weak_from_this();
    fillTimer_ = timers_->StartPeriodic(FillPeriod, [self] {
        if (auto layer = self.lock()) layer->tick();
    });
}

// `ticking_` makes a nested tick return at once. A stream that started muted gets its volume back
// here, on its first tick.
void DSPlaybackLayer::tick() {
    std::lock_guard guard(lock_);
    if (ticking_) return;
    ticking_ = true;
    bool anyPlaying = false;
    for (auto& [handle, stream] : streams_) {
        if (!stream->playing || stream->paused) continue;
        anyPlaying = true;
        if (stream->volumePending) {
            stream->volumePending = false;
            stream->ring->SetVolume(stream->volume);
        }
        fill(*stream);
    }
    // The timer runs only while some device plays; a killed timer's callback may still be the
    // caller here, which the timer source allows.
    if (!anyPlaying && fillTimer_) {
        timers_->Kill(fillTimer_);
        fillTimer_ = 0;
    }
    ticking_ = false;
}

// Positions are taken modulo the ring; if the query fails, the counters are left as they were.
void DSPlaybackLayer::updateCursor(Stream& stream) {
    uint32_t play = 0, write = 0;
    if (stream.ring->GetCurrentPosition(play, write) != DS_OK) return;
    stream.played += cursorAdvance(play % stream.ringSize, stream.lastPlay, stream.ringSize);
    stream.consumed += cursorAdvance(write % stream.ringSize, stream.lastWrite, stream.ringSize);
}

// After a stall, writePos need not be a multiple of the block size, so a block may wrap and arrive
// as two regions.
void DSPlaybackLayer::fill(Stream& stream) {
    updateCursor(stream);
    if (stream.consumed > stream.written) {
        // The back end ran past everything written (a stall): continue at its write cursor, or
        // new data would only be heard a whole ring later.
        const int64_t behind = stream.consumed - stream.written;
        stream.writePos = static_cast<uint32_t>((stream.writePos + behind) % stream.ringSize);
        stream.written = stream.consumed;
    }
    // With ring 4000, written 5000 and consumed 2500, 2500 bytes still wait to be taken, so 1500
    // are free; with 1000-byte blocks that is one block, capped at MaxBlocksPerTick.
    const int64_t free = stream.ringSize - (stream.written - stream.consumed);
    const int64_t blocks = std::min<int64_t>(free / stream.block, MaxBlocksPerTick);
    for (int64_t i = 0; i < blocks; ++i) {
        DSLockedRegion region;
        // A failed lock ends the pass; the counters cover only the blocks already written.
        if (stream.ring->Lock(stream.writePos, stream.block, region) != DS_OK) return;
        const int64_t start = stream.written;
        stream.writePos = (stream.writePos + stream.block) % stream.ringSize;
        stream.written += stream.block;
        copyInto(stream, region.first, region.firstBytes, start);
        if (region.second) copyInto(stream, region.second, region.secondBytes, start + region.firstBytes);
        stream.ring->Unlock(region);
    }
}

// Copies from the front buffer, starting firstUsed bytes in. A buffer that ends in this region
// gets an end position in written-byte terms: a region starting at 8000 with 300 bytes left gives
// 8300. A zero-length buffer is passed on at once. Whatever the queue cannot fill becomes silence.
void DSPlaybackLayer::copyInto(Stream& stream, uint8_t* region, uint32_t bytes, int64_t regionStart) {
    uint32_t done = 0;
    while (done < bytes && !stream.queue.empty()) {
        WAVEHDR* buffer = stream.queue.front();
        const uint32_t left = buffer->dwBufferLength - std::min(stream.firstUsed, buffer->dwBufferLength);
        const uint32_t n = std::min(left, bytes - done);
        if (n) std::memcpy(region + done, buffer->lpData + stream.firstUsed, n);
        done += n;
        stream.firstUsed += n;
        if (stream.firstUsed >= buffer->dwBufferLength) {
            stream.queue.pop_front();
            stream.firstUsed = 0;
            bufferUsedUp(stream, buffer, regionStart + done);
        }
    }
    if (done < bytes) std::memset(region + done, stream.silence, bytes - done);
}

// The delay converts the distance from the play cursor into milliseconds. With end 20000, played
// 11180 and 176400 bytes per second, it is 8820 × 1000 / 176400 = 50 ms. A delay of zero or less
// goes straight to doneTimerFired, which checks the cursor itself.
void DSPlaybackLayer::bufferUsedUp(Stream& stream, WAVEHDR* buffer, int64_t endPosition) {
    auto entry = std::make_shared<DoneEntry>(DoneEntry{stream.handle, buffer, endPosition});
    stream.pendingDone.push_back(entry);
    int64_t delay = (endPosition - stream.played) * 1000 / byteRate(stream);
    if (stream.emulated) delay += EmulatedExtraMs;
    if (delay > 0)
        armDone(entry, delay);
    else
        doneTimerFired(entry);
}

// The timer holds the entry strongly and the layer weakly.
void DSPlaybackLayer::armDone(const std::shared_ptr<DoneEntry>& entry, int64_t delayMs) {
    std::weak_ptr<DSPlaybackLayer> self = weak_from_this();
    timers_->StartOneShot(std::chrono::milliseconds(delayMs), [self, entry] {
        if (auto layer = self.lock()) layer->doneTimerFired(entry);
    });
}

// Does nothing if the entry was cancelled or its stream has closed.
void DSPlaybackLayer::doneTimerFired(const std::shared_ptr<DoneEntry>& entry) {
    std::lock_guard guard(lock_);
    if (entry->cancelled) return;
    Stream* stream = find(entry->handle);
    if (!stream) return;
    if (stream->playing && !stream->paused) updateCursor(*stream);
    if (stream->played < entry->endPosition) {
        // Not heard yet (start-up, a pause, a stall): wait for the rest.
        const int64_t remaining = (entry->endPosition - stream->played) * 1000 / byteRate(*stream);
        // A paused cursor does not move, so it is checked again only after a full fill period.
        // Otherwise the wait is at least 2 ms: 300 bytes at 176400 bytes per second compute to 1
        // ms and are raised to 2.
        const int64_t floor = stream->paused ? FillPeriod.count() : 2;
        armDone(entry, std::max(remaining, floor));
        return;
    }
    // Earlier buffers end earlier, so they are heard too; this keeps the queue order.
    while (!stream->pendingDone.empty()) {
        auto first = stream->pendingDone.front();
        stream->pendingDone.pop_front();
        first->cancelled = true;
        finishBuffer(*stream, first->buffer);
        if (first == entry) break;
    }
}

// Marks the buffer done, then sends the Done callback, with lock_ held.
void DSPlaybackLayer::finishBuffer(Stream& stream, WAVEHDR* buffer) {
    FinishQueuedBuffer(buffer);
    if (stream.callback) stream.callback(stream.handle, WaveMessage::Done, stream.instance, buffer);
}
