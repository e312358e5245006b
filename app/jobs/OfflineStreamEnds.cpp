/*
 * Three chain components for offline runs count in frames. The padder counts what the source
 * delivers; once the source ends, it fixes the length and pads with silence up to a whole number
 * of pieces. The regrouper cuts the stream into pieces of one size. The trim drops the chain's
 * delay at the start and cuts at the padder's recorded length. Each one's counters are reset only
 * by Started, so Started must run before every stream.
 */
#include "app/jobs/OfflineStreamEnds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint32_t frameBytes(const WAVEFORMATEX* format) {
    // A missing format or a zero nBlockAlign makes one byte count as a frame, so the divisions
    // below never divide by zero.
    return format && format->nBlockAlign ? format->nBlockAlign : 1;
}

} // namespace

void TMMEndPadder::Started() {
    pulled_ = 0;
    sourceFrames_ = -1;
    padLeft_ = 0;
    TMMDSPComponent::Started();
}

int TMMEndPadder::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    const WAVEFORMATEX* f = PWaveFormat();
    const uint32_t frame = frameBytes(f);
    if (sourceFrames_ < 0) {
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        pulled_ += lpWaveHdr->dwBytesRecorded / frame;
        // While the source still has buffers, they pass through unchanged; only their frames are
        // counted.
        if (MoreBuffers) return 0;
        // SourceFrames can shorten the count but never raise it above the frames pulled.
        sourceFrames_ = SourceFrames ? std::min(SourceFrames(), pulled_) : pulled_;
        // The source's closing silence is not audio: it is replaced by the padding.
        const int64_t excess = pulled_ - sourceFrames_;
        // The surplus is cut only from this last buffer, at most all of it.
        lpWaveHdr->dwBytesRecorded -=
            static_cast<uint32_t>(std::min<int64_t>(excess, lpWaveHdr->dwBytesRecorded / frame) * frame);
        const int64_t piece = std::max<int64_t>(PieceFrames, 1);
        const int64_t wanted = sourceFrames_ + (ExtraFrames ? std::max<int64_t>(ExtraFrames(), 0) : 0);
        // Example: 1000 source frames, 300 extra and pieces of 512 give 1300 wanted, rounded up to
        // 1536, so 536 frames of padding.
        padLeft_ = (wanted + piece - 1) / piece * piece - sourceFrames_;
    } else {
        // Later calls start from an empty buffer and carry only padding.
        lpWaveHdr->dwBytesRecorded = 0;
    }
    const uint32_t room = (lpWaveHdr->dwBufferLength - lpWaveHdr->dwBytesRecorded) / frame;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(room, padLeft_));
    // Unsigned 8-bit PCM is silent at 0x80, and every other format at zero bytes.
    const uint8_t silence = f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8 ? 0x80 : 0;
    std::memset(lpWaveHdr->lpData + lpWaveHdr->dwBytesRecorded, silence, size_t{n} * frame);
    lpWaveHdr->dwBytesRecorded += n * frame;
    padLeft_ -= n;
    MoreBuffers = padLeft_ > 0;
    return 0;
}

void TMMPieceRegrouper::Started() {
    carried_ = 0;
    TMMDSPComponent::Started();
}

void TMMPieceRegrouper::pass(uint8_t* data, uint32_t bytes, const TMMAudioBuffer& like) {
    TMMAudioBuffer piece = like;
    piece.lpData = data;
    piece.dwBufferLength = piece.dwBytesRecorded = bytes;
    TMMDSPComponent::BufferReady(&piece);
}

void TMMPieceRegrouper::BufferReady(PWaveHdr lpWaveHdr) {
    carry_.resize(pieceBytes_);
    uint8_t* data = lpWaveHdr->lpData;
    uint32_t left = lpWaveHdr->dwBytesRecorded;
    if (carried_ > 0) {
        const uint32_t n = std::min(left, pieceBytes_ - carried_);
        std::memcpy(carry_.data() + carried_, data, n);
        carried_ += n;
        data += n;
        left -= n;
        // The whole buffer went into the carry and it is still short, so nothing is passed on yet.
        if (carried_ < pieceBytes_) return;
        carried_ = 0;
        pass(carry_.data(), pieceBytes_, *lpWaveHdr);
    }
    // Whole pieces go on straight from the incoming buffer without copying. E.g. with pieces of
    // 4096, 1000 carried and 10000 arriving, the completed carry and one more piece go on and 2808
    // bytes wait.
    for (; left >= pieceBytes_; data += pieceBytes_, left -= pieceBytes_)
        pass(data, pieceBytes_, *lpWaveHdr);
    std::memcpy(carry_.data(), data, left);
    carried_ = left;
}

void TMMDelayTrim::Started() {
    seen_ = 0;
    TMMDSPComponent::Started();
}

void TMMDelayTrim::BufferReady(PWaveHdr lpWaveHdr) {
    const uint32_t frame = frameBytes(PWaveFormat());
    const int64_t frames = lpWaveHdr->dwBytesRecorded / frame;
    const int64_t delay = DelayFrames ? DelayFrames() : 0;
    const int64_t length = Frames ? Frames() : -1;
    // Until the length is known, the whole buffer counts as lying before the end.
    const int64_t end = length < 0 ? seen_ + frames : delay + length;
    // Example: a delay of 1000 with 4096-frame buffers makes the first buffer pass frames 1000 to
    // 4096; later ones pass whole until the end.
    const int64_t from = std::clamp(delay - seen_, int64_t{0}, frames);
    const int64_t to = std::clamp(end - seen_, from, frames);
    seen_ += frames;
    // A buffer lying wholly within the delay or past the end is dropped.
    if (to <= from) return;
    TMMAudioBuffer piece = *lpWaveHdr;
    piece.lpData = lpWaveHdr->lpData + from * frame;
    piece.dwBufferLength = piece.dwBytesRecorded = static_cast<uint32_t>((to - from) * frame);
    TMMDSPComponent::BufferReady(&piece);
}

int64_t EnhancerDelayFrames(uint32_t sampleRate) {
    // E.g. at 44100 Hz, 0.0015 × 44100 = 66.15 rounds to 66, and adding 32 gives 98 frames.
    return 32 + std::max<int64_t>(1, std::lround(0.0015 * sampleRate));
}
