#pragma once
// TMMCDReader: the chain source that reads the raw audio sectors of one CD drive (or CD image)
// through the CD digital-audio binding. Its format is fixed: PCM, 44100 Hz, 16 bits, stereo.
//
// A reader selects a device (`SetDeviceID`), reads its table of contents and CD-Text, and plays
// a sector range (`SetTrack` sets it from a track). Sectors are read in blocks of BlocksPerRead:
// straight into the caller's buffer when a whole block fits, else through the sector buffer, whose
// rest the next load hands on first. Every block read gets the copy volume.
//
// The tray of a drive is held shut while any reader reads from it: a process-wide counter per
// device locks on its first lock and releases on its last unlock.
//
// Threads: properties, open/close and start/stop on the main thread; BufferLoad on the driving
// thread. `Abort` may be called from any thread. The lock guards the read position, which the
// main thread may move while a stream runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "files/cd/CdAudioLibrary.h"
#include "stream/MMDSPComponent.h"
#include "stream/MMErrors.h"
#include "stream/MMNotifyEvent.h"

enum TCDDeviceType {
    dtAUTO,
    dtATAPI,
    dtCYBER,
    dtDEC,
    dtGRUNDIG,
    dtHITACHI,
    dtHP,
    dtIBM,
    dtIMS,
    dtKODAK,
    dtMATSHITA,
    dtMITSUMI,
    dtMP,
    dtMS,
    dtNEC,
    dtPANASONIC,
    dtPHILIPS,
    dtPIONEER,
    dtPLASMON,
    dtPLEXTOR,
    dtRICOH,
    dtSONY,
    dtTOSHIBA,
    dtTEAC,
    dtYAMAHA
};
inline constexpr int CDDeviceTypeCount = dtYAMAHA + 1;
// "AutoDetect", then the manufacturers in the order of TCDDeviceType.
const char* CDDeviceTypeName(TCDDeviceType type);

enum TMMCDCopyMode { cmNormal, cmBurst, cmSync };

namespace CDText {
inline constexpr const char* UnableToLoad = "Unable to load libcdio_paranoia.so.2";
inline constexpr const char* FixedFormat = "It's not allowed to change the WaveFormat";
} // namespace CDText

// How many tray locks the readers of this process hold on the device `name`.
int CDDriveLockCount(const std::string& name);

struct TMMCDDevice {
    std::string Name;
    char DriveLetter = 0; // upper case
    TCDDeviceType DeviceType = dtAUTO;
    bool IsImage = false;
    bool Locked = false; // this reader holds a lock on it
};

class TMMCDReader : public TMMDSPComponent {
public:
    // Raises "Unable to load libcdio_paranoia.so.2" without the library.
    TMMCDReader();
    ~TMMCDReader() override;

    static const WAVEFORMATEX& CDFormat();

    const std::vector<TMMCDDevice>& Devices() const { return devices_; }
    int DeviceID() const { return deviceId_; }
    // Negative ids select no device. Not while opened.
    void SetDeviceID(int id);
    // The device whose drive letter is `letter` (either case); -1 when there is none.
    int FindDevice(char letter) const;
    TCDDeviceType DeviceType() const { return deviceType_; }
    void SetDeviceType(TCDDeviceType type);
    std::string DeviceName() const;
    char DriveLetter() const;

    int32_t BlockCount() const { return blockCount_; }
    void SetBlockCount(int32_t sectors);
    TMMCDCopyMode CopyMode() const { return copyMode_; }
    void SetCopyMode(TMMCDCopyMode mode);
    int32_t CopyVolume() const { return copyVolume_; }
    void SetCopyVolume(int32_t volume); // 0 ... 32768, 16384 is unity
    bool IgnoreSpeed() const { return ignoreSpeed_; }
    void SetIgnoreSpeed(bool value);
    int32_t Speed() const { return speed_; }
    void SetSpeed(int32_t speed); // -1 leaves the drive's own
    const std::vector<std::string>& Speeds() const { return speeds_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value) { enabled_ = value; }

    TMMNotifyEvent OnDataRead;
    TMMNotifyEvent OnDataReadEnd;

    // --- the disc ---
    // Reads the table of contents of the selected device; false (and an empty list) when there is
    // no readable disc.
    bool ReadTOC();
    const CddaTrackList& Tracks() const { return tracks_; }
    int TrackCount() const { return tracks_.Count; }
    // Reads the CD-Text of the selected device; null when the disc holds none.
    const CddaCDTextInfo* ReadCDText();
    const CddaCDTextInfo* CDTextInfo() const { return cdText_; }
    // Raises the library's text for a failed call.
    void Check(int result) const;

    // --- the range ---
    void SetTrack(int index);
    int32_t StartSector() const { return startSector_; }
    int32_t EndSector() const { return endSector_; }
    int32_t CurrentSector() const;
    void SetCurrentSector(int32_t sector);
    int64_t LengthMs() const;
    int64_t PositionMs() const;
    void SetPositionMs(int64_t ms);

    void LockDrive();
    void UnlockDrive();
    void Abort();

    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    void freeCDText();
    // False when the read was aborted (nothing was read).
    bool readBlock(uint8_t* target, int32_t sectors);

    CddaHandle* handle_ = nullptr;
    int initStatus_ = 0;
    std::vector<TMMCDDevice> devices_;
    int deviceId_ = CddaNoDevice;
    TCDDeviceType deviceType_ = dtAUTO;
    int32_t blockCount_ = 10;
    TMMCDCopyMode copyMode_ = cmNormal;
    int32_t copyVolume_ = 16384;
    bool ignoreSpeed_ = false;
    int32_t speed_ = -1;
    bool enabled_ = true;
    std::vector<std::string> speeds_{"Default"};

    CddaTrackList tracks_{};
    CddaCDTextInfo* cdText_ = nullptr;
    int locks_ = 0; // locks this reader holds on its device

    mutable std::mutex lock_;
    int32_t startSector_ = 0, endSector_ = 0;
    int32_t rangeCurrent_ = 0; // where the next start begins
    int32_t currentSector_ = 0;
    int32_t blocksPerRead_ = 0;
    bool copying_ = false;
    std::vector<uint8_t> sectorBuffer_;
    size_t bufferFill_ = 0, bufferRead_ = 0;
    std::atomic<bool> aborted_{false};
};
