/*
 * Serves the wave interface through ALSA: device queries read AlsaDeviceList per direction and
 * cache the listing, and each opened handle maps to a playback or capture stream that does the
 * work. lock_ guards the two cached listings and the handle map; stream calls copy out a
 * shared_ptr under it and call the stream without holding it, so a long command or a callback
 * re-entering the service does not wait on lock_. Handles come from one process-wide counter
 * starting at 1. DeviceCount rereads the listing; other lookups use the cache, reading it once
 * when a direction was never listed.
 */
#include "devices/alsa/AlsaWaveService.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "devices/WaveBufferState.h"
#include "devices/alsa/AlsaCaptureStream.h"
#include "devices/alsa/AlsaPcm.h"
#include "devices/alsa/AlsaPlaybackStream.h"

namespace {

// Shared by every service instance; each Open takes the next value, also when the open then fails.
std::atomic<WaveHandle> nextHandle{1};

// Index of the direction in lists_ and listed_.
int slot(WaveDirection direction) {
    return direction == WaveDirection::In ? 0 : 1;
}

uint32_t driverVersion() {
    // The library's version, major.minor as the capability record carries it.
    unsigned major = 0, minor = 0;
    // Example: a version string starting "3.7" gives 0x0307; anything after the minor number is
    // dropped, and an unparsable string leaves zero.
    std::sscanf(snd_asoundlib_version(), "%u.%u", &major, &minor);
    return (major & 0xff) << 8 | (minor & 0xff);
}

// Tries the twelve combinations of three rates, one or two channels and 8 or 16 bits on a single
// test open, setting the matching standard-format bit for each accepted one.
uint32_t standardFormats(const std::string& pcmName, WaveDirection direction) {
    snd_pcm_t* pcm = nullptr;
    // A device busy right now is reported as taking everything; the open itself will tell.
    if (OpenAlsaPcm(pcmName, direction, &pcm) != MMSYSERR_NOERROR) return WAVE_FORMAT_ALL_STANDARD;
    uint32_t formats = 0;
    for (uint32_t rate : {11025u, 22050u, 44100u})
        for (int channels : {1, 2})
            for (int bits : {8, 16}) {
                const WAVEFORMATEX format = PcmBuildFormat(bits, channels, rate);
                if (AlsaPcmAcceptsFormat(pcm, &format)) formats |= StandardFormatBit(rate, channels, bits);
            }
    snd_pcm_close(pcm);
    return formats;
}

// ALSA prints its own diagnostics (an unknown PCM, a busy card) to stderr; the result codes
// already carry them to the user. TONALIS_ALSA_DEBUG keeps them for debugging.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The handler is process-wide, so call_once installs it at most once however many services are
// made.
void quietAlsaDiagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("TONALIS_ALSA_DEBUG")) return;
        snd_lib_error_set_handler(silentAlsaError);
    });
}

} // namespace

#if defined(__SANITIZE_THREAD__)
// libpulse (inside ALSA's pulse plug-in) hands packet memory between its own threads through
// lock-free pools ThreadSanitizer cannot see into; its reports there concern libpulse's memory,
// never ours. Every program that can load the plug-in links this file, so it is said once here.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\n";
}
#endif

AlsaWaveService::AlsaWaveService() {
    quietAlsaDiagnostics();
}

AlsaWaveService::~AlsaWaveService() = default;

// Read outside the lock because it takes tens of milliseconds; every call rereads, so device ids
// follow the latest count.
int AlsaWaveService::DeviceCount(WaveDirection direction) {
    auto listing = AlsaDeviceList::Read(direction);
    std::lock_guard guard(lock_);
    lists_[slot(direction)] = std::move(listing);
    listed_[slot(direction)] = true;
    return static_cast<int>(lists_[slot(direction)].devices.size());
}

// A direction listed before is served from the cache, even if the devices changed since.
bool AlsaWaveService::device(WaveDirection direction, TMMDeviceId id, AlsaDevice& found) {
    bool listed;
    {
        std::lock_guard guard(lock_);
        listed = listed_[slot(direction)];
    }
    if (!listed) DeviceCount(direction);
    std::lock_guard guard(lock_);
    const auto& list = lists_[slot(direction)].devices;
    // With no devices the mapper is refused too, though the listing still carries one.
    if (list.empty()) return false;
    if (id == MapperId) {
        found = lists_[slot(direction)].mapper;
        return true;
    }
    if (id < 0 || id >= static_cast<TMMDeviceId>(list.size())) return false;
    found = list[static_cast<size_t>(id)];
    return true;
}

MMRESULT AlsaWaveService::presentDevice(WaveDirection direction, TMMDeviceId id, AlsaDevice& found) {
    // StillThere rejects a server device the server no longer has, so a stale cached id yields a
    // bad device id instead of an open.
    if (!device(direction, id, found) || !AlsaDeviceList::StillThere(found)) return MMSYSERR_BADDEVICEID;
    return MMSYSERR_NOERROR;
}

// An unknown id gives an empty string.
std::string AlsaWaveService::PcmName(WaveDirection direction, TMMDeviceId id) {
    AlsaDevice found;
    return device(direction, id, found) ? found.pcm : std::string();
}

// No StillThere check here, and the formats come from a fresh test open on every call.
MMRESULT AlsaWaveService::GetCaps(WaveDirection direction, TMMDeviceId id, WaveDeviceCaps& caps) {
    AlsaDevice found;
    if (!device(direction, id, found)) return MMSYSERR_BADDEVICEID;
    caps.productName = found.description;
    caps.kind = AlsaDeviceKindName(found.kind);
    caps.address = found.pcm;
    caps.driverVersion = driverVersion();
    caps.formats = standardFormats(found.pcm, direction);
    return MMSYSERR_NOERROR;
}

// The sample format is checked before opening, so an unsupported encoding never opens the device;
// the test open is closed again at once.
MMRESULT AlsaWaveService::QueryFormat(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format) {
    AlsaDevice found;
    if (MMRESULT result = presentDevice(direction, id, found); result != MMSYSERR_NOERROR) return result;
    snd_pcm_format_t sampleFormat;
    if (!AlsaSampleFormat(format, sampleFormat)) return WAVERR_BADFORMAT;
    snd_pcm_t* pcm = nullptr;
    if (MMRESULT result = OpenAlsaPcm(found.pcm, direction, &pcm); result != MMSYSERR_NOERROR) return result;
    const bool accepted = AlsaPcmAcceptsFormat(pcm, format);
    snd_pcm_close(pcm);
    return accepted ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT AlsaWaveService::Open(WaveDirection direction, TMMDeviceId id, const WAVEFORMATEX* format,
                               WaveCallback callback, void* instance, uint32_t, WaveHandle& handle) {
    // Every device already goes through ALSA's plug layer, so the mapped flag changes nothing.
    handle = NoWaveHandle;
    AlsaDevice found;
    if (MMRESULT result = presentDevice(direction, id, found); result != MMSYSERR_NOERROR) return result;
    snd_pcm_format_t sampleFormat;
    if (!AlsaSampleFormat(format, sampleFormat)) return WAVERR_BADFORMAT;

    // The handle is taken before the open so the stream, and its callbacks, know it from the
    // start.
    const WaveHandle opened = nextHandle.fetch_add(1);
    std::shared_ptr<AlsaStream> stream;
    if (direction == WaveDirection::Out)
        stream =
            std::make_shared<AlsaPlaybackStream>(opened, direction, found.pcm, *format, callback, instance);
    else
        stream =
            std::make_shared<AlsaCaptureStream>(opened, direction, found.pcm, *format, callback, instance);
    // Only server devices carry a serverName; a monitor is watched as a source, since only
    // ServerSink counts as a sink.
    if (!found.serverName.empty())
        stream->WatchServerDevice(found.kind == AlsaDeviceKind::ServerSink, found.serverName);
    {
        // Listed before the Open notification, so a callback may already use the handle.
        std::lock_guard guard(lock_);
        streams_[opened] = stream;
    }
    // On failure the stream's thread has already been joined, and the entry is removed so the
    // handle is never returned.
    const MMRESULT result = stream->Open();
    if (result != MMSYSERR_NOERROR) {
        std::lock_guard guard(lock_);
        streams_.erase(opened);
        return result;
    }
    handle = opened;
    return MMSYSERR_NOERROR;
}

// The shared_ptr copy keeps the stream alive through a call even if Close erases it meanwhile.
std::shared_ptr<AlsaStream> AlsaWaveService::stream(WaveHandle handle) {
    std::lock_guard guard(lock_);
    auto found = streams_.find(handle);
    return found == streams_.end() ? nullptr : found->second;
}

// Only the handle's existence is checked; the buffer work is the same for every stream.
MMRESULT AlsaWaveService::Prepare(WaveHandle handle, WAVEHDR* buffer) {
    if (!stream(handle)) return MMSYSERR_INVALHANDLE;
    return PrepareBuffer(buffer);
}

MMRESULT AlsaWaveService::Unprepare(WaveHandle handle, WAVEHDR* buffer) {
    if (!stream(handle)) return MMSYSERR_INVALHANDLE;
    return UnprepareBuffer(buffer);
}

MMRESULT AlsaWaveService::Queue(WaveHandle handle, WAVEHDR* buffer) {
    auto s = stream(handle);
    return s ? s->Queue(buffer) : MMSYSERR_INVALHANDLE;
}

MMRESULT AlsaWaveService::Start(WaveHandle handle) {
    auto s = stream(handle);
    return s ? s->Start() : MMSYSERR_INVALHANDLE;
}

MMRESULT AlsaWaveService::Stop(WaveHandle handle) {
    auto s = stream(handle);
    return s ? s->Stop() : MMSYSERR_INVALHANDLE;
}

MMRESULT AlsaWaveService::Pause(WaveHandle handle) {
    auto s = stream(handle);
    return s ? s->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT AlsaWaveService::Restart(WaveHandle handle) {
    auto s = stream(handle);
    return s ? s->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT AlsaWaveService::Reset(WaveHandle handle) {
    auto s = stream(handle);
    return s ? s->Reset() : MMSYSERR_INVALHANDLE;
}

// The entry is removed only on success; WAVERR_STILLPLAYING leaves the stream open and listed.
MMRESULT AlsaWaveService::Close(WaveHandle handle) {
    auto s = stream(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    const MMRESULT result = s->Close();
    if (result == MMSYSERR_NOERROR) {
        std::lock_guard guard(lock_);
        streams_.erase(handle);
    }
    return result;
}

MMRESULT AlsaWaveService::GetPosition(WaveHandle handle, WavePosition& position) {
    auto s = stream(handle);
    return s ? s->GetPosition(position) : MMSYSERR_INVALHANDLE;
}

// count is set to zero first, so an invalid handle also leaves it zero.
MMRESULT AlsaWaveService::GetXruns(WaveHandle handle, uint64_t& count) {
    count = 0;
    auto s = stream(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    count = s->Xruns();
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaWaveService::GetWakeups(WaveHandle handle, uint64_t& count) {
    count = 0;
    auto s = stream(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    count = s->Wakeups();
    return MMSYSERR_NOERROR;
}

// Standard codes are answered first; driver codes sit above WaveDriverErrorBase and carry the
// negated error, so base + 16 gives the text of snd_strerror(-16). The base itself and anything a
// million or more above it are refused.
MMRESULT AlsaWaveService::ErrorText(MMRESULT code, std::string& text) {
    if (const char* standard = StandardWaveErrorText(code)) {
        text = standard;
        return MMSYSERR_NOERROR;
    }
    // errno values and ALSA's own error numbers (from 500000) are all far below a million.
    if (code > WaveDriverErrorBase && code - WaveDriverErrorBase < 1000000) {
        text = snd_strerror(-static_cast<int>(code - WaveDriverErrorBase));
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_BADERRNUM;
}
