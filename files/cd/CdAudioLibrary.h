#pragma once
// The CD digital-audio binding: the `cdda_` calls the CD reader uses, served by libcdio and
// libcdio-paranoia. The library is loaded by name on first use (libcdio_paranoia.so.2, which
// brings libcdio and its cdda layer with it), its version checked, and kept until the process
// ends.
//
// Devices are the CD drives libcdio finds, followed by the CD images the user names (cue/bin,
// cdrdao .toc, Nero .nrg) through TONALIS_CD_IMAGES and the "Images" value of the CD settings key,
// both lists of paths separated by ':'. They get the drive letters D, E, ... in that order, so a
// ".cda" name such as "D:\Track01.cda" finds its device. The list is taken when a handle is made.
//
// Copy modes: `cdda_ReadAudio` reads sectors as they come; the burst copy streams a range through
// libcdio's cdda layer; the sync copy runs the range through paranoia's overlap verification.
// Every read is held inside the disc: libcdio answers reads past the lead-out of an image (a
// truncated .bin) with whatever was in the buffer, so such a read is an error here.
//
// Results are 0 on success or a code whose text cdda_GetErrorText gives. Drive operations an image
// cannot do (speed, tray lock, load, analogue play) answer success there.
//
// Threads: a handle is used by one thread at a time, except cdda_AbortReading, which may be called
// from any thread while a read runs.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* CddaLibraryName = "libcdio_paranoia.so.2";
// The oldest library accepted, as major * 10 + minor of libcdio.
inline constexpr int CddaMinimumVersion = 20;
inline constexpr int CddaSectorBytes = 2352;
// A raw sector with its sub-channel bytes; the reader's sector buffer is sized in these.
inline constexpr int CddaRawSectorBytes = 2368;
inline constexpr int CddaFastestSpeed = 0xFFFF;
inline constexpr int CddaNoDevice = -2;
inline constexpr int CddaMaxTracks = 99;

namespace CddaError {
inline constexpr int NoLibrary = 1;
inline constexpr int InitFailed = 2;
inline constexpr int NoDevice = 3;
inline constexpr int BadDevice = 4;
inline constexpr int CannotOpen = 5;
inline constexpr int NoDisc = 6;
inline constexpr int NoTOC = 7;
inline constexpr int NoCDText = 8;
inline constexpr int PastEnd = 9;
inline constexpr int ReadFailed = 10;
inline constexpr int NoCopy = 11;
inline constexpr int Aborted = 12;
inline constexpr int BadParameter = 13;
inline constexpr int NoExtraction = 14;
inline constexpr int NoISRC = 15;
// libcdio's driver results: DriverBase - result (its own texts).
inline constexpr int DriverBase = 100;
// The cdda layer's open failures: ExtractionBase + its code.
inline constexpr int ExtractionBase = 200;
} // namespace CddaError

// One table-of-contents entry. MSF values are packed: minutes in the lowest byte, seconds in the
// next, frames in the third. A start MSF counts the 150-frame lead-in; a length MSF does not.
struct CddaTrack {
    int32_t Number = 0;
    uint32_t StartMSF = 0;
    uint32_t LengthMSF = 0;
    bool Audio = true;
};

struct CddaTrackList {
    int32_t Count = 0;
    uint32_t LeadOutMSF = 0;
    CddaTrack Tracks[CddaMaxTracks];
};

struct CddaCDTextTrack {
    std::string Title;
    std::string Performer;
};

struct CddaCDTextInfo {
    std::string Title; // the disc's
    std::string Performer;
    std::vector<CddaCDTextTrack> Tracks; // from the disc's first track on
};

// Device status bits of cdda_GetDeviceStatus.
namespace CddaStatus {
inline constexpr uint32_t Ready = 1;
inline constexpr uint32_t Image = 2;
inline constexpr uint32_t Playing = 4;
} // namespace CddaStatus

// Capability bits of cdda_GetDeviceCaps.
namespace CddaCaps {
inline constexpr uint32_t ReadAudio = 1;
inline constexpr uint32_t Lock = 2;
inline constexpr uint32_t Eject = 4;
inline constexpr uint32_t CloseTray = 8;
inline constexpr uint32_t SelectSpeed = 16;
inline constexpr uint32_t PlayAudio = 32;
} // namespace CddaCaps

struct CddaHandle;

// Loads the library on first use. A failure shows "Unable to load libcdio_paranoia.so.2" or
// "Invalid CDDA DLL version" in a message box and answers false; the next call tries again.
bool CddaLibraryAvailable();
// Releases the library and makes the next load use `path` instead of the library's name (an empty
// path restores the name). For tests of the load failures; no handle may be alive.
void SetCddaLibraryPath(const std::string& path);
// The image paths named by TONALIS_CD_IMAGES and the settings value, in that order, without repeats.
std::vector<std::string> CdImageNames();

// True when device `index` of the handle is a CD image rather than a drive.
bool CddaDeviceIsImage(CddaHandle* handle, int index);
// Ends an abort request once the reader has seen it, so the next read runs.
void CddaClearAbort(CddaHandle* handle);

// The library's version (major * 10 + minor), 0 when it is not loaded.
int cdda_Version();
// A handle even on failure (status then holds the code every later call answers).
CddaHandle* cdda_Init(int& status, int flags);
void cdda_Done(CddaHandle*& handle);
int cdda_GetNumDevices(CddaHandle* handle);
// `id` < 0 selects no device.
int cdda_SetDeviceID(CddaHandle* handle, int id);
int cdda_SetDeviceType(CddaHandle* handle, int type, int flags);
int cdda_GetDeviceName(CddaHandle* handle, int index, char* buffer, int size);
int cdda_GetDriveLetter(CddaHandle* handle, int index, char& letter);
// Closes the selected device and opens it again (for reading when `forReading` is non-zero).
int cdda_OpenDevice(CddaHandle* handle, int forReading);
int cdda_CloseDevice(CddaHandle* handle);
// 0 when a disc with tracks is in the selected device.
int cdda_GetDeviceReady(CddaHandle* handle);
int cdda_GetDeviceStatus(CddaHandle* handle, uint32_t& status);
int cdda_GetDeviceCaps(CddaHandle* handle, uint32_t& caps);
int cdda_ReadTOC(CddaHandle* handle, CddaTrackList& tracks);
// `info` is made by the call and freed by cdda_FreeCDText.
int cdda_ReadCDText(CddaHandle* handle, CddaCDTextInfo*& info);
int cdda_FreeCDText(CddaHandle* handle, CddaCDTextInfo*& info);
int cdda_ReadISRC(CddaHandle* handle, int track, char* buffer, int size);
int cdda_ReadUPC(CddaHandle* handle, char* buffer, int size);
// In multiples of single speed; CddaFastestSpeed for the fastest, a negative value leaves it.
int cdda_SetSpeed(CddaHandle* handle, int speed);
int cdda_LockMedia(CddaHandle* handle, int lock);
int cdda_LoadMedia(CddaHandle* handle, int load);
int cdda_GetPosition(CddaHandle* handle, uint32_t& msf);
int cdda_GetCurrentTrack(CddaHandle* handle, int& track);
int cdda_PlayAudio(CddaHandle* handle, int32_t startSector, int32_t sectorCount);
int cdda_StopAudio(CddaHandle* handle);
int cdda_PauseAudio(CddaHandle* handle);
int cdda_ResumeAudio(CddaHandle* handle);
int cdda_AbortReading(CddaHandle* handle);
// Reads `count` sectors from `start` into `buffer` (count * 2352 bytes of 16-bit stereo PCM).
int cdda_ReadAudio(CddaHandle* handle, uint8_t* buffer, int32_t start, int32_t count);
// A copy of `count` sectors from `start`; each read delivers the next `perRead` sectors (fewer at
// the end of the range).
int cdda_InitBurstCopy(CddaHandle* handle, int perRead, int32_t start, int32_t count);
int cdda_DoneBurstCopy(CddaHandle* handle);
int cdda_ReadAudioBurst(CddaHandle* handle, uint8_t* buffer);
int cdda_InitSyncCopy(CddaHandle* handle, int perRead, int32_t start, int32_t count);
int cdda_DoneSyncCopy(CddaHandle* handle);
int cdda_ReadAudioSync(CddaHandle* handle, uint8_t* buffer);
// 0 when a text for `code` was written to `buffer` (terminated, cut to `size`).
int cdda_GetErrorText(int code, char* buffer, int size);
