/*
 * Implements the mpeg_ decoder interface on libmpg123, loaded at run time. A decoder goes through
 * two stages. First, attach (on a file name, or on a scan while closed) opens the file, finds the
 * audio window, looks for frame headers, probes format and length with a temporary mpg123 handle,
 * fills the information record and closes everything again. Then mpeg_OpenFile holds a handle and
 * descriptor for decoding until mpeg_CloseFile. The library reads only through windowRead and
 * windowSeek, which show the window as a whole file. Errors are MpegError codes or
 * MpegLibraryErrorBase plus the library's code, negated by mpeg_ReadDataBytes.
 */
#include "files/mpeg/MpegDecoderLibrary.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include "files/id3/ID3v1Tag.h"
#include "files/mpeg/MpegFrameHeader.h"
#include "files/riff/RiffWave.h"
#include "stream/RuntimeLibrary.h"

namespace {

// --- the library ---

struct Library {
    // Each pointer has the exact type of the libmpg123 function it is bound to, so calls through
    // it keep checked signatures.
    decltype(&mpg123_init) init = nullptr;
    decltype(&mpg123_new) create = nullptr;
    decltype(&mpg123_delete) destroy = nullptr;
    decltype(&mpg123_param) param = nullptr;
    decltype(&mpg123_format_none) formatNone = nullptr;
    decltype(&mpg123_format) format = nullptr;
    decltype(&mpg123_replace_reader_handle) replaceReader = nullptr;
    decltype(&mpg123_open_handle) openHandle = nullptr;
    decltype(&mpg123_close) close = nullptr;
    decltype(&mpg123_read) read = nullptr;
    decltype(&mpg123_getformat) getFormat = nullptr;
    decltype(&mpg123_info) info = nullptr;
    decltype(&mpg123_framelength) frameLength = nullptr;
    decltype(&mpg123_length) length = nullptr;
    decltype(&mpg123_spf) spf = nullptr;
    decltype(&mpg123_seek) seek = nullptr;
    decltype(&mpg123_tell) tell = nullptr;
    decltype(&mpg123_scan) scan = nullptr;
    decltype(&mpg123_plain_strerror) plainError = nullptr;
    decltype(&mpg123_errcode) errorCode = nullptr;
};

// The interface level: what the library reports where it can, else the level libtool encodes in
// the file name the soname link resolves to (libmpg123.so.0.47.0 is level 47).
RuntimeVersion interfaceLevel(const RuntimeLibrary& library) {
    using LibVersion = unsigned int (*)(unsigned int*);
    if (auto reported = reinterpret_cast<LibVersion>(library.Symbol("mpg123_libversion"))) {
        unsigned int patch = 0;
        // The patch level is ignored, and the level is clamped into int.
        return {static_cast<int>(std::min<unsigned>(reported(&patch), INT_MAX)), {}};
    }
    // Matches the three numbers after ".so" at the end of the resolved file name and keeps the
    // middle one.
    static const std::regex numbered(R"(\.so\.\d+\.(\d+)\.\d+$)");
    std::smatch m;
    const std::string name = std::filesystem::path(library.RealPath()).filename().string();
    // A name that does not match gives a default-constructed version.
    if (!std::regex_search(name, m, numbered)) return {};
    return {std::stoi(m[1].str()), {}};
}

void describe(RuntimeLibrarySpec& spec, Library& lib) {
    // Every symbol is required; a missing one reports the MissingSymbol text.
    spec.Symbols = {
        RequiredSymbol("mpg123_init", lib.init),
        RequiredSymbol("mpg123_new", lib.create),
        RequiredSymbol("mpg123_delete", lib.destroy),
        RequiredSymbol("mpg123_param", lib.param),
        RequiredSymbol("mpg123_format_none", lib.formatNone),
        RequiredSymbol("mpg123_format", lib.format),
        RequiredSymbol("mpg123_replace_reader_handle", lib.replaceReader),
        RequiredSymbol("mpg123_open_handle", lib.openHandle),
        RequiredSymbol("mpg123_close", lib.close),
        RequiredSymbol("mpg123_read", lib.read),
        RequiredSymbol("mpg123_getformat", lib.getFormat),
        RequiredSymbol("mpg123_info", lib.info),
        RequiredSymbol("mpg123_framelength", lib.frameLength),
        RequiredSymbol("mpg123_length", lib.length),
        RequiredSymbol("mpg123_spf", lib.spf),
        RequiredSymbol("mpg123_seek", lib.seek),
        RequiredSymbol("mpg123_tell", lib.tell),
        RequiredSymbol("mpg123_scan", lib.scan),
        RequiredSymbol("mpg123_plain_strerror", lib.plainError),
        RequiredSymbol("mpg123_errcode", lib.errorCode),
    };
    spec.Version = interfaceLevel;
    spec.MinimumVersion = MpegMinimumVersion;
    // mpg123_init must succeed before the library counts as ready; any other result reports
    // "init".
    spec.Ready = [&lib] { return lib.init() == MPG123_OK ? std::string() : std::string("init"); };
    // The texts name the library by its usual name even when a test loads another file.
    spec.Texts.NotFound = "Unable to load libmpg123.so.0";
    spec.Texts.TooOld = "Invalid Mpeg Decoder DLL version";
    spec.Texts.MissingSymbol = "Invalid Mpeg Decoder DLL version";
    spec.Texts.NotReady = "Unable to load libmpg123.so.0";
}

// Made on first use and never destroyed: the library stays loaded until the process ends, whatever
// thread still decodes while static objects are torn down.
RuntimeBinding<Library>& binding() {
    static auto* instance = new RuntimeBinding<Library>(MpegLibraryName, describe);
    return *instance;
}

const Library* loaded() {
    // Null when the library could not be loaded; each entry point checks this before touching
    // mpg123.
    return binding().Loaded();
}

} // namespace

bool MpegLibraryAvailable() {
    return binding().Available("MPEG");
}

void SetMpegLibraryPath(const std::string& path) {
    binding().SetPath(path);
}

int mpeg_Version() {
    return binding().Version();
}

// --- the decoder ---

struct MpegDecoder {
    // Called by notify with user after a file is set, cleared or scanned.
    MpegChangeCallback callback = nullptr;
    void* user = nullptr;
    std::string fileName;
    int32_t trailingHeader = 0;
    bool exact = false;
    int channelMode = mcBoth;

    // True until attach succeeds; detach sets it back.
    bool empty = true;
    // Handed out by mpeg_GetFileInfo; its ID3Block part holds a copy of tag.
    uint8_t info[MpegInfoRecordSize] = {};
    bool hasTag = false;
    uint8_t tag[ID3v1Size] = {};
    // nativeChannels, rate and samplesPerFrame are the stream's own format from the attach probe,
    // and mpeg_OpenFile fixes the output to them.
    int nativeChannels = 0;
    long rate = 0;
    int samplesPerFrame = 0;

    // The bytes the library sees: the audio part of the file as a file of its own.
    int fd = -1;
    // fd bytes windowStart..windowStart+windowLength are shown to the library, with readPos
    // counted from windowStart.
    int64_t windowStart = 0, windowLength = 0, readPos = 0;

    mpg123_handle* mh = nullptr; // while open for decoding
    bool done = false;
    bool decodedAny = false; // audio came out since the file was opened or positioned
    int32_t closedFrame = 0; // position while not open
    // Atomic because AbortRead may come from another thread while a read loop runs.
    std::atomic<bool> abort{false};
    // Stereo buffer reused by reads that reduce to one channel.
    std::vector<int16_t> scratch;

    void notify() {
        if (callback) callback(this, user);
    }
};

namespace {

ssize_t windowRead(void* h, void* buffer, size_t bytes) {
    auto* d = static_cast<MpegDecoder*>(h);
    // Never reads past windowLength, and returns 0 at the window's end. Example: a 1000-byte
    // window at readPos 900 with 4096 asked reads 100 bytes.
    const int64_t left = d->windowLength - d->readPos;
    if (left <= 0) return 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(bytes)));
    const ssize_t got = pread(d->fd, buffer, want, d->windowStart + d->readPos);
    if (got > 0) d->readPos += got;
    return got;
}

off_t windowSeek(void* h, off_t offset, int whence) {
    auto* d = static_cast<MpegDecoder*>(h);
    // Targets are relative to the window. A target past the end is accepted and later reads give
    // 0; a negative target fails with -1.
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += d->readPos;
    else if (whence == SEEK_END)
        target += d->windowLength;
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0) return -1;
    d->readPos = target;
    return static_cast<off_t>(target);
}

// The descriptor belongs to the decoder and is closed by closeFd, so the library has nothing to
// clean up.
void windowCleanup(void*) {}

int libraryError(const Library& lib, mpg123_handle* mh, int result) {
    // MPG123_ERR means the real code is stored on the handle. The base offset lets
    // mpeg_GetErrorText tell library codes from MpegError values.
    const int code = (result == MPG123_ERR && mh) ? lib.errorCode(mh) : result;
    return MpegLibraryErrorBase + std::abs(code);
}

// Little-endian, matching the readers' get32.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool readAt(int fd, int64_t offset, uint8_t* buffer, size_t bytes) {
    size_t done = 0;
    // Loops because pread may return fewer bytes than asked; an error or end of file gives false.
    while (done < bytes) {
        const ssize_t got = pread(fd, buffer + done, bytes - done, offset + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

void closeFd(MpegDecoder* d) {
    if (d->fd >= 0) ::close(d->fd);
    d->fd = -1;
}

// Finds the audio part of the file: the data chunk of a RIFF/WAVE file with an MPEG format tag,
// else the whole file; less the trailing header. Leaves the file open in d->fd.
int openWindow(MpegDecoder* d, int64_t& tagEnd) {
    closeFd(d);
    // The same name check as the RIFF code, and a rejected name counts as unopenable.
    if (!RiffValidName(d->fileName)) return MpegError::CannotOpen;
    const int fd = ::open(d->fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MpegError::CannotOpen;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return MpegError::CannotOpen;
    }
    d->fd = fd;
    const int64_t size = st.st_size;
    d->windowStart = 0;
    // By default the window is the whole file, and the tag search ends at the file's end.
    d->windowLength = size;
    tagEnd = size;
    uint8_t head[12] = {};
    if (size >= 12 && readAt(fd, 0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        PRiffWaveInfo riff;
        // A RIFF/WAVE file that is not MPEG is refused here and never handed to the library.
        if (RiffWaveOpen(d->fileName, riff) != rcOK || !riff->Format || riff->DataOffset <= 0)
            return MpegError::NotMpeg;
        const uint16_t formatTag = riff->Format->wFormatTag;
        if (formatTag != 0x0050 && formatTag != 0x0055) return MpegError::NotMpeg;
        // The chunk's own size: MPEG data does not come in whole blocks of nBlockAlign.
        uint8_t declared[4];
        // The declared chunk size lies in the 4 bytes before the data offset.
        if (!readAt(fd, riff->DataOffset - 4, declared, 4)) return MpegError::NotMpeg;
        const int64_t chunkSize =
            declared[0] | declared[1] << 8 | declared[2] << 16 | int64_t{declared[3]} << 24;
        d->windowStart = riff->DataOffset;
        // A size of 0, or one that overruns the file, falls back to everything from the data
        // offset on. Example: data at 60 in a 10000-byte file declaring 20000 gives 9940.
        d->windowLength =
            (chunkSize > 0 && riff->DataOffset + chunkSize <= size) ? chunkSize : size - riff->DataOffset;
    } else {
        // For plain files the ID3v1 search ends before the trailing header; in RIFF files tagEnd
        // stays at the file's end.
        tagEnd = std::max<int64_t>(0, size - d->trailingHeader);
    }
    // The trailing header is cut from the window in both cases, never below 0.
    d->windowLength = std::max<int64_t>(0, d->windowLength - d->trailingHeader);
    d->readPos = 0;
    return 0;
}

// Several consistent frame headers near the start of the audio part (after an ID3v2 tag).
bool looksLikeMpeg(MpegDecoder* d) {
    int64_t skip = 0;
    uint8_t id3[10];
    if (d->windowLength >= 10 && readAt(d->fd, d->windowStart, id3, 10) && std::memcmp(id3, "ID3", 3) == 0 &&
        (id3[6] | id3[7] | id3[8] | id3[9]) < 0x80) {
        // An ID3v2 size is four 7-bit bytes, and bit 0x10 of the flags adds a 10-byte footer.
        // Example: size bytes 00 00 02 01 give 257, so the skip is 267.
        skip = 10 + ((int64_t{id3[6]} << 21) | (id3[7] << 14) | (id3[8] << 7) | id3[9]);
        if (id3[5] & 0x10) skip += 10;
    }
    // A tag that fills the whole window leaves no audio to check.
    if (skip >= d->windowLength) return false;
    const int64_t available = d->windowLength - skip;
    constexpr int64_t probeBytes = 65536;
    size_t n = static_cast<size_t>(std::min(available, probeBytes));
    std::vector<uint8_t> probe(n);
    if (!readAt(d->fd, d->windowStart + skip, probe.data(), n)) return false;
    // A run that reaches the end of a short stream must not count a trailing tag as data.
    if (available <= probeBytes && n >= ID3v1Size && std::memcmp(&probe[n - ID3v1Size], "TAG", 3) == 0)
        n -= ID3v1Size;
    // At least three consistent frames must be found in the first 64 KiB.
    return FindMpegFrames(probe.data(), n, 3) >= 0;
}

int newHandle(const Library& lib, MpegDecoder* d, mpg123_handle*& out) {
    int err = MPG123_OK;
    mpg123_handle* mh = lib.create(nullptr, &err);
    if (!mh) return MpegLibraryErrorBase + std::abs(err);
    // Library messages are silenced; failures come back only as codes.
    lib.param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    int r = lib.replaceReader(mh, windowRead, windowSeek, windowCleanup);
    if (r == MPG123_OK) {
        // Reset so the library starts at the window's first byte.
        d->readPos = 0;
        r = lib.openHandle(mh, d);
    }
    if (r != MPG123_OK) {
        const int code = libraryError(lib, mh, r);
        lib.destroy(mh);
        return code;
    }
    out = mh;
    return 0;
}

void closeHandle(const Library& lib, mpg123_handle*& mh) {
    // Nulls the caller's pointer, so a repeated call does nothing.
    if (!mh) return;
    lib.close(mh);
    lib.destroy(mh);
    mh = nullptr;
}

void fillInfo(const Library& lib, MpegDecoder* d, mpg123_handle* mh) {
    mpg123_frameinfo fi{};
    lib.info(mh, &fi);
    // Only the part before ID3Block is cleared; the tag copy is rewritten at the end.
    std::memset(d->info, 0, MpegInfoOffset::ID3Block);
    d->info[MpegInfoOffset::Version] = fi.version == MPG123_1_0 ? 1 : 0;
    put32(d->info + MpegInfoOffset::Layer, static_cast<uint32_t>(fi.layer));
    put32(d->info + MpegInfoOffset::SampleRate, static_cast<uint32_t>(fi.rate));
    // A bit rate of 0 marks a stream that is not constant bit rate; GetMpegFileInfo's exact path
    // depends on that.
    put32(d->info + MpegInfoOffset::BitRate, fi.vbr == MPG123_CBR ? static_cast<uint32_t>(fi.bitrate) : 0);
    d->info[MpegInfoOffset::Mode] = static_cast<uint8_t>(fi.mode);
    const off_t frames = lib.frameLength(mh);
    // A negative (unknown) frame count is clamped to 0.
    put32(d->info + MpegInfoOffset::Frames, static_cast<uint32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX)));
    // A length header that says nothing (a short or empty Xing frame) gives way to the frames.
    const off_t headerSamples = lib.length(mh);
    const off_t samples = headerSamples > 0 ? headerSamples : static_cast<off_t>(frames) * lib.spf(mh);
    // Rounded to the nearest ms. Example: 1323000 samples at 44100 Hz gives 1323022050 / 44100,
    // which is 30000 ms.
    const int64_t ms = (samples > 0 && fi.rate > 0) ? (int64_t{samples} * 1000 + fi.rate / 2) / fi.rate : 0;
    put32(d->info + MpegInfoOffset::PlayTime, static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX)));
    const int spf = lib.spf(mh);
    // Example: 1152 samples per frame at 44100 Hz gives 26.122 ms.
    const double frameMs = (spf > 0 && fi.rate > 0) ? spf * 1000.0 / fi.rate : 0.0;
    std::memcpy(d->info + MpegInfoOffset::FrameTime, &frameMs, sizeof frameMs);
    std::memcpy(d->info + MpegInfoOffset::ID3Block, d->tag, ID3v1Size);
}

// Reads the format and information of a freshly opened handle.
int probeFormat(const Library& lib, MpegDecoder* d, mpg123_handle* mh, bool scan) {
    long rate = 0;
    int channels = 0, encoding = 0;
    int r = lib.getFormat(mh, &rate, &channels, &encoding);
    if (r != MPG123_OK) return libraryError(lib, mh, r);
    // Only mono or stereo with a positive rate counts as MPEG.
    if (rate <= 0 || (channels != 1 && channels != 2)) return MpegError::NotMpeg;
    // With scan, the library reads through the whole stream first, so the length figures below
    // come from that pass.
    if (scan && (r = lib.scan(mh)) != MPG123_OK) return libraryError(lib, mh, r);
    d->rate = rate;
    d->nativeChannels = channels;
    d->samplesPerFrame = lib.spf(mh);
    if (d->samplesPerFrame <= 0) return MpegError::NotMpeg;
    fillInfo(lib, d, mh);
    return 0;
}

// Looks for "TAG" in the 128 bytes just before tagEnd. Fewer bytes, a short read or no marker
// leaves hasTag false and tag zeroed.
void readTag(MpegDecoder* d, int64_t tagEnd) {
    d->hasTag = false;
    std::memset(d->tag, 0, sizeof d->tag);
    if (tagEnd < ID3v1Size) return;
    uint8_t block[ID3v1Size];
    if (readAt(d->fd, tagEnd - ID3v1Size, block, ID3v1Size) && std::memcmp(block, "TAG", 3) == 0) {
        std::memcpy(d->tag, block, ID3v1Size);
        d->hasTag = true;
    }
}

// Returns to the no-file state but keeps fileName, callback and settings. lib may be null, and
// then only the descriptor is closed.
void detach(const Library* lib, MpegDecoder* d) {
    if (lib) closeHandle(*lib, d->mh);
    closeFd(d);
    d->empty = true;
    d->hasTag = false;
    d->done = false;
    d->closedFrame = 0;
    d->nativeChannels = 0;
    d->rate = 0;
    d->samplesPerFrame = 0;
    std::memset(d->info, 0, sizeof d->info);
    std::memset(d->tag, 0, sizeof d->tag);
}

int attach(const Library& lib, MpegDecoder* d, bool scan) {
    int64_t tagEnd = 0;
    int code = openWindow(d, tagEnd);
    if (code == 0 && !looksLikeMpeg(d)) code = MpegError::NotMpeg;
    mpg123_handle* mh = nullptr;
    if (code == 0) {
        readTag(d, tagEnd);
        code = newHandle(lib, d, mh);
    }
    if (code == 0) code = probeFormat(lib, d, mh, scan);
    // The probe handle and descriptor are closed on success too, so an attached decoder holds no
    // open file until mpeg_OpenFile.
    closeHandle(lib, mh);
    closeFd(d);
    if (code != 0) {
        // Any failure leaves the decoder empty while keeping its file name.
        detach(&lib, d);
        return code;
    }
    d->empty = false;
    return 0;
}

int outputChannels(const MpegDecoder* d) {
    // Two channels only for a stereo stream with both channels chosen.
    return (d->nativeChannels == 2 && d->channelMode == mcBoth) ? 2 : 1;
}

// Reduces interleaved stereo to one channel as the channel mode asks.
void reduce(const int16_t* stereo, int16_t* out, size_t frames, int mode) {
    for (size_t i = 0; i < frames; ++i) {
        const int l = stereo[2 * i], r = stereo[2 * i + 1];
        // The downmix uses integer division, which truncates toward zero. Example: l 3, r -6 gives
        // -1.
        out[i] = static_cast<int16_t>(mode == mcLeft ? l : mode == mcRight ? r : (l + r) / 2);
    }
}

} // namespace

MpegDecoder* mpeg_Init(int& status, MpegChangeCallback callback, void* user) {
    // Without the library no decoder is made, and status says why.
    if (!loaded()) {
        status = MpegError::NoLibrary;
        return nullptr;
    }
    auto* d = new MpegDecoder;
    d->callback = callback;
    d->user = user;
    status = 0;
    return d;
}

// Takes the pointer by reference and nulls it, so the caller's copy cannot be used again.
void mpeg_Done(MpegDecoder*& handle) {
    if (!handle) return;
    detach(loaded(), handle);
    delete handle;
    handle = nullptr;
}

int mpeg_Clear(MpegDecoder* d) {
    if (!d) return MpegError::BadParameter;
    detach(loaded(), d);
    d->fileName.clear();
    d->notify();
    return 0;
}

int mpeg_SetTrailingHeader(MpegDecoder* d, int32_t bytes) {
    if (!d || bytes < 0) return MpegError::BadParameter;
    d->trailingHeader = bytes;
    return 0;
}

int mpeg_SetExactPosition(MpegDecoder* d, bool exact) {
    if (!d) return MpegError::BadParameter;
    d->exact = exact;
    return 0;
}

int mpeg_SetFileName(MpegDecoder* d, const char* name) {
    const Library* lib = loaded();
    if (!d || !name) return MpegError::BadParameter;
    if (!lib) return MpegError::NoLibrary;
    // Checked before anything is detached, so a rejected call keeps the current file; 255
    // characters fit the 256-byte buffers callers pass to mpeg_GetFileName.
    if (std::strlen(name) > 255) return MpegError::NameTooLong;
    detach(lib, d);
    d->fileName = name;
    // An empty name only detaches; otherwise attach runs, scanning when exact is set. Listeners
    // are told either way.
    const int code = d->fileName.empty() ? 0 : attach(*lib, d, d->exact);
    d->notify();
    return code;
}

int mpeg_GetFileName(MpegDecoder* d, char* buffer, int size) {
    if (!d || !buffer || size <= 0) return MpegError::BadParameter;
    // Truncates to size-1 bytes and always terminates the buffer.
    const size_t n = std::min(d->fileName.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, d->fileName.data(), n);
    buffer[n] = 0;
    return 0;
}

bool mpeg_GetEmpty(MpegDecoder* d) {
    return !d || d->empty;
}

int mpeg_GetFileInfo(MpegDecoder* d, uint8_t* record) {
    if (!d || !record) return MpegError::BadParameter;
    std::memcpy(record, d->info, MpegInfoRecordSize);
    // The record is copied even when empty, where it is all zeros, and the status says NoFile.
    return d->empty ? MpegError::NoFile : 0;
}

int mpeg_SetChannelMode(MpegDecoder* d, int mode) {
    if (!d || mode < mcLeft || mode > mcDownMix) return MpegError::BadParameter;
    // Refused while open, because the output format was fixed at open time.
    if (d->mh) return MpegError::BadParameter; // the output format is fixed while open
    d->channelMode = mode;
    return 0;
}

int mpeg_GetChannelMode(MpegDecoder* d, int& mode) {
    if (!d) return MpegError::BadParameter;
    mode = d->channelMode;
    return 0;
}

int mpeg_OpenFile(MpegDecoder* d) {
    const Library* lib = loaded();
    if (!d) return MpegError::BadParameter;
    if (!lib) return MpegError::NoLibrary;
    if (d->empty) return MpegError::NoFile;
    if (d->mh) return 0;
    int64_t tagEnd = 0;
    // The window is worked out again from the file as it is now.
    int code = openWindow(d, tagEnd);
    mpg123_handle* mh = nullptr;
    if (code == 0) code = newHandle(*lib, d, mh);
    if (code == 0) {
        // Fix the output to the stream's own rate and channel count, 16-bit.
        lib->formatNone(mh);
        lib->format(mh, d->rate, d->nativeChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
        long rate = 0;
        int channels = 0, encoding = 0;
        // getformat confirms the forced format before the handle is kept.
        const int r = lib->getFormat(mh, &rate, &channels, &encoding);
        if (r != MPG123_OK) code = libraryError(*lib, mh, r);
    }
    if (code != 0) {
        closeHandle(*lib, mh);
        closeFd(d);
        return code;
    }
    d->mh = mh;
    d->done = false;
    // A frame set while closed is dropped here, so positioning must follow the open, as
    // TMMMPEGFile::Started does.
    d->closedFrame = 0;
    d->decodedAny = false;
    return 0;
}

int mpeg_CloseFile(MpegDecoder* d) {
    if (!d) return MpegError::BadParameter;
    // The attached state (empty, info, tag) stays; only the handle and descriptor go.
    if (const Library* lib = loaded()) closeHandle(*lib, d->mh);
    closeFd(d);
    d->done = false;
    return 0;
}

int mpeg_ResetFile(MpegDecoder* d) {
    const Library* lib = loaded();
    if (!d) return MpegError::BadParameter;
    if (!lib || !d->mh) return MpegError::NotOpen;
    const off_t r = lib->seek(d->mh, 0, SEEK_SET);
    if (r < 0) return libraryError(*lib, d->mh, static_cast<int>(r));
    d->done = false;
    d->decodedAny = false;
    return 0;
}

int mpeg_SetPosition(MpegDecoder* d, int32_t frame) {
    const Library* lib = loaded();
    // Negative frames are rejected.
    if (!d || frame < 0) return MpegError::BadParameter;
    if (!lib || !d->mh) {
        // With no open handle the frame is only stored, and mpeg_GetPosition returns it.
        d->closedFrame = frame;
        return 0;
    }
    // Frame N is output sample N x samples-per-frame: positions follow the delivered audio, with
    // the encoder's delay and padding already trimmed. The library rebuilds the decoder state.
    const off_t r = lib->seek(d->mh, static_cast<off_t>(frame) * d->samplesPerFrame, SEEK_SET);
    if (r < 0) return libraryError(*lib, d->mh, static_cast<int>(r));
    d->done = false;
    d->decodedAny = false;
    return 0;
}

int32_t mpeg_GetPosition(MpegDecoder* d) {
    const Library* lib = loaded();
    if (!d) return 0;
    if (!lib || !d->mh) return d->closedFrame;
    const off_t sample = lib->tell(d->mh);
    // The library's sample offset divided by samples per frame, rounded down; an error's negative
    // offset clamps to 0. Example: sample 115300 gives frame 100.
    return static_cast<int32_t>(std::clamp<int64_t>(sample / d->samplesPerFrame, 0, INT32_MAX));
}

int32_t mpeg_ReadDataBytes(MpegDecoder* d, uint8_t* buffer, int32_t bytes) {
    const Library* lib = loaded();
    if (!d || !buffer || bytes < 0) return -MpegError::BadParameter;
    if (!lib || !d->mh) return -MpegError::NotOpen;
    const int channels = outputChannels(d);
    const bool reducing = channels != d->nativeChannels;
    // Trimmed to whole output sample frames. Example: 1001 bytes gives 1000 for stereo and for
    // mono.
    bytes -= bytes % (2 * channels);
    // Each call clears an earlier abort, so AbortRead only stops a read that is already running.
    d->abort = false;
    int32_t got = 0;
    while (got < bytes && !d->done && !d->abort) {
        size_t n = 0;
        int r;
        if (reducing) {
            // Each mono frame wanted needs 4 bytes of decoded stereo. Example: 4096 bytes mono
            // asks for 2048 frames, or 8192 stereo bytes.
            const size_t frames = static_cast<size_t>(bytes - got) / 2;
            d->scratch.resize(frames * 2);
            r = lib->read(d->mh, d->scratch.data(), frames * 4, &n);
            const size_t decoded = n / 4;
            reduce(d->scratch.data(), reinterpret_cast<int16_t*>(buffer + got), decoded, d->channelMode);
            // n becomes the mono bytes actually written.
            n = decoded * 2;
        } else {
            r = lib->read(d->mh, buffer + got, static_cast<size_t>(bytes - got), &n);
        }
        got += static_cast<int32_t>(n);
        if (n > 0) d->decodedAny = true;
        // MPG123_NEW_FORMAT is passed over because the output format was fixed in mpeg_OpenFile.
        if (r == MPG123_DONE) {
            d->done = true;
        } else if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            // A damaged frame after good ones (a last frame cut off by a tag, a broken tail) ends
            // the stream where the damage begins; a stream that never gave audio is an error.
            if (!d->decodedAny) return -libraryError(*lib, d->mh, r);
            d->done = true;
        }
    }
    // Fewer bytes than asked means the end, an abort or damage; 0 with done set is the end.
    return got;
}

int mpeg_AbortReadData(MpegDecoder* d) {
    if (!d) return MpegError::BadParameter;
    d->abort = true;
    return 0;
}

bool mpeg_GetDone(MpegDecoder* d) {
    return d && d->done;
}

int mpeg_ScanFile(MpegDecoder* d, int, int, int) {
    const Library* lib = loaded();
    if (!d) return MpegError::BadParameter;
    if (!lib) return MpegError::NoLibrary;
    if (d->empty) return MpegError::NoFile;
    int code;
    if (d->mh) {
        // Scanning moves the stream; come back to the frame being decoded.
        const off_t sample = lib->tell(d->mh);
        const int r = lib->scan(d->mh);
        code = r == MPG123_OK ? 0 : libraryError(*lib, d->mh, r);
        if (code == 0) {
            fillInfo(*lib, d, d->mh);
            lib->seek(d->mh, std::max<off_t>(sample, 0), SEEK_SET);
        }
    } else {
        // While closed, the file is attached again with a full scan, which also rereads the window
        // and tag.
        code = attach(*lib, d, true);
    }
    // Listeners are told even when the scan fails.
    d->notify();
    return code;
}

int mpeg_ScanFileEx(MpegDecoder* d, int a, int b) {
    return mpeg_ScanFile(d, 1, a, b);
}

bool mpeg_ReadID3Tag(MpegDecoder* d, uint8_t* buffer) {
    // False for an empty decoder or a file without a "TAG" block.
    if (!d || !buffer || d->empty || !d->hasTag) return false;
    std::memcpy(buffer, d->tag, ID3v1Size);
    return true;
}

int mpeg_GetErrorText(int code, char* buffer, int size) {
    if (!buffer || size <= 0) return MpegError::BadParameter;
    std::string text;
    switch (code) {
    case MpegError::CannotOpen:
        text = "Unable to open file";
        break;
    case MpegError::NotMpeg:
        text = "Not an MPEG audio file";
        break;
    case MpegError::NoFile:
        text = "No file";
        break;
    case MpegError::NotOpen:
        text = "File not open";
        break;
    case MpegError::NameTooLong:
        text = "File name too long";
        break;
    case MpegError::Aborted:
        text = "Read aborted";
        break;
    case MpegError::BadParameter:
        text = "Invalid parameter";
        break;
    case MpegError::NoLibrary:
        text = "Unable to load libmpg123.so.0";
        break;
    default:
        // Library codes are shifted back before plain_strerror; an unknown code or a missing
        // library leaves the text empty.
        if (code > MpegLibraryErrorBase) {
            if (const Library* lib = loaded())
                if (const char* t = lib->plainError(code - MpegLibraryErrorBase)) text = t;
        }
    }
    // An empty text gives an empty buffer and BadParameter, which MpegErrorText turns into "".
    if (text.empty()) {
        buffer[0] = 0;
        return MpegError::BadParameter;
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return 0;
}
