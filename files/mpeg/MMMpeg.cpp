/*
 * Wraps one decoder handle from the decoder library as the properties of TMMMpeg. Each library
 * status goes through Check, which turns a nonzero code into an EMMMpegError that carries the
 * library's text. Whenever the library's change callback fires, ReadInfo copies the information
 * record into info_ and rebuilds format_. The getters decode info_, each answering 0 or a default
 * while Empty. FrameBytes and the seek code derive from format_ and the frame duration.
 */
#include "files/mpeg/MMMpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads a little-endian 32-bit field, the layout the library's put32 writes.
int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}

// Scratch size for the frames decoded and thrown away after a seek.
constexpr int32_t DiscardBufferBytes = 9216;
// At most this many reads follow a seek while open, which bounds the decoding that a seek costs.
constexpr int DiscardFrames = 10;

} // namespace

std::string MpegErrorText(int code) {
    char text[256];
    // The library writes at most 255 characters plus the terminator. For an unknown code it
    // reports failure, and the text is "".
    return mpeg_GetErrorText(code, text, sizeof text) == 0 ? std::string(text) : std::string();
}

TMMMpeg::TMMMpeg() {
    if (!MpegLibraryAvailable()) throw EMMMpegError(std::string("Unable to load") + " libmpg123.so.0");
    int status = 0;
    // The decoder calls LibraryChanged with this as its user pointer, so the object must stay
    // where it is; copying is deleted for that reason.
    handle_ = mpeg_Init(status, &TMMMpeg::LibraryChanged, this);
    if (!handle_ || status != 0) throw EMMMpegError(MpegErrorText(status));
    // Pushes channelMode_ into the decoder so that both agree from the start.
    mpeg_SetChannelMode(handle_, channelMode_);
}

TMMMpeg::~TMMMpeg() {
    // The file is closed before the handle; mpeg_Done then detaches and frees it.
    if (opened_) mpeg_CloseFile(handle_);
    mpeg_Done(handle_);
}

// Runs synchronously inside the library calls that change the file, so info_ and format_ are fresh
// before Changed tells listeners.
void TMMMpeg::LibraryChanged(MpegDecoder*, void* user) {
    auto* self = static_cast<TMMMpeg*>(user);
    self->ReadInfo();
    self->Changed();
}

void TMMMpeg::Check(int code, const std::string& suffix) const {
    // Zero is success. The suffix, for example ": 120" from SetFramePosition, is appended to the
    // library's text.
    if (code != 0) throw EMMMpegError(MpegErrorText(code) + suffix);
}

void TMMMpeg::ReadInfo() {
    // Zeroed first, so an empty decoder leaves every field at 0.
    std::memset(info_, 0, sizeof info_);
    if (!mpeg_GetEmpty(handle_)) mpeg_GetFileInfo(handle_, info_);
    UpdateFormat();
}

void TMMMpeg::UpdateFormat() {
    // The output is mono when the stream has a single channel or when left, right or downmix is
    // chosen. Example: joint stereo with cmLeft gives one channel of 16-bit PCM at the stream's
    // rate.
    const int channels = (Mode() == smSingleChannel || channelMode_ != cmBoth) ? 1 : 2;
    format_ = Empty() ? WAVEFORMATEX{} : PcmBuildFormat(16, channels, static_cast<uint32_t>(SampleRate()));
}

std::string TMMMpeg::FileName() const {
    char name[256];
    mpeg_GetFileName(handle_, name, sizeof name);
    return name;
}

void TMMMpeg::SetFileName(const std::string& name) {
    // When attach refuses the file, the library has already notified, so info_ shows the empty
    // state by the time Check throws.
    if (opened_) Close();
    Check(mpeg_SetFileName(handle_, name.c_str()));
}

void TMMMpeg::SetTrailingHeader(int32_t bytes) {
    // Negative counts become 0, since the library rejects them.
    trailingHeader_ = std::max(bytes, 0);
    Check(mpeg_SetTrailingHeader(handle_, trailingHeader_));
}

void TMMMpeg::SetExactposition(bool value) {
    exactPosition_ = value;
    // The library only stores the flag; it decides whether the next file attach scans the whole
    // stream.
    Check(mpeg_SetExactPosition(handle_, value));
}

void TMMMpeg::SetChannelMode(TChannelMode mode) {
    // Setting the same mode again is a no-op, even while open.
    if (mode == channelMode_) return;
    if (opened_) throw EMMMpegError(MMText::PropertyWhileOpen);
    Check(mpeg_SetChannelMode(handle_, mode));
    channelMode_ = mode;
    // Updated here because the library sends no notification for a channel-mode change.
    UpdateFormat();
    Changed();
}

bool TMMMpeg::Empty() const {
    return mpeg_GetEmpty(handle_);
}
TMpegVersion TMMMpeg::Version() const {
    // The version byte is 1 for MPEG 1.0, which gives v1; an empty decoder also reports v1.
    return Empty() || info_[MpegInfoOffset::Version] != 0 ? v1 : v2LSF;
}
int32_t TMMMpeg::Layer() const {
    return Empty() ? 0 : get32(info_ + MpegInfoOffset::Layer);
}
TSampleMode TMMMpeg::Mode() const {
    // Only the low two bits are used, one value for each of the four TSampleMode entries.
    return Empty() ? smStereo : static_cast<TSampleMode>(info_[MpegInfoOffset::Mode] & 3);
}
int32_t TMMMpeg::BitRate() const {
    return Empty() ? 0 : get32(info_ + MpegInfoOffset::BitRate);
}
int32_t TMMMpeg::SampleRate() const {
    return Empty() ? 0 : get32(info_ + MpegInfoOffset::SampleRate);
}
int32_t TMMMpeg::Frames() const {
    return Empty() ? 0 : get32(info_ + MpegInfoOffset::Frames);
}
int32_t TMMMpeg::Time() const {
    return Empty() ? 0 : get32(info_ + MpegInfoOffset::PlayTime);
}
double TMMMpeg::FrameDuration() const {
    if (Empty()) return 0.0;
    double ms;
    std::memcpy(&ms, info_ + MpegInfoOffset::FrameTime, sizeof ms);
    // A non-finite or non-positive duration becomes 0, which the ms position code treats as no
    // duration.
    return std::isfinite(ms) && ms > 0 ? ms : 0.0;
}

void TMMMpeg::Open() {
    if (opened_) return;
    Check(mpeg_OpenFile(handle_));
    opened_ = true;
}

void TMMMpeg::Close() {
    if (!opened_) return;
    // Cleared before Check, so a failing close does not leave the object believing it is open.
    opened_ = false;
    Check(mpeg_CloseFile(handle_));
}

void TMMMpeg::Rewind() {
    // Only while open; otherwise the NotOpen code throws.
    Check(mpeg_ResetFile(handle_));
}

int32_t TMMMpeg::ReadDecoded(uint8_t* buffer, int32_t bytes) {
    const int32_t count = mpeg_ReadDataBytes(handle_, buffer, bytes);
    // A negative count is a library code, turned into an exception here; 0 means the end or an
    // abort.
    if (count < 0) Check(-count);
    return count;
}

bool TMMMpeg::Done() const {
    return mpeg_GetDone(handle_);
}

void TMMMpeg::AbortRead() {
    mpeg_AbortReadData(handle_);
}

void TMMMpeg::SetFramePosition(int32_t frame) {
    // Negative frames become 0, and the suffix names the clamped frame.
    frame = std::max(frame, 0);
    const std::string suffix = ": " + std::to_string(frame);
    if (!opened_) {
        // While closed, the library only stores the frame.
        Check(mpeg_SetPosition(handle_, frame), suffix);
        return;
    }
    // Seeks two frames early, then decodes and discards chunks of about one frame until the
    // library's position reaches frame. Example: frame 100 seeks to 98 and discards about two
    // frames.
    Check(mpeg_SetPosition(handle_, std::max(frame - 2, 0)), suffix);
    const int32_t chunk = std::min(FrameBytes(), DiscardBufferBytes);
    // An unknown frame size (empty, or no duration) skips the discarding reads.
    if (chunk <= 0) return;
    std::vector<uint8_t> scratch(DiscardBufferBytes);
    for (int i = 0; i < DiscardFrames && FramePosition() < frame && !Done(); ++i) {
        const int32_t count = mpeg_ReadDataBytes(handle_, scratch.data(), chunk);
        if (count < 0) Check(-count, suffix);
        // A count of 0 means the end or an abort, so the loop stops early.
        if (count == 0) break;
    }
}

int32_t TMMMpeg::FramePosition() const {
    return mpeg_GetPosition(handle_);
}

int32_t TMMMpeg::PositionMs() const {
    return static_cast<int32_t>(std::lround(FramePosition() * FrameDuration()));
}

void TMMMpeg::SetPositionMs(int32_t ms) {
    const double frame = FrameDuration();
    SetFramePosition(frame > 0 ? static_cast<int32_t>(std::lround(std::max(ms, 0) / frame)) : 0);
}

int32_t TMMMpeg::FrameBytes() const {
    // Bytes per second times frame ms / 1000, truncated and rounded down to a multiple of 4.
    // Example: 176400 B/s × 26.122 ms is 4607.9, so 4607, then 4604.
    const auto bytes = static_cast<int64_t>(format_.nAvgBytesPerSec * FrameDuration() / 1000.0);
    return static_cast<int32_t>(bytes - bytes % 4);
}

int32_t TMMMpeg::FrameTime() const {
    return static_cast<int32_t>(std::lround(FrameDuration()));
}

bool TMMMpeg::ReadID3Tag(uint8_t* block) const {
    return mpeg_ReadID3Tag(handle_, block);
}

void TMMMpeg::Scan() {
    // A full scan with the extra arguments fixed. The library notifies afterwards, so info_ is
    // refreshed through LibraryChanged.
    Check(mpeg_ScanFile(handle_, 1, 0, 0));
}
