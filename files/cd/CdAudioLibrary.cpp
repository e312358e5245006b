/*
 * Loads libcdio and its paranoia library at run time, binds the functions it needs into a table,
 * and offers them as cdda_ calls on an opaque handle. A handle lists the devices found (drives
 * without duplicate names, then image files), opens the selected one lazily through ready, and
 * runs at most one sector copy at a time: burst through plain cdda reads or sync through paranoia.
 * Each call returns 0 or a CddaError code; driver failures are kept above DriverBase and
 * extraction failures above ExtractionBase, and cdda_GetErrorText turns any code back into text.
 * The abort flag is atomic, so cdda_AbortReading can set it while another thread is inside a read.
 */
#include "files/cd/CdAudioLibrary.h"

#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
// cdio.h first: the other headers lean on its types.
#include <cdio/cdio.h>

#include <cdio/audio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "settings/Registry.h"
#include "stream/RuntimeLibrary.h"

namespace {

// --- the library ---

struct Library {
    // Each pointer takes its type from the library's own declaration through decltype, so it
    // matches the header's signature; describe lists every one as a required symbol.
    decltype(&cdio_init) init = nullptr;
    decltype(&cdio_get_devices) getDevices = nullptr;
    decltype(&cdio_free_device_list) freeDeviceList = nullptr;
    decltype(&cdio_open) open = nullptr;
    decltype(&cdio_destroy) destroy = nullptr;
    decltype(&cdio_get_driver_id) driverId = nullptr;
    decltype(&cdio_get_first_track_num) firstTrack = nullptr;
    decltype(&cdio_get_num_tracks) numTracks = nullptr;
    decltype(&cdio_get_track_lsn) trackLsn = nullptr;
    decltype(&cdio_get_track_format) trackFormat = nullptr;
    decltype(&cdio_get_cdtext) getCdText = nullptr;
    decltype(&cdtext_get_const) cdTextField = nullptr;
    decltype(&cdio_get_track_isrc) trackIsrc = nullptr;
    decltype(&cdio_get_mcn) mcn = nullptr;
    decltype(&cdio_free) cdioFree = nullptr;
    decltype(&cdio_read_audio_sectors) readAudio = nullptr;
    decltype(&cdio_set_speed) setSpeed = nullptr;
    decltype(&cdio_get_drive_cap) driveCap = nullptr;
    decltype(&cdio_eject_media) eject = nullptr;
    decltype(&cdio_close_tray) closeTray = nullptr;
    decltype(&cdio_audio_play_msf) playMsf = nullptr;
    decltype(&cdio_audio_stop) stop = nullptr;
    decltype(&cdio_audio_pause) pause = nullptr;
    decltype(&cdio_audio_resume) resume = nullptr;
    decltype(&cdio_audio_read_subchannel) subchannel = nullptr;
    decltype(&cdio_driver_errmsg) driverText = nullptr;
    decltype(&cdio_log_set_handler) setLogHandler = nullptr;
    decltype(&mmc_prevent_allow_medium_removal) preventRemoval = nullptr;
    decltype(&cdio_cddap_identify_cdio) identify = nullptr;
    decltype(&cdio_cddap_open) cddaOpen = nullptr;
    decltype(&cdio_cddap_close_no_free_cdio) cddaClose = nullptr;
    decltype(&cdio_cddap_read) cddaRead = nullptr;
    decltype(&cdio_paranoia_init) paranoiaInit = nullptr;
    decltype(&cdio_paranoia_free) paranoiaFree = nullptr;
    decltype(&cdio_paranoia_modeset) paranoiaMode = nullptr;
    decltype(&cdio_paranoia_seek) paranoiaSeek = nullptr;
    decltype(&cdio_paranoia_read_limited) paranoiaRead = nullptr;
};

// libcdio's number is major * 10000 + minor * 100 + patch.
RuntimeVersion reportedVersion(const RuntimeLibrary& library) {
    // The number is an exported variable, not a function; without it the version is empty. The
    // result is major * 10 + minor, the patch dropped.
    const auto* number = static_cast<const unsigned int*>(library.Symbol("libcdio_version_num"));
    if (!number) return {};
    return {static_cast<int>(*number / 10000 * 10 + *number / 100 % 100), {}};
}

// The library writes its warnings (an image size that is not a whole number of sectors, ...) to
// standard error; the calls' results already say what matters.
void quietLog(cdio_log_level_t, const char*) {}

// The Ready hook runs with the symbols bound; it installs quietLog before cdio_init so that the
// init's own messages are already silenced.
void describe(RuntimeLibrarySpec& spec, Library& lib) {
    spec.Symbols = {
        RequiredSymbol("cdio_init", lib.init),
        RequiredSymbol("cdio_get_devices", lib.getDevices),
        RequiredSymbol("cdio_free_device_list", lib.freeDeviceList),
        RequiredSymbol("cdio_open", lib.open),
        RequiredSymbol("cdio_destroy", lib.destroy),
        RequiredSymbol("cdio_get_driver_id", lib.driverId),
        RequiredSymbol("cdio_get_first_track_num", lib.firstTrack),
        RequiredSymbol("cdio_get_num_tracks", lib.numTracks),
        RequiredSymbol("cdio_get_track_lsn", lib.trackLsn),
        RequiredSymbol("cdio_get_track_format", lib.trackFormat),
        RequiredSymbol("cdio_get_cdtext", lib.getCdText),
        RequiredSymbol("cdtext_get_const", lib.cdTextField),
        RequiredSymbol("cdio_get_track_isrc", lib.trackIsrc),
        RequiredSymbol("cdio_get_mcn", lib.mcn),
        RequiredSymbol("cdio_free", lib.cdioFree),
        RequiredSymbol("cdio_read_audio_sectors", lib.readAudio),
        RequiredSymbol("cdio_set_speed", lib.setSpeed),
        RequiredSymbol("cdio_get_drive_cap", lib.driveCap),
        RequiredSymbol("cdio_eject_media", lib.eject),
        RequiredSymbol("cdio_close_tray", lib.closeTray),
        RequiredSymbol("cdio_audio_play_msf", lib.playMsf),
        RequiredSymbol("cdio_audio_stop", lib.stop),
        RequiredSymbol("cdio_audio_pause", lib.pause),
        RequiredSymbol("cdio_audio_resume", lib.resume),
        RequiredSymbol("cdio_audio_read_subchannel", lib.subchannel),
        RequiredSymbol("cdio_driver_errmsg", lib.driverText),
        RequiredSymbol("cdio_log_set_handler", lib.setLogHandler),
        RequiredSymbol("mmc_prevent_allow_medium_removal", lib.preventRemoval),
        RequiredSymbol("cdio_cddap_identify_cdio", lib.identify),
        RequiredSymbol("cdio_cddap_open", lib.cddaOpen),
        RequiredSymbol("cdio_cddap_close_no_free_cdio", lib.cddaClose),
        RequiredSymbol("cdio_cddap_read", lib.cddaRead),
        RequiredSymbol("cdio_paranoia_init", lib.paranoiaInit),
        RequiredSymbol("cdio_paranoia_free", lib.paranoiaFree),
        RequiredSymbol("cdio_paranoia_modeset", lib.paranoiaMode),
        RequiredSymbol("cdio_paranoia_seek", lib.paranoiaSeek),
        RequiredSymbol("cdio_paranoia_read_limited", lib.paranoiaRead),
    };
    spec.Version = reportedVersion;
    spec.MinimumVersion = CddaMinimumVersion;
    spec.Ready = [&lib] {
        lib.setLogHandler(quietLog);
        // Sets up the driver table once; later calls only answer false.
        lib.init();
        return std::string();
    };
    // The texts name the library by its usual name even when a test loads another file.
    spec.Texts.NotFound = "Unable to load libcdio_paranoia.so.2";
    spec.Texts.TooOld = "Invalid CDDA DLL version";
    spec.Texts.MissingSymbol = "Invalid CDDA DLL version";
}

// Made on first use and never destroyed: the library stays loaded until the process ends, whatever
// thread still decodes while static objects are torn down.
RuntimeBinding<Library>& binding() {
    static auto* instance = new RuntimeBinding<Library>(CddaLibraryName, describe);
    return *instance;
}

const Library* loaded() {
    return binding().Loaded();
}

// Colon-separated paths with empty entries dropped: "a::b:" gives a and b.
std::vector<std::string> splitPaths(const std::string& text) {
    std::vector<std::string> paths;
    std::string path;
    std::istringstream in(text);
    while (std::getline(in, path, ':'))
        if (!path.empty()) paths.push_back(path);
    return paths;
}

// Frames to packed MSF with minutes clamped to fit their byte; 4650 frames give 4650 / 4500 = 1
// minute, 4650 / 75 % 60 = 2 seconds and 0 frames.
uint32_t packMsf(int32_t frames) {
    if (frames < 0) frames = 0;
    const uint32_t m = static_cast<uint32_t>(frames / 4500);
    const uint32_t s = static_cast<uint32_t>(frames / 75 % 60);
    const uint32_t f = static_cast<uint32_t>(frames % 75);
    return std::min<uint32_t>(m, 255) | s << 8 | f << 16;
}

// libcdio's failure codes are negative, so DriverBase - result lands above DriverBase: -2 gives
// DriverBase + 2, and cdda_GetErrorText subtracts again to recover -2.
int fromDriver(driver_return_code_t result) {
    return result == DRIVER_OP_SUCCESS ? 0 : CddaError::DriverBase - result;
}

// A drive operation an image cannot do is no failure.
int fromDriverOptional(driver_return_code_t result) {
    return result == DRIVER_OP_UNSUPPORTED ? 0 : fromDriver(result);
}

} // namespace

// --- the handle ---

struct CddaHandle {
    // name is what cdio_open receives; letter is assigned in list order from 'D'; image marks
    // entries taken from CdImageNames.
    struct Device {
        std::string name;
        char letter;
        bool image;
    };

    // Nonzero when cdda_Init found no library; ready returns it first, so such a handle answers
    // every device call with that code.
    int status = 0;
    std::vector<Device> devices;
    // CddaNoDevice until cdda_SetDeviceID; device() then gives null and ready answers NoDevice.
    int deviceId = CddaNoDevice;
    int deviceType = 0;
    // Opened by ready on first need and destroyed by closeDevice; the copy's drive is built on it.
    CdIo_t* cdio = nullptr;

    // The running copy; readCopy and doneCopy refuse a mode that differs, so burst and sync calls
    // cannot be mixed on one copy.
    enum class Copy { None, Burst, Sync };
    Copy copy = Copy::None;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
    // copyNext is the next sector to read and copyEnd one past the last; copyPerRead is the most
    // sectors one read call returns.
    int32_t copyNext = 0, copyEnd = 0;
    int copyPerRead = 0;

    std::atomic<bool> abort{false};

    const Device* device() const {
        return deviceId >= 0 && deviceId < static_cast<int>(devices.size()) ? &devices[deviceId] : nullptr;
    }
};

namespace {

// Paranoia is freed before the drive it reads through, and the drive is closed without freeing
// cdio, which stays owned by the handle. With no copy running it only resets the mode.
void endCopy(const Library& lib, CddaHandle* h) {
    if (h->paranoia) lib.paranoiaFree(h->paranoia);
    h->paranoia = nullptr;
    if (h->drive) lib.cddaClose(h->drive);
    h->drive = nullptr;
    h->copy = CddaHandle::Copy::None;
}

// The copy is ended first because its drive sits on the cdio object destroyed next.
void closeDevice(const Library& lib, CddaHandle* h) {
    endCopy(lib, h);
    if (h->cdio) lib.destroy(h->cdio);
    h->cdio = nullptr;
}

// The library and an open device, or the code to answer.
int ready(CddaHandle* h, const Library*& lib) {
    if (!h) return CddaError::BadParameter;
    if (h->status) return h->status;
    lib = loaded();
    if (!lib) return CddaError::NoLibrary;
    const CddaHandle::Device* dev = h->device();
    if (!dev) return CddaError::NoDevice;
    if (!h->cdio) {
        h->cdio = lib->open(dev->name.c_str(), DRIVER_UNKNOWN);
        if (!h->cdio) return CddaError::CannotOpen;
    }
    return 0;
}

// The bin/cue, cdrdao and nrg image drivers; callers skip drive-only actions such as playing,
// locking and ejecting for these.
bool isImage(const Library& lib, CddaHandle* h) {
    const driver_id_t id = lib.driverId(h->cdio);
    return id == DRIVER_BINCUE || id == DRIVER_CDRDAO || id == DRIVER_NRG;
}

// The first sector past the disc's last track.
int32_t leadOut(const Library& lib, CddaHandle* h) {
    return lib.trackLsn(h->cdio, CDIO_CDROM_LEADOUT_TRACK);
}

// The sum is taken in 64 bits so a large count cannot wrap. The range may end exactly at the
// lead-out: with lead-out L, start L - 10 and count 10 pass, count 11 gives PastEnd. A count of 0
// passes.
int checkRange(const Library& lib, CddaHandle* h, int32_t start, int32_t count) {
    if (start < 0 || count < 0) return CddaError::BadParameter;
    const int32_t end = leadOut(lib, h);
    if (end == CDIO_INVALID_LSN) return CddaError::NoTOC;
    if (static_cast<int64_t>(start) + count > end) return CddaError::PastEnd;
    return 0;
}

int startCopy(CddaHandle* h, CddaHandle::Copy mode, int perRead, int32_t start, int32_t count) {
    const Library* lib = nullptr;
    if (int r = ready(h, lib)) return r;
    if (perRead <= 0) return CddaError::BadParameter;
    if (int r = checkRange(*lib, h, start, count)) return r;
    // A copy already running is ended, so starting a new one replaces it.
    endCopy(*lib, h);
    h->drive = lib->identify(h->cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!h->drive) return CddaError::NoExtraction;
    if (const int r = lib->cddaOpen(h->drive); r != 0) {
        lib->cddaClose(h->drive);
        h->drive = nullptr;
        // The open result is folded to its absolute value so the code always lands above
        // ExtractionBase, where cdda_GetErrorText reports it as an extraction failure.
        return CddaError::ExtractionBase + std::abs(r);
    }
    // Drives answer in the disc's own little-endian order; guessing from the data misreads
    // silence and simple tones.
    h->drive->bigendianp = 0;
    if (mode == CddaHandle::Copy::Sync) {
        h->paranoia = lib->paranoiaInit(h->drive);
        if (!h->paranoia) {
            endCopy(*lib, h);
            return CddaError::NoExtraction;
        }
        // Full checking with the never-skip bit cleared, so paranoia may give up on a sector
        // instead of retrying it without end.
        lib->paranoiaMode(h->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        lib->paranoiaSeek(h->paranoia, start, SEEK_SET);
    }
    // An abort left over from an earlier read would otherwise stop the new copy at once.
    h->abort = false;
    h->copy = mode;
    h->copyNext = start;
    // checkRange has held start + count within the lead-out, so this sum fits.
    h->copyEnd = start + count;
    h->copyPerRead = perRead;
    return 0;
}

// Each call reads min(perRead, remaining) sectors into the buffer, which must hold perRead sectors
// of CddaSectorBytes: with perRead 26 and 30 left it reads 26, then 4, then answers PastEnd.
// copyNext moves only on success, so a failed or aborted call can be repeated from the same
// sector.
int readCopy(CddaHandle* h, CddaHandle::Copy mode, uint8_t* buffer) {
    const Library* lib = nullptr;
    if (int r = ready(h, lib)) return r;
    if (!buffer) return CddaError::BadParameter;
    if (h->copy != mode) return CddaError::NoCopy;
    const int32_t n = std::min<int32_t>(h->copyPerRead, h->copyEnd - h->copyNext);
    if (n <= 0) return CddaError::PastEnd;
    if (mode == CddaHandle::Copy::Burst) {
        // A burst read checks the flag once, before the whole block; the sync loop checks it
        // before every sector.
        if (h->abort) return CddaError::Aborted;
        const long got = lib->cddaRead(h->drive, buffer, h->copyNext, n);
        // cdio_cddap_read answers the number of sectors read; a short read counts as failed.
        if (got != n) return CddaError::ReadFailed;
    } else {
        for (int32_t i = 0; i < n; ++i) {
            if (h->abort) {
                // The block is read again from its start, so the copy loses nothing.
                if (i > 0) lib->paranoiaSeek(h->paranoia, h->copyNext, SEEK_SET);
                return CddaError::Aborted;
            }
            // Retries bounded, so a damaged disc ends in an error instead of reading for ever.
            const int16_t* sector = lib->paranoiaRead(h->paranoia, nullptr, 20);
            if (!sector) return CddaError::ReadFailed;
            std::memcpy(buffer + static_cast<size_t>(i) * CddaSectorBytes, sector, CddaSectorBytes);
        }
    }
    h->copyNext += n;
    return 0;
}

// The library is looked up without ready, so a copy can be ended even after the device or its
// status has gone bad.
int doneCopy(CddaHandle* h, CddaHandle::Copy mode) {
    const Library* lib = loaded();
    if (!h) return CddaError::BadParameter;
    if (!lib || h->copy != mode) return CddaError::NoCopy;
    endCopy(*lib, h);
    return 0;
}

// Copies at most size - 1 characters and always terminates; size 1 writes only the terminator.
int copyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return CddaError::BadParameter;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

} // namespace

bool CddaLibraryAvailable() {
    return binding().Available("CDDA");
}

void SetCddaLibraryPath(const std::string& path) {
    binding().SetPath(path);
}

// Entries from an environment variable come first, then those of a registry value not already
// listed; both are colon-separated paths.
std::vector<std::string> CdImageNames() {
    std::vector<std::string> names;
    if (const char* env = std::getenv("TONALIS_CD_IMAGES")) names = splitPaths(env);
    for (const std::string& path :
         splitPaths(ReadReg(RegistryRoot::CurrentUser, "Software\\Brannock\\CDAFile", "Images", "")))
        if (std::find(names.begin(), names.end(), path) == names.end()) names.push_back(path);
    return names;
}

bool CddaDeviceIsImage(CddaHandle* handle, int index) {
    return handle && index >= 0 && index < static_cast<int>(handle->devices.size()) &&
           handle->devices[index].image;
}

// The abort flag stays set after cdda_AbortReading; cdda_ReadAudio refuses while it is set, so a
// caller clears it before reading again (startCopy clears it itself).
void CddaClearAbort(CddaHandle* handle) {
    if (handle) handle->abort = false;
}

int cdda_Version() {
    return binding().Version();
}

// A handle is returned even without the library, with status and h->status both NoLibrary; the
// caller releases it with cdda_Done in every case.
CddaHandle* cdda_Init(int& status, int flags) {
    (void)flags;
    auto* h = new CddaHandle;
    const Library* lib = loaded();
    if (!lib) {
        h->status = status = CddaError::NoLibrary;
        return h;
    }
    status = 0;
    std::vector<std::string> names;
    if (char** drives = lib->getDevices(DRIVER_DEVICE)) {
        // One drive may be listed under several names (/dev/cdrom and /dev/sr0).
        std::vector<std::filesystem::path> seen;
        // Names are compared by canonical path, so the first name listed for a drive is kept; a
        // name that cannot be resolved is compared as written.
        for (char** d = drives; *d; ++d) {
            std::error_code error;
            std::filesystem::path real = std::filesystem::canonical(*d, error);
            if (error) real = *d;
            if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
            seen.push_back(real);
            names.emplace_back(*d);
        }
        lib->freeDeviceList(drives);
    }
    // The count of drives marks where the images begin, which sets each device's image flag.
    const size_t drives = names.size();
    for (const std::string& image : CdImageNames())
        names.push_back(image);
    // At most 23 devices, so the letters run from 'D' to 'D' + 22, which is 'Z'; drives come
    // first, so images are the ones dropped past that count.
    for (size_t i = 0; i < names.size() && i < 23; ++i)
        h->devices.push_back({names[i], static_cast<char>('D' + i), i >= drives});
    return h;
}

// Takes the pointer by reference and nulls it, so a second call does nothing.
void cdda_Done(CddaHandle*& handle) {
    if (!handle) return;
    if (const Library* lib = loaded()) closeDevice(*lib, handle);
    delete handle;
    handle = nullptr;
}

int cdda_GetNumDevices(CddaHandle* handle) {
    return handle ? static_cast<int>(handle->devices.size()) : 0;
}

// A negative id deselects; an id past the list answers BadDevice and keeps the current device. The
// open device is closed first, so the next call opens the new one.
int cdda_SetDeviceID(CddaHandle* handle, int id) {
    if (!handle) return CddaError::BadParameter;
    if (handle->status) return handle->status;
    if (id >= static_cast<int>(handle->devices.size())) return CddaError::BadDevice;
    if (const Library* lib = loaded()) closeDevice(*lib, handle);
    handle->deviceId = id < 0 ? CddaNoDevice : id;
    return 0;
}

int cdda_SetDeviceType(CddaHandle* handle, int type, int flags) {
    (void)flags;
    if (!handle) return CddaError::BadParameter;
    if (handle->status) return handle->status;
    // libcdio recognises the command set itself; the type is kept for the caller.
    handle->deviceType = type;
    return 0;
}

int cdda_GetDeviceName(CddaHandle* handle, int index, char* buffer, int size) {
    if (!handle || index < 0 || index >= static_cast<int>(handle->devices.size()))
        return CddaError::BadDevice;
    return copyText(handle->devices[index].name, buffer, size);
}

int cdda_GetDriveLetter(CddaHandle* handle, int index, char& letter) {
    if (!handle || index < 0 || index >= static_cast<int>(handle->devices.size()))
        return CddaError::BadDevice;
    letter = handle->devices[index].letter;
    return 0;
}

// Closing first makes this a reopen, which also ends any running copy.
int cdda_OpenDevice(CddaHandle* handle, int forReading) {
    (void)forReading;
    if (!handle) return CddaError::BadParameter;
    if (const Library* lib = loaded()) closeDevice(*lib, handle);
    const Library* lib = nullptr;
    return ready(handle, lib);
}

int cdda_CloseDevice(CddaHandle* handle) {
    if (!handle) return CddaError::BadParameter;
    if (const Library* lib = loaded()) closeDevice(*lib, handle);
    return 0;
}

int cdda_GetDeviceReady(CddaHandle* handle) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    return lib->numTracks(handle->cdio) == CDIO_INVALID_TRACK ? CddaError::NoDisc : 0;
}

// Ready comes from a readable track count; an image returns with the Image bit and no Playing
// query, because it has no audio to play.
int cdda_GetDeviceStatus(CddaHandle* handle, uint32_t& status) {
    status = 0;
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (lib->numTracks(handle->cdio) != CDIO_INVALID_TRACK) status |= CddaStatus::Ready;
    if (isImage(*lib, handle)) {
        status |= CddaStatus::Image;
        return 0;
    }
    cdio_subchannel_t sub{};
    if (lib->subchannel(handle->cdio, &sub) == DRIVER_OP_SUCCESS &&
        sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY)
        status |= CddaStatus::Playing;
    return 0;
}

// An image only reads audio. The capability words start at 0, so bits the drive does not report
// stay clear.
int cdda_GetDeviceCaps(CddaHandle* handle, uint32_t& caps) {
    caps = 0;
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (isImage(*lib, handle)) {
        caps = CddaCaps::ReadAudio;
        return 0;
    }
    cdio_drive_read_cap_t read = 0;
    cdio_drive_write_cap_t write = 0;
    cdio_drive_misc_cap_t misc = 0;
    lib->driveCap(handle->cdio, &read, &write, &misc);
    if (read & CDIO_DRIVE_CAP_READ_CD_DA) caps |= CddaCaps::ReadAudio;
    if (read & CDIO_DRIVE_CAP_READ_AUDIO) caps |= CddaCaps::PlayAudio;
    if (misc & CDIO_DRIVE_CAP_MISC_LOCK) caps |= CddaCaps::Lock;
    if (misc & CDIO_DRIVE_CAP_MISC_EJECT) caps |= CddaCaps::Eject;
    if (misc & CDIO_DRIVE_CAP_MISC_CLOSE_TRAY) caps |= CddaCaps::CloseTray;
    if (misc & CDIO_DRIVE_CAP_MISC_SELECT_SPEED) caps |= CddaCaps::SelectSpeed;
    return 0;
}

// Each length is the distance to the next track's start, the last track's to the lead-out. Start
// and lead-out are shifted by the pregap into disc-absolute MSF, so LSN 0 packs as 00:02:00. On a
// NoTOC inside the loop the tracks read so far stay in the list.
int cdda_ReadTOC(CddaHandle* handle, CddaTrackList& tracks) {
    tracks = CddaTrackList{};
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    const track_t first = lib->firstTrack(handle->cdio);
    const track_t count = lib->numTracks(handle->cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return CddaError::NoDisc;
    const int32_t end = leadOut(*lib, handle);
    if (end == CDIO_INVALID_LSN) return CddaError::NoTOC;
    for (int i = 0; i < count && i < CddaMaxTracks; ++i) {
        const track_t t = static_cast<track_t>(first + i);
        const int32_t start = lib->trackLsn(handle->cdio, t);
        const int32_t next = i + 1 < count ? lib->trackLsn(handle->cdio, static_cast<track_t>(t + 1)) : end;
        if (start == CDIO_INVALID_LSN || next == CDIO_INVALID_LSN) return CddaError::NoTOC;
        CddaTrack& track = tracks.Tracks[tracks.Count++];
        track.Number = t;
        track.StartMSF = packMsf(start + CDIO_PREGAP_SECTORS);
        // A track that starts past the lead-out (an image cut short) has no length left.
        track.LengthMSF = packMsf(std::max(0, next - start));
        track.Audio = lib->trackFormat(handle->cdio, t) == TRACK_FORMAT_AUDIO;
    }
    tracks.LeadOutMSF = packMsf(end + CDIO_PREGAP_SECTORS);
    return 0;
}

int cdda_ReadCDText(CddaHandle* handle, CddaCDTextInfo*& info) {
    info = nullptr;
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    cdtext_t* text = lib->getCdText(handle->cdio);
    if (!text) return CddaError::NoCDText;
    // Track 0 asks for the disc's own fields; a missing field becomes empty text.
    auto field = [&](cdtext_field_t f, track_t t) {
        const char* value = lib->cdTextField(text, f, t);
        return std::string(value ? value : "");
    };
    // Allocated here and released only through cdda_FreeCDText.
    auto* result = new CddaCDTextInfo;
    result->Title = field(CDTEXT_FIELD_TITLE, 0);
    result->Performer = field(CDTEXT_FIELD_PERFORMER, 0);
    // The tracks up to the last one the CD-Text names (a cue sheet's CD-Text does not report its
    // own track range).
    const track_t discFirst = lib->firstTrack(handle->cdio);
    const track_t count = lib->numTracks(handle->cdio);
    if (discFirst != CDIO_INVALID_TRACK && count != CDIO_INVALID_TRACK) {
        for (int i = 0; i < count && i < CddaMaxTracks; ++i) {
            const auto t = static_cast<track_t>(discFirst + i);
            result->Tracks.push_back({field(CDTEXT_FIELD_TITLE, t), field(CDTEXT_FIELD_PERFORMER, t)});
        }
        while (!result->Tracks.empty() && result->Tracks.back().Title.empty() &&
               result->Tracks.back().Performer.empty())
            result->Tracks.pop_back();
    }
    info = result;
    return 0;
}

int cdda_FreeCDText(CddaHandle* handle, CddaCDTextInfo*& info) {
    (void)handle;
    delete info;
    info = nullptr;
    return 0;
}

int cdda_ReadISRC(CddaHandle* handle, int track, char* buffer, int size) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    // The library allocates the text; it is freed with cdio_free after copying, on both results of
    // copyText.
    char* isrc = lib->trackIsrc(handle->cdio, static_cast<track_t>(track));
    if (!isrc) return CddaError::NoISRC;
    const int r = copyText(isrc, buffer, size);
    lib->cdioFree(isrc);
    return r;
}

int cdda_ReadUPC(CddaHandle* handle, char* buffer, int size) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    char* upc = lib->mcn(handle->cdio);
    // A disc without a catalogue number answers with the same code as a missing ISRC.
    if (!upc) return CddaError::NoISRC;
    const int r = copyText(upc, buffer, size);
    lib->cdioFree(upc);
    return r;
}

int cdda_SetSpeed(CddaHandle* handle, int speed) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    // A negative speed leaves the drive as it is and counts as success.
    if (speed < 0) return 0;
    // The drive picks its own fastest speed for 0.
    return fromDriverOptional(lib->setSpeed(handle->cdio, speed == CddaFastestSpeed ? 0 : speed));
}

int cdda_LockMedia(CddaHandle* handle, int lock) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (isImage(*lib, handle)) return 0;
    // A non-persistent prevent or allow with the library's default timeout; an image succeeds
    // without a call.
    return fromDriverOptional(lib->preventRemoval(handle->cdio, false, lock != 0, 0));
}

int cdda_LoadMedia(CddaHandle* handle, int load) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (isImage(*lib, handle)) return 0;
    if (load) {
        const CddaHandle::Device* dev = handle->device();
        // The tray is closed by device name; ready has made sure a device is selected.
        return fromDriverOptional(lib->closeTray(dev->name.c_str(), nullptr));
    }
    // Takes the handle's address because libcdio frees the object and nulls the pointer when the
    // disc is ejected; the next call through ready opens the device again.
    return fromDriverOptional(lib->eject(&handle->cdio));
}

int cdda_GetPosition(CddaHandle* handle, uint32_t& msf) {
    msf = 0;
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (isImage(*lib, handle)) return 0;
    cdio_subchannel_t sub{};
    if (int r = fromDriverOptional(lib->subchannel(handle->cdio, &sub))) return r;
    // The subchannel address is BCD per field, so 0x12 becomes 12; the result packs minutes in the
    // low byte as packMsf does.
    auto bcd = [](uint8_t v) { return static_cast<uint32_t>((v >> 4) * 10 + (v & 15)); };
    msf = bcd(sub.abs_addr.m) | bcd(sub.abs_addr.s) << 8 | bcd(sub.abs_addr.f) << 16;
    return 0;
}

int cdda_GetCurrentTrack(CddaHandle* handle, int& track) {
    track = 0;
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (isImage(*lib, handle)) return 0;
    cdio_subchannel_t sub{};
    if (int r = fromDriverOptional(lib->subchannel(handle->cdio, &sub))) return r;
    track = sub.track;
    return 0;
}

int cdda_PlayAudio(CddaHandle* handle, int32_t startSector, int32_t sectorCount) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    // The range is checked even for images, which then succeed without playing.
    if (int r = checkRange(*lib, handle, startSector, sectorCount)) return r;
    if (isImage(*lib, handle)) return 0;
    // Turns an LSN into disc-absolute MSF with the pregap and then into BCD fields: LSN 0 gives
    // 00:02:00 as 0x00, 0x02, 0x00. The end address is start + count, one past the last sector
    // played.
    auto toMsf = [](int32_t lsn) {
        const uint32_t packed = packMsf(lsn + CDIO_PREGAP_SECTORS);
        auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
        return msf_t{bcd(packed & 0xFF), bcd(packed >> 8 & 0xFF), bcd(packed >> 16 & 0xFF)};
    };
    msf_t from = toMsf(startSector), to = toMsf(startSector + sectorCount);
    return fromDriverOptional(lib->playMsf(handle->cdio, &from, &to));
}

int cdda_StopAudio(CddaHandle* handle) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    return isImage(*lib, handle) ? 0 : fromDriverOptional(lib->stop(handle->cdio));
}

int cdda_PauseAudio(CddaHandle* handle) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    return isImage(*lib, handle) ? 0 : fromDriverOptional(lib->pause(handle->cdio));
}

int cdda_ResumeAudio(CddaHandle* handle) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    return isImage(*lib, handle) ? 0 : fromDriverOptional(lib->resume(handle->cdio));
}

// Only sets the flag; it takes effect at the next check in a copy read or cdda_ReadAudio and stays
// set until cleared.
int cdda_AbortReading(CddaHandle* handle) {
    if (!handle) return CddaError::BadParameter;
    handle->abort = true;
    return 0;
}

// A direct read without paranoia's checks; it refuses while the abort flag is set, and a count of
// 0 succeeds without touching the drive.
int cdda_ReadAudio(CddaHandle* handle, uint8_t* buffer, int32_t start, int32_t count) {
    const Library* lib = nullptr;
    if (int r = ready(handle, lib)) return r;
    if (!buffer) return CddaError::BadParameter;
    if (handle->abort) return CddaError::Aborted;
    if (int r = checkRange(*lib, handle, start, count)) return r;
    if (count == 0) return 0;
    return fromDriver(lib->readAudio(handle->cdio, buffer, start, static_cast<uint32_t>(count)));
}

// Burst reads each block with one cdda call; sync (below) goes sector by sector through paranoia's
// verification.
int cdda_InitBurstCopy(CddaHandle* handle, int perRead, int32_t start, int32_t count) {
    return startCopy(handle, CddaHandle::Copy::Burst, perRead, start, count);
}

int cdda_DoneBurstCopy(CddaHandle* handle) {
    return doneCopy(handle, CddaHandle::Copy::Burst);
}

int cdda_ReadAudioBurst(CddaHandle* handle, uint8_t* buffer) {
    return readCopy(handle, CddaHandle::Copy::Burst, buffer);
}

int cdda_InitSyncCopy(CddaHandle* handle, int perRead, int32_t start, int32_t count) {
    return startCopy(handle, CddaHandle::Copy::Sync, perRead, start, count);
}

int cdda_DoneSyncCopy(CddaHandle* handle) {
    return doneCopy(handle, CddaHandle::Copy::Sync);
}

int cdda_ReadAudioSync(CddaHandle* handle, uint8_t* buffer) {
    return readCopy(handle, CddaHandle::Copy::Sync, buffer);
}

int cdda_GetErrorText(int code, char* buffer, int size) {
    std::string text;
    switch (code) {
    case CddaError::NoLibrary:
        text = "Unable to load libcdio_paranoia.so.2";
        break;
    case CddaError::InitFailed:
        text = "The CD library could not be initialised";
        break;
    case CddaError::NoDevice:
        text = "No CD device selected";
        break;
    case CddaError::BadDevice:
        text = "Invalid CD device number";
        break;
    case CddaError::CannotOpen:
        text = "Unable to open the CD device";
        break;
    case CddaError::NoDisc:
        text = "No audio disc in the drive";
        break;
    case CddaError::NoTOC:
        text = "Unable to read the table of contents";
        break;
    case CddaError::NoCDText:
        text = "The disc holds no CD-Text";
        break;
    case CddaError::PastEnd:
        text = "Read beyond the end of the disc";
        break;
    case CddaError::ReadFailed:
        text = "Error reading audio sectors from the disc";
        break;
    case CddaError::NoCopy:
        text = "No copy has been started";
        break;
    case CddaError::Aborted:
        text = "Reading was aborted";
        break;
    case CddaError::BadParameter:
        text = "Invalid parameter";
        break;
    case CddaError::NoExtraction:
        text = "The drive cannot read digital audio";
        break;
    case CddaError::NoISRC:
        text = "The disc holds no such code";
        break;
    default:
        // Codes strictly between the two bases are driver codes; the library's text is used when
        // it is loaded and has one, else the number. DriverBase and ExtractionBase themselves fall
        // to the unknown text.
        if (code > CddaError::DriverBase && code < CddaError::ExtractionBase) {
            const Library* lib = loaded();
            const char* t =
                lib ? lib->driverText(static_cast<driver_return_code_t>(CddaError::DriverBase - code))
                    : nullptr;
            text = t ? t : "CD driver error " + std::to_string(CddaError::DriverBase - code);
        } else if (code > CddaError::ExtractionBase) {
            text = "Unable to start digital audio extraction (error " +
                   std::to_string(code - CddaError::ExtractionBase) + ")";
        } else {
            text = "Unknown CD error " + std::to_string(code);
        }
    }
    // The text is cut to fit the buffer like any other copyText call.
    return copyText(text, buffer, size);
}
