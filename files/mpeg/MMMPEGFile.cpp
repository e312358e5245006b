/*
 * Connects MPEG audio files to the playback chain and to the file-class registry. The free
 * functions decide whether a file is MPEG audio: a RIFF/WAVE file by its format tag, any other
 * file by a trial attach in a throw-away decoder. They also read the decoder's information record
 * and ID3v1 text into a TMMFileInfo. TMMMPEGFile owns one TMMMpeg and opens its decoder only in
 * Opened, seeks to the remembered frame on the first Started, saves the frame on Stopped and fills
 * chain buffers in BufferLoad. While the decoder is closed, positions live in resumeFrame_; while
 * open, they come from the decoder.
 */
#include "files/mpeg/MMMPEGFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "files/base/FileClassRegistry.h"
#include "files/riff/RiffWave.h"

namespace {

// Lower-cases byte by byte in ASCII; the unsigned char cast keeps bytes above 127 out of tolower's
// undefined range.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isRegularFile(const std::string& name) {
    struct stat st {};
    // False for names RiffValidName rejects, for missing paths and for directories or devices, so
    // none of these ever reaches the decoder.
    return RiffValidName(name) && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A RIFF/WAVE file answers by its format tag alone: -1 not RIFF, 0 RIFF but not MPEG, 1 MPEG.
int riffMpegAnswer(const std::string& name) {
    if (!IsRiffWaveFile(name)) return -1;
    PRiffWaveInfo riff;
    // A RIFF file that will not open as WAVE, or has no format chunk, counts as RIFF but not MPEG,
    // so callers stop here instead of trying the decoder.
    if (RiffWaveOpen(name, riff) != rcOK || !riff->Format) return 0;
    const uint16_t tag = riff->Format->wFormatTag;
    // The same pair of format tags is checked again in the library's openWindow, so both places
    // agree on which WAVE files carry MPEG data.
    return (tag == 0x0050 || tag == 0x0055) ? 1 : 0;
}

// Strips spaces only, not tabs or NULs, and all-space or empty input gives "". Example: "  Abc  "
// gives first 2 and last 4, so substr(2, 3) is "Abc".
std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The text fields of an ID3v1 block as the file information reports them.
void fillTagFields(const uint8_t* block, TMMFileInfo& info) {
    // A block without the "TAG" marker leaves the fields untouched; after GetMpegFileInfo's reset
    // that means empty.
    if (std::memcmp(block, "TAG", 3) != 0) return;
    TID3v1Tag tag;
    tag.ParseTag(block, ID3v1Size);
    info.Title = trimmed(tag.Title);
    info.Artist = trimmed(tag.Artist);
    info.Album = trimmed(tag.Album);
    info.Year = trimmed(tag.Year);
    // The comment is cut to 28 characters, the length the version 1.1 layout leaves, so a version
    // 1.0 comment loses its last two characters here.
    info.Comment = trimmed(ID3v1Text(tag.Comment, 28));
    info.Track = tag.Track;
    info.Genre = tag.Genre;
    // Names come from the MPEG variant of the table, so genre numbers above 125 report an empty
    // name.
    info.GenreName = MpegGenreName(tag.Genre);
}

} // namespace

bool IsMpegFile(const std::string& name) {
    if (!MpegLibraryAvailable() || !isRegularFile(name)) return false;
    // A RIFF/WAVE file is decided by its format tag alone; the decoder is tried only on files that
    // are not RIFF.
    if (const int riff = riffMpegAnswer(name); riff >= 0) return riff == 1;
    int status = 0;
    // No change callback is given. Setting the name runs the library's full attach (window, frame
    // search, format probe), and a non-empty decoder afterwards means the file is accepted.
    MpegDecoder* decoder = mpeg_Init(status, nullptr, nullptr);
    if (!decoder) return false;
    const bool accepted = mpeg_SetFileName(decoder, name.c_str()) == 0 && !mpeg_GetEmpty(decoder);
    mpeg_Done(decoder);
    return accepted;
}

std::string MpegRefusal(const std::string& name) {
    const std::string ext = lower(std::filesystem::path(name).extension().string());
    static const char* const mpegNames[] = {".mp3", ".mp2", ".mp1", ".mpa", ".atx"};
    // Any other extension, a path that is not a file, a missing library or an accepted file all
    // give "", so a non-empty answer always means a refused file with an MPEG extension.
    if (std::none_of(std::begin(mpegNames), std::end(mpegNames), [&](const char* e) { return ext == e; }) ||
        !isRegularFile(name) || !MpegLibraryAvailable() || IsMpegFile(name))
        return {};
    std::error_code error;
    // A failed size query falls through to the frames message.
    if (std::filesystem::file_size(name, error) == 0 && !error) return "the file is empty";
    return "no MPEG audio frames found";
}

bool GetMpegFileInfo(const std::string& name, TMMFileInfo& info, bool exact) {
    // Reset first, so every false return leaves an empty record.
    info = {};
    if (!MpegLibraryAvailable() || !isRegularFile(name)) return false;
    // Only a RIFF file without an MPEG tag stops here; a file that is not RIFF (-1) goes on to the
    // decoder.
    if (riffMpegAnswer(name) == 0) return false;
    int status = 0;
    MpegDecoder* decoder = mpeg_Init(status, nullptr, nullptr);
    if (!decoder) return false;
    uint8_t record[MpegInfoRecordSize] = {};
    bool ok = mpeg_SetFileName(decoder, name.c_str()) == 0 && mpeg_GetFileInfo(decoder, record) == 0;
    // Reads a little-endian 32-bit field of the record.
    auto get32 = [&](int at) {
        return static_cast<int32_t>(uint32_t{record[at]} | uint32_t{record[at + 1]} << 8 |
                                    uint32_t{record[at + 2]} << 16 | uint32_t{record[at + 3]} << 24);
    };
    // A bit rate of 0 is what fillInfo writes for a stream that is not constant bit rate, so only
    // those streams pay for a full scan.
    if (ok && exact && get32(MpegInfoOffset::BitRate) == 0) {
        std::error_code ec;
        // A sibling file with the .scn extension suppresses the scan; an error in the exists check
        // counts as absent, so the scan still runs.
        const auto scn = std::filesystem::path(name).replace_extension(".scn");
        if (!std::filesystem::exists(scn, ec))
            ok = mpeg_ScanFile(decoder, 1, 0, 0) == 0 && mpeg_GetFileInfo(decoder, record) == 0;
    }
    // Frees the decoder on the failure paths as well, before the result is looked at.
    mpeg_Done(decoder);
    if (!ok) return false;
    info.FileType = ftMpeg;
    info.PlayTime = get32(MpegInfoOffset::PlayTime);
    info.Layer = get32(MpegInfoOffset::Layer);
    info.BitRate = get32(MpegInfoOffset::BitRate);
    info.Frames = get32(MpegInfoOffset::Frames);
    // FrameTime holds a raw double that is copied byte by byte, since the record guarantees no
    // alignment.
    std::memcpy(&info.FrameDuration, record + MpegInfoOffset::FrameTime, sizeof info.FrameDuration);
    // The ID3Block part holds the 128 tag bytes, or zeros when the file has none, and
    // fillTagFields skips a block of zeros.
    fillTagFields(record + MpegInfoOffset::ID3Block, info);
    return true;
}

TMMMPEGFile::TMMMPEGFile() : mpeg_(std::make_unique<TMMMpeg>()) {
    // The lambda captures this, which is why the destructor clears OnChange before mpeg_ goes
    // away.
    mpeg_->OnChange = [this](TMMObject*) { MpegChanged(); };
}

TMMMPEGFile::~TMMMPEGFile() {
    // Cleared first, so no notification reaches this object while it is being destroyed.
    mpeg_->OnChange = nullptr;
    if (decoderOpened_) mpeg_->Close();
}

const TMMFileClass& TMMMPEGFile::FileClass() const {
    return FileClassOf<TMMMPEGFile>();
}

bool TMMMPEGFile::ClassIsFileOfType(const std::string& name) {
    // Only files with one of the class's extensions, or none at all, are tried; MPEG data in a
    // WAVE file is ours whatever the file is called.
    const std::string ext = lower(std::filesystem::path(name).extension().string());
    if (!ext.empty()) {
        // Both ends of every entry are delimited, so ".mp" never matches ";*.mp2;". Example:
        // ".MP3" lowers to ".mp3", and ";*.mp3;" is found.
        const std::string mask = ";" + lower(ClassFilterMask()) + ";";
        if (mask.find(";*" + ext + ";") == std::string::npos)
            return MpegLibraryAvailable() && isRegularFile(name) && riffMpegAnswer(name) == 1;
    }
    return IsMpegFile(name);
}

bool TMMMPEGFile::ClassGetFileInfo(const std::string& name, TMMFileInfo& info) {
    return GetMpegFileInfo(name, info, false);
}

// Runs inside the decoder's notification (file set, cleared or scanned). It republishes the PCM
// format, null when empty, before telling listeners.
void TMMMPEGFile::MpegChanged() {
    SetPWaveFormat(mpeg_->PWaveFormat());
    if (OnChange) OnChange(this);
}

void TMMMPEGFile::SetFileName(const std::string& name) {
    // The file cannot change while the decoder is open. A new file starts at frame 0.
    if (decoderOpened_) throw EMMMpegError(MMText::PropertyWhileOpen);
    resumeFrame_ = 0;
    mpeg_->SetFileName(name);
}

void TMMMPEGFile::SetChannelMode(TChannelMode mode) {
    mpeg_->SetChannelMode(mode);
    // TMMMpeg throws while open; on success the chain is given the new channel count.
    SetPWaveFormat(mpeg_->PWaveFormat());
}

int64_t TMMMPEGFile::GetPosition() const {
    return decoderOpened_ ? mpeg_->FramePosition() : resumeFrame_;
}

void TMMMPEGFile::SetPosition(int64_t frame) {
    // Clamped to 0..INT32_MAX because the decoder counts frames in int32. It is kept even when
    // applied at once, so the next Started seeks to it.
    resumeFrame_ = static_cast<int32_t>(std::clamp<int64_t>(frame, 0, INT32_MAX));
    if (decoderOpened_) mpeg_->SetFramePosition(resumeFrame_);
}

int64_t TMMMPEGFile::GetPositionMs() const {
    // Frame count times frame duration in ms, which is 0 when FrameDuration is 0 (empty stream).
    // Example: frame 100 at 26.122 ms gives 2612.
    return static_cast<int64_t>(std::llround(static_cast<double>(GetPosition()) * mpeg_->FrameDuration()));
}

void TMMMPEGFile::SetPositionMs(int64_t ms) {
    const double frame = mpeg_->FrameDuration();
    // The inverse, rounded to the nearest frame; negative ms counts as 0, and with no frame
    // duration the result is frame 0. Example: 1000 ms at 26.122 ms per frame is 38.28, so frame
    // 38.
    SetPosition(frame > 0 ? std::llround(static_cast<double>(std::max<int64_t>(ms, 0)) / frame) : 0);
}

bool TMMMPEGFile::ReadTagInfo(TMMFileInfo& info) {
    uint8_t block[ID3v1Size];
    // With no ID3v1 tag, or an empty decoder, this returns false and leaves info untouched.
    if (!mpeg_->ReadID3Tag(block)) return false;
    fillTagFields(block, info);
    return true;
}

void TMMMPEGFile::Opened() {
    TMMCustomFile::Opened();
    // The base runs first. An empty decoder stays closed, so BufferLoad later delivers no data,
    // and a second Opened does nothing.
    if (decoderOpened_ || mpeg_->Empty()) return;
    mpeg_->Open();
    decoderOpened_ = true;
    // Cleared so that the next Started seeks to resumeFrame_.
    decoderStarted_ = false;
}

void TMMMPEGFile::Started() {
    // Only the first Started after Opened or Stopped seeks; the base is told only after the
    // decoder is positioned.
    if (decoderOpened_ && !decoderStarted_) {
        mpeg_->SetFramePosition(resumeFrame_);
        decoderStarted_ = true;
    }
    TMMCustomFile::Started();
}

void TMMMPEGFile::Stopped() {
    decoderStarted_ = false;
    // Saves the decoder's frame so a later Started resumes there, and so GetPosition still answers
    // after Closed.
    if (decoderOpened_) resumeFrame_ = mpeg_->FramePosition();
    TMMCustomFile::Stopped();
}

void TMMMPEGFile::Closed() {
    // Stopped runs first so the last frame is saved in resumeFrame_ before the decoder closes.
    Stopped();
    if (decoderOpened_) {
        decoderOpened_ = false;
        mpeg_->Close();
    }
    TMMCustomFile::Closed();
}

int TMMMPEGFile::BufferLoad(PWaveHdr h, bool& MoreBuffers) {
    try {
        h->dwBytesRecorded = 0;
        // With no file, zero bytes are recorded and MoreBuffers keeps whatever the caller set.
        if (mpeg_->Empty()) return 0;
        // Before Started, or while disabled, the buffer is filled with silence and the stream
        // keeps going without decoding.
        if (!decoderStarted_ || !GetEnabled()) {
            std::memset(h->lpData, 0, h->dwBufferLength);
            h->dwBytesRecorded = h->dwBufferLength;
            MoreBuffers = true;
            return 0;
        }
        int32_t count = mpeg_->ReadDecoded(h->lpData, static_cast<int32_t>(h->dwBufferLength));
        // At the end with looping on, LoopCount 0 loops forever; otherwise each wrap spends one of
        // LoopsLeft and happens while it stays >= 0. Example: LoopsLeft 2 wraps at 1 and 0, then
        // stops at -1.
        if (count == 0 && h->LoopEnabled) {
            if (h->LoopCount > 0) --h->LoopsLeft;
            if (h->LoopCount == 0 || h->LoopsLeft >= 0) {
                mpeg_->Rewind();
                h->LoopWrapped = -1;
                count = mpeg_->ReadDecoded(h->lpData, static_cast<int32_t>(h->dwBufferLength));
                MoreBuffers = true;
            }
        }
        h->dwBytesRecorded = static_cast<uint32_t>(count);
        // With loops to go, the end is not the end: the next load wraps.
        if (!mpeg_->Done() || (h->LoopEnabled && (h->LoopCount == 0 || h->LoopsLeft > 0))) MoreBuffers = true;
    } catch (const std::exception&) {
        // A decoder exception is offered to OnError and is rethrown unless a handler sets handled.
        bool handled = false;
        if (OnError) OnError(this, handled);
        if (!handled) throw;
        // A handled error records 4 bytes of silence with MoreBuffers set, so the buffer is not
        // empty and playback continues.
        h->dwBytesRecorded = 4;
        std::memset(h->lpData, 0, std::min<uint32_t>(4, h->dwBufferLength));
        MoreBuffers = true;
    }
    return 0;
}
