/*
 * Turns standard wave codes into texts and standard formats into capability bits, and keeps the
 * process-wide default WaveService. DefaultWaveService picks a back end lazily, under a mutex: the
 * first factory in the WaveBackends table that returns a service wins and is cached, so later
 * calls hand out the same pointer. SetDefaultWaveService replaces that cached pointer, and a null
 * one makes the next DefaultWaveService call walk the table again.
 */
#include "devices/WaveService.h"

#include <mutex>

#include "devices/WaveBackends.h"

const char* StandardWaveErrorText(MMRESULT code) {
    switch (code) {
    case MMSYSERR_NOERROR:
        return "No error";
    case MMSYSERR_ERROR:
        return "Unspecified error";
    case MMSYSERR_BADDEVICEID:
        return "The device identifier is out of range";
    case MMSYSERR_NOTENABLED:
        return "The driver could not be enabled";
    case MMSYSERR_ALLOCATED:
        return "The device is already in use";
    case MMSYSERR_INVALHANDLE:
        return "Invalid device handle";
    case MMSYSERR_NODRIVER:
        return "No device driver is present";
    case MMSYSERR_NOMEM:
        return "Not enough memory";
    case MMSYSERR_NOTSUPPORTED:
        return "The device does not support this operation";
    case MMSYSERR_BADERRNUM:
        return "Unknown error number";
    case MMSYSERR_INVALFLAG:
        return "Invalid flag";
    case MMSYSERR_INVALPARAM:
        return "Invalid parameter";
    case MMSYSERR_HANDLEBUSY:
        return "The device handle is busy on another thread";
    case WAVERR_BADFORMAT:
        return "The device cannot use this wave format";
    case WAVERR_STILLPLAYING:
        return "Buffers are still queued at the device";
    case WAVERR_UNPREPARED:
        return "The buffer is not prepared";
    case WAVERR_SYNC:
        return "The device is synchronous";
    default:
        // Any code not listed, including everything from WaveDriverErrorBase up, gets null; only
        // the back end's own ErrorText can name those.
        return nullptr;
    }
}

uint32_t StandardFormatBit(uint32_t rateClass, int channels, int bits) {
    int rateIndex;
    switch (rateClass) {
    case 11025:
        rateIndex = 0;
        break;
    case 22050:
        rateIndex = 1;
        break;
    case 44100:
        rateIndex = 2;
        break;
    default:
        return 0;
    }
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return 0;
    // Bits run rate-major, then depth, then channels. For example, 22050 Hz, stereo, 16 bits gives
    // 1*4 + 2 + 1 = 7, so 1u << 7 = 0x80, which is WAVE_FORMAT_2S16.
    const int index = rateIndex * 4 + (bits == 16 ? 2 : 0) + (channels == 2 ? 1 : 0);
    return 1u << index;
}

std::string WaveErrorMessage(WaveService& service, MMRESULT code) {
    std::string text;
    // A failing ErrorText and an empty text both fall back to the fixed unknown-error text, so a
    // caller never shows an empty message.
    if (service.ErrorText(code, text) != MMSYSERR_NOERROR || text.empty()) return WaveUnknownErrorText;
    return text;
}

namespace {

std::mutex defaultLock;
std::shared_ptr<WaveService>& installedService() {
    static std::shared_ptr<WaveService> service;
    return service;
}

} // namespace

std::shared_ptr<WaveService> DefaultWaveService() {
    std::lock_guard guard(defaultLock);
    auto& service = installedService();
    for (const WaveBackend* backend : WaveBackends()) {
        // The check comes before each factory call, so an installed or cached service stops the
        // walk at once. If every factory returns null, the result is null and the next call tries
        // the whole table again.
        if (service) break;
        service = backend->create();
    }
    return service;
}

void SetDefaultWaveService(std::shared_ptr<WaveService> service) {
    std::lock_guard guard(defaultLock);
    // Null clears the cache, so the next DefaultWaveService call chooses from the table again.
    installedService() = std::move(service);
}
