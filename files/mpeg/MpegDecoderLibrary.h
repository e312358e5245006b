#pragma once
// The MPEG audio decoder binding: the `mpeg_` calls the stream classes use, served by libmpg123,
// which is loaded by name on first use and kept until the process ends.
//
// A decoder attaches to a file only when the file really holds MPEG audio: a bare stream, or a
// RIFF/WAVE file whose format tag is MPEG (0x0050) or MPEG Layer-3 (0x0055), and in both cases
// several frame headers in a row must chain up consistently. A PCM WAV or a text file is refused
// instead of being decoded as noise.
//
// Output is 16-bit PCM at the stream's rate, interleaved; the channel mode reduces a stereo stream
// to its left or right channel or to their mean.
//
// Threads: a decoder is used by one thread at a time, except mpeg_AbortReadData, which may be
// called from any thread while a read is running.

#include <cstdint>
#include <string>

inline constexpr const char* MpegLibraryName = "libmpg123.so.0";
// The oldest library interface level the binding accepts.
inline constexpr int MpegMinimumVersion = 25;
inline constexpr int MpegInfoRecordSize = 166;

// Offsets of the fields of the stream information record (packed, little-endian).
namespace MpegInfoOffset {
inline constexpr int Version = 0;    // 8-bit: 0 MPEG-2/2.5 (low sampling frequencies), 1 MPEG-1
inline constexpr int Layer = 1;      // 32-bit
inline constexpr int SampleRate = 9; // 32-bit, Hz
inline constexpr int BitRate = 13;   // 32-bit, kbit/s; 0 without one constant bit rate
inline constexpr int Mode = 17;      // 8-bit: stereo, joint stereo, dual channel, single channel
inline constexpr int Frames = 18;    // 32-bit
inline constexpr int PlayTime = 22;  // 32-bit, ms
inline constexpr int FrameTime = 26; // 64-bit float, ms
inline constexpr int ID3Block = 38;  // 128 bytes, zero when the file has no tag
} // namespace MpegInfoOffset

// Channel modes of mpeg_SetChannelMode, in the order of TChannelMode.
enum MpegChannelSelect { mcLeft = 0, mcRight = 1, mcBoth = 2, mcDownMix = 3 };

// Our own error codes; codes from the library are offset by MpegLibraryErrorBase.
namespace MpegError {
inline constexpr int CannotOpen = 1;
inline constexpr int NotMpeg = 2;
inline constexpr int NoFile = 3;
inline constexpr int NotOpen = 4;
inline constexpr int NameTooLong = 5;
inline constexpr int Aborted = 6;
inline constexpr int BadParameter = 7;
inline constexpr int NoLibrary = 8;
} // namespace MpegError
inline constexpr int MpegLibraryErrorBase = 1000;

struct MpegDecoder;
using MpegChangeCallback = void (*)(MpegDecoder* handle, void* user);

// Loads the library on first use. A failure shows "Unable to load libmpg123.so.0" or "Invalid
// Mpeg Decoder DLL version" in a message box and answers false; the next call tries again.
bool MpegLibraryAvailable();
// Releases the library and makes the next load use `path` instead of the library's name (an empty
// path restores the name). For tests of the load failures; no decoder may be alive.
void SetMpegLibraryPath(const std::string& path);

// The library's interface level, 0 when it is not loaded.
int mpeg_Version();
MpegDecoder* mpeg_Init(int& status, MpegChangeCallback callback, void* user);
void mpeg_Done(MpegDecoder*& handle);
int mpeg_Clear(MpegDecoder* handle);
int mpeg_SetTrailingHeader(MpegDecoder* handle, int32_t bytes);
int mpeg_SetExactPosition(MpegDecoder* handle, bool exact);
// Attaches the file (an empty name detaches); a file that is not MPEG leaves the decoder empty.
int mpeg_SetFileName(MpegDecoder* handle, const char* name);
int mpeg_GetFileName(MpegDecoder* handle, char* buffer, int size);
bool mpeg_GetEmpty(MpegDecoder* handle);
int mpeg_GetFileInfo(MpegDecoder* handle, uint8_t* record);
int mpeg_SetChannelMode(MpegDecoder* handle, int mode);
int mpeg_GetChannelMode(MpegDecoder* handle, int& mode);
// Positions count frames.
int mpeg_SetPosition(MpegDecoder* handle, int32_t frame);
int32_t mpeg_GetPosition(MpegDecoder* handle);
int mpeg_OpenFile(MpegDecoder* handle);
int mpeg_CloseFile(MpegDecoder* handle);
int mpeg_ResetFile(MpegDecoder* handle);
// PCM bytes decoded (whole sample frames), 0 when nothing more, a negative error code on failure.
int32_t mpeg_ReadDataBytes(MpegDecoder* handle, uint8_t* buffer, int32_t bytes);
int mpeg_AbortReadData(MpegDecoder* handle);
bool mpeg_GetDone(MpegDecoder* handle);
// Walks the whole stream for the exact frame count and play time; the mode arguments are ignored.
int mpeg_ScanFile(MpegDecoder* handle, int mode, int a, int b);
int mpeg_ScanFileEx(MpegDecoder* handle, int a, int b);
// True when the file ends with an ID3v1 tag; `buffer` (128 bytes) receives it.
bool mpeg_ReadID3Tag(MpegDecoder* handle, uint8_t* buffer);
// 0 when a text for `code` was written to `buffer` (terminated, cut to `size`).
int mpeg_GetErrorText(int code, char* buffer, int size);
