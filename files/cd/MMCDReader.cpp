/*
 * Implements the CD reader: the constructor lists the devices the library reports, SetDeviceID and
 * SetTrack pick a drive and a sector range, and Opened, Started, BufferLoad, Stopped and Closed
 * turn that range into PCM blocks. The expected order is SetDeviceID, ReadTOC, SetTrack, then
 * open, start, loads, stop and close. The read position is shared with the driving thread under
 * lock_. Tray locks are counted per device name in a process-wide map under driveLocksLock, so
 * readers on the same drive share one physical lock.
 */
#include "files/cd/MMCDReader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "files/cd/CdAddress.h"
#include "stream/PcmRoutines.h"

namespace {

const char* const deviceTypeNames[CDDeviceTypeCount] = {
    "AutoDetect", "ATAPI",    "Cyber",   "DEC",  "Grundig", "Hitachi", "HP",        "IBM",     "IMS",
    "Kodak",      "Matshita", "Mitsumi", "MP",   "MS",      "NEC",     "Panasonic", "Philips", "Pioneer",
    "Plasmon",    "Plextor",  "Ricoh",   "Sony", "Toshiba", "Teac",    "Yamaha"};

// Tray locks per device, shared by every reader of the process.
std::mutex driveLocksLock;
// The map is built on first call; UnlockDrive erases a device's entry when its count reaches zero.
std::map<std::string, int>& driveLocks() {
    static std::map<std::string, int> locks;
    return locks;
}

} // namespace

// A device with no entry reports 0.
int CDDriveLockCount(const std::string& name) {
    std::lock_guard guard(driveLocksLock);
    const auto found = driveLocks().find(name);
    return found == driveLocks().end() ? 0 : found->second;
}

const char* CDDeviceTypeName(TCDDeviceType type) {
    return type >= 0 && type < CDDeviceTypeCount ? deviceTypeNames[type] : "";
}

// The record is built once and shared by every reader; SetPWaveFormat always points the component
// back at it.
const WAVEFORMATEX& TMMCDReader::CDFormat() {
    static const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    return format;
}

TMMCDReader::TMMCDReader() {
    TMMDSPComponent::SetPWaveFormat(&CDFormat());
    if (!CddaLibraryAvailable()) throw EMMCDDAError(std::string("Unable to load") + " libcdio_paranoia.so.2");
    // On a nonzero init status the device list stays empty: SetDeviceID and Opened raise that
    // status through Check, while ReadTOC and ReadCDText return false or null.
    handle_ = cdda_Init(initStatus_, 0);
    if (initStatus_ != 0) return;
    const int count = cdda_GetNumDevices(handle_);
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        char letter = 0;
        // A device whose name or drive letter query fails is left out of the list.
        if (cdda_GetDeviceName(handle_, i, name, sizeof name) != 0 ||
            cdda_GetDriveLetter(handle_, i, letter) != 0)
            continue;
        TMMCDDevice device;
        device.Name = name;
        device.DriveLetter = letter;
        device.IsImage = CddaDeviceIsImage(handle_, i);
        devices_.push_back(device);
    }
}

TMMCDReader::~TMMCDReader() {
    // Stopping first ends any running copy and drops the lock taken by Started before the
    // remaining locks are released.
    if (started_) Stopped();
    while (locks_ > 0)
        try {
            UnlockDrive();
        } catch (...) {
            break; // a drive that will not release its tray is released when the handle closes
        }
    // CD-Text is freed through the handle, so it must go before cdda_Done.
    freeCDText();
    cdda_Done(handle_);
}

void TMMCDReader::Check(int result) const {
    if (result == 0) return;
    char text[256] = {};
    cdda_GetErrorText(result, text, sizeof text);
    throw EMMCDDAError(text);
}

// --- device ---

void TMMCDReader::SetDeviceID(int id) {
    if (opened_) throw EMMCDDAError(MMText::PropertyWhileOpen);
    Check(initStatus_);
    // Every negative id maps to CddaNoDevice, so -1 and -5 both select no device.
    if (id < 0) id = CddaNoDevice;
    if (id == deviceId_) return;
    if (id >= static_cast<int>(devices_.size())) Check(CddaError::BadDevice);
    // Locks are released while deviceId_ still names the old device, because UnlockDrive works on
    // devices_[deviceId_].
    while (locks_ > 0)
        UnlockDrive();
    Check(cdda_SetDeviceID(handle_, id));
    deviceId_ = id;
    // The reader's stored device type is applied to the newly selected device.
    if (id >= 0) Check(cdda_SetDeviceType(handle_, deviceType_, 0));
    // A device change forgets CD-Text, tracks, speeds and the range; ReadTOC and SetTrack must run
    // again before playing.
    freeCDText();
    tracks_ = CddaTrackList{};
    speeds_.assign(1, "Default");
    std::lock_guard guard(lock_);
    startSector_ = endSector_ = rangeCurrent_ = currentSector_ = 0;
}

int TMMCDReader::FindDevice(char letter) const {
    // Stored letters are upper case, so 'd' finds the device with 'D'.
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].DriveLetter == wanted) return static_cast<int>(i);
    return -1;
}

void TMMCDReader::SetDeviceType(TCDDeviceType type) {
    if (type < 0 || type >= CDDeviceTypeCount) type = dtAUTO;
    deviceType_ = type;
    // Without a device the type is only stored; SetDeviceID applies it later.
    if (deviceId_ >= 0) {
        devices_[deviceId_].DeviceType = type;
        Check(cdda_SetDeviceType(handle_, type, 0));
    }
}

std::string TMMCDReader::DeviceName() const {
    return deviceId_ >= 0 ? devices_[deviceId_].Name : std::string();
}

char TMMCDReader::DriveLetter() const {
    return deviceId_ >= 0 ? devices_[deviceId_].DriveLetter : '\0';
}

void TMMCDReader::SetBlockCount(int32_t sectors) {
    // A count of 0 becomes 1 and 5000 becomes 1000.
    blockCount_ = std::clamp(sectors, 1, 1000);
}

void TMMCDReader::SetCopyMode(TMMCDCopyMode mode) {
    // Setting the mode already in force is allowed while open; only a change is refused.
    if (mode == copyMode_) return;
    if (opened_) throw EMMCDDAError(MMText::PropertyWhileOpen);
    copyMode_ = mode;
}

void TMMCDReader::SetCopyVolume(int32_t volume) {
    copyVolume_ = std::clamp(volume, 0, 32768);
}

void TMMCDReader::SetIgnoreSpeed(bool value) {
    if (value == ignoreSpeed_) return;
    if (opened_) throw EMMCDDAError(MMText::PropertyWhileOpen);
    ignoreSpeed_ = value;
}

void TMMCDReader::SetSpeed(int32_t speed) {
    if (speed == speed_) return;
    if (opened_) throw EMMCDDAError(MMText::PropertyWhileOpen);
    speed_ = speed;
}

// --- the disc ---

bool TMMCDReader::ReadTOC() {
    // The list is cleared first so that every false return leaves it empty.
    tracks_ = CddaTrackList{};
    if (initStatus_ != 0 || deviceId_ < 0) return false;
    if (cdda_GetDeviceReady(handle_) != 0) return false;
    if (cdda_ReadTOC(handle_, tracks_) != 0) {
        tracks_ = CddaTrackList{};
        return false;
    }
    return tracks_.Count > 0;
}

const CddaCDTextInfo* TMMCDReader::ReadCDText() {
    // A CD-Text read is kept until freeCDText runs on a device change or destruction; a failed
    // read is not kept, so the next call tries again.
    if (cdText_) return cdText_;
    if (initStatus_ != 0 || deviceId_ < 0) return nullptr;
    if (cdda_ReadCDText(handle_, cdText_) != 0) cdText_ = nullptr;
    return cdText_;
}

void TMMCDReader::freeCDText() {
    if (cdText_) cdda_FreeCDText(handle_, cdText_);
    cdText_ = nullptr;
}

// --- the range ---

void TMMCDReader::SetTrack(int index) {
    // An index outside the table of contents leaves the current range unchanged.
    if (index < 0 || index >= tracks_.Count) return;
    const CddaTrack& t = tracks_.Tracks[index];
    std::lock_guard guard(lock_);
    // TOC start addresses include the lead-in, which is subtracted to get the sector number;
    // endSector_ is one past the last sector of the track.
    startSector_ = MsfToFrames(t.StartMSF) - CdLeadInFrames;
    endSector_ = startSector_ + MsfToFrames(t.LengthMSF);
    rangeCurrent_ = currentSector_ = startSector_;
}

int32_t TMMCDReader::CurrentSector() const {
    std::lock_guard guard(lock_);
    return currentSector_;
}

void TMMCDReader::SetCurrentSector(int32_t sector) {
    std::lock_guard guard(lock_);
    // The end sector itself is accepted and means the range is used up.
    sector = std::clamp(sector, startSector_, endSector_);
    if (sector == currentSector_) return;
    // A running copy streams its range in order; it cannot jump.
    if (opened_ && copyMode_ != cmNormal) throw EMMCDDAError(MMText::PropertyWhileOpen);
    rangeCurrent_ = currentSector_ = sector;
    // Bytes left in the sector buffer belong to the old position and are dropped.
    bufferFill_ = bufferRead_ = 0;
}

int64_t TMMCDReader::LengthMs() const {
    std::lock_guard guard(lock_);
    return MsfToMs(FramesToMsf(endSector_ - startSector_));
}

int64_t TMMCDReader::PositionMs() const {
    std::lock_guard guard(lock_);
    return MsfToMs(FramesToMsf(currentSector_ - startSector_));
}

void TMMCDReader::SetPositionMs(int64_t ms) {
    // LengthMs and SetCurrentSector each take lock_ themselves, and std::mutex is not recursive,
    // so the start sector is read under a separate short lock.
    const int64_t length = LengthMs();
    ms = std::clamp<int64_t>(ms, 0, length);
    int32_t start;
    {
        std::lock_guard guard(lock_);
        start = startSector_;
    }
    SetCurrentSector(start + MsfToFrames(MsToMsf(ms)));
}

void TMMCDReader::LockDrive() {
    if (deviceId_ < 0) return;
    const std::string name = devices_[deviceId_].Name;
    std::lock_guard guard(driveLocksLock);
    int& count = driveLocks()[name];
    // Only the process's first lock on a device shuts the tray; if that call fails, Check raises
    // before any count rises.
    if (count == 0) Check(cdda_LockMedia(handle_, 1));
    ++count;
    ++locks_;
    devices_[deviceId_].Locked = true;
}

void TMMCDReader::UnlockDrive() {
    // A reader holding no locks returns here and cannot release another reader's locks.
    if (deviceId_ < 0 || locks_ == 0) return;
    const std::string name = devices_[deviceId_].Name;
    std::lock_guard guard(driveLocksLock);
    int& count = driveLocks()[name];
    --locks_;
    devices_[deviceId_].Locked = locks_ > 0;
    // The last release in the process erases the entry before opening the tray, so a failing
    // library call still leaves the counter at zero.
    if (count > 0 && --count == 0) {
        driveLocks().erase(name);
        Check(cdda_LockMedia(handle_, 0));
    }
}

void TMMCDReader::Abort() {
    // Only a started reader aborts, and the exchange sends the library abort once until the flag
    // is cleared.
    if (!started_ || aborted_.exchange(true)) return;
    cdda_AbortReading(handle_);
}

// --- chain ---

void TMMCDReader::SetPWaveFormat(const WAVEFORMATEX* format) {
    // The stream of a CD is what it is; a null format (unlinking) leaves it in place.
    if (format && !IsSameWaveFormat(format, &CDFormat())) throw EMMCDDAError(CDText::FixedFormat);
    TMMDSPComponent::SetPWaveFormat(&CDFormat());
}

void TMMCDReader::Opened() {
    if (opened_) return;
    Check(initStatus_);
    if (deviceId_ < 0) Check(CddaError::NoDevice);
    Check(cdda_StopAudio(handle_));
    blocksPerRead_ = blockCount_;
    // Sync mode halves blocks above 13: 20 becomes 10, 27 becomes 13, and 13 stays 13.
    if (copyMode_ == cmSync && blocksPerRead_ > 13) blocksPerRead_ /= 2;
    // The buffer holds one block of raw sectors for the partial-block path of BufferLoad.
    sectorBuffer_.assign(static_cast<size_t>(blocksPerRead_) * CddaRawSectorBytes, 0);
    bufferFill_ = bufferRead_ = 0;
    Check(cdda_CloseDevice(handle_));
    Check(cdda_OpenDevice(handle_, 1));
    // IgnoreSpeed requests the fastest speed; otherwise speed_ is used, where -1 leaves the
    // drive's own.
    Check(cdda_SetSpeed(handle_, ignoreSpeed_ ? CddaFastestSpeed : speed_));
    TMMDSPComponent::Opened();
}

void TMMCDReader::Closed() {
    if (!opened_) return;
    if (started_) Stopped();
    sectorBuffer_.clear();
    // shrink_to_fit returns the block buffer's memory while the reader is closed.
    sectorBuffer_.shrink_to_fit();
    TMMDSPComponent::Closed();
}

void TMMCDReader::Started() {
    if (!opened_ || started_) return;
    int32_t from, count;
    {
        std::lock_guard guard(lock_);
        bufferFill_ = bufferRead_ = 0;
        // Each start begins at rangeCurrent_, set only by SetTrack and SetCurrentSector: after
        // reading from S to S+100 with no seek, a stop and start plays again from S.
        currentSector_ = rangeCurrent_;
        from = currentSector_;
        count = endSector_ - currentSector_;
    }
    // Both flags are cleared so an abort from the previous run does not end this one at once.
    aborted_ = false;
    CddaClearAbort(handle_);
    LockDrive();
    try {
        // The copy covers what is left of the range from where this start begins.
        if (copyMode_ == cmBurst) Check(cdda_InitBurstCopy(handle_, blocksPerRead_, from, count));
        if (copyMode_ == cmSync) Check(cdda_InitSyncCopy(handle_, blocksPerRead_, from, count));
    } catch (...) {
        UnlockDrive();
        throw;
    }
    // copying_ records that a copy was set up, so Stopped ends it even if the mode were read
    // differently later.
    copying_ = copyMode_ != cmNormal;
    TMMDSPComponent::Started();
}

void TMMCDReader::Stopped() {
    if (!started_) return;
    // The chain is stopped before the copy is ended and the tray unlocked.
    TMMDSPComponent::Stopped();
    if (copying_) {
        if (copyMode_ == cmBurst) cdda_DoneBurstCopy(handle_);
        if (copyMode_ == cmSync) cdda_DoneSyncCopy(handle_);
        copying_ = false;
    }
    UnlockDrive();
}

bool TMMCDReader::readBlock(uint8_t* target, int32_t sectors) {
    int result;
    // Burst and sync reads take the copy's next block, so no position is passed; normal reads
    // address currentSector_ directly.
    if (copyMode_ == cmBurst)
        result = cdda_ReadAudioBurst(handle_, target);
    else if (copyMode_ == cmSync)
        result = cdda_ReadAudioSync(handle_, target);
    else
        result = cdda_ReadAudio(handle_, target, currentSector_, sectors);
    if (result != 0) {
        // An abort ends the loop in BufferLoad; other failures raise the library's text.
        if (aborted_ || result == CddaError::Aborted) {
            aborted_ = true;
            return false;
        }
        Check(result);
    }
    // The same copy volume scales both channels of every sector read.
    PcmScaleVolume(&CDFormat(), target, sectors * CddaSectorBytes, copyVolume_, copyVolume_);
    return true;
}

int TMMCDReader::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // A disabled reader hands out a full buffer of silence and asks for more, so the stream keeps
    // running without touching the disc.
    if (!enabled_) {
        std::memset(lpWaveHdr->lpData, 0, lpWaveHdr->dwBufferLength);
        lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
        MoreBuffers = true;
        return 0;
    }
    if (OnDataRead) OnDataRead(this);
    {
        std::lock_guard guard(lock_);
        // An abort request holds for this one load.
        const bool aborted = aborted_.exchange(false);
        uint8_t* out = lpWaveHdr->lpData;
        uint32_t room = lpWaveHdr->dwBufferLength;
        uint32_t recorded = 0;
        // Bytes kept from the previous load go out first: with 3000 kept and room for 4096, 3000
        // are copied and 1096 remain for new blocks.
        const size_t rest = std::min<size_t>(bufferFill_ - bufferRead_, room);
        if (rest > 0) {
            std::memcpy(out, sectorBuffer_.data() + bufferRead_, rest);
            bufferRead_ += rest;
            out += rest;
            room -= static_cast<uint32_t>(rest);
            recorded += static_cast<uint32_t>(rest);
        }
        // A block that was read counts even when an abort came meanwhile: a running copy has moved on.
        while (room > 0 && started_ && !aborted && !aborted_ && currentSector_ < endSector_) {
            // The last block is cut to what remains: with 10 blocks per read and 4 sectors left, n
            // is 4.
            const int32_t n = std::min(blocksPerRead_, endSector_ - currentSector_);
            const uint32_t bytes = static_cast<uint32_t>(n) * CddaSectorBytes;
            // A whole block goes straight into the caller's buffer; otherwise it goes into the
            // sector buffer, the part that fits is copied and the rest waits for the next load.
            if (room >= bytes) {
                if (!readBlock(out, n)) break;
                out += bytes;
                room -= bytes;
                recorded += bytes;
            } else {
                if (!readBlock(sectorBuffer_.data(), n)) break;
                std::memcpy(out, sectorBuffer_.data(), room);
                bufferFill_ = bytes;
                bufferRead_ = room;
                recorded += room;
                room = 0;
            }
            // The position moves by the whole block even when only part was delivered, because the
            // rest sits in the sector buffer.
            currentSector_ += n;
        }
        // Any abort seen during this load is cleared in both places, so the next load reads again.
        if (aborted || aborted_) {
            aborted_ = false;
            CddaClearAbort(handle_);
        }
        lpWaveHdr->dwBytesRecorded = recorded;
        // More buffers follow while sectors remain or buffered bytes are still undelivered.
        MoreBuffers = currentSector_ < endSector_ || bufferRead_ < bufferFill_;
    }
    if (OnDataReadEnd) OnDataReadEnd(this);
    return 0;
}
