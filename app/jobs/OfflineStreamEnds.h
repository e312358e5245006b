#pragma once
// What an offline run needs so its output keeps every sample of its source and lines up with it.
//
// A block filter hands its output back only in whole blocks and delays it; run as it is, the last
// part block of a file stays in its queue and the filter's tail never comes out. The offline chains
// therefore (1) pad the source's end with silence (`TMMEndPadder`, between the source and the
// trigger, where the end is known), (2) hand the chain pieces of one fixed size, carrying what
// remains of a buffer over to the next (`TMMPieceRegrouper`), and (3) take the chain's delay off
// the start and cut the stream at the source's length (`TMMDelayTrim`, after the delaying parts).
//
// Threads: the parts run on the driving thread; their counters are reset by Started on the main
// thread before the stream starts.

#include <cstdint>
#include <functional>
#include <vector>

#include "stream/MMDSPComponent.h"

// Pulls the source through; when it ends, delivers silence until the stream holds the source's
// frames plus `ExtraFrames()` and is a whole number of `PieceFrames()`.
class TMMEndPadder : public TMMDSPComponent {
public:
    // The source's own frame count once it has ended (its closing silence aside); when unset,
    // every frame pulled counts.
    std::function<int64_t()> SourceFrames;
    // Frames of the chain's delay still to come out after the source's last frame.
    std::function<int64_t()> ExtraFrames;
    int64_t PieceFrames = 1;

    // The source's length in frames; -1 until it has ended.
    int64_t Frames() const { return sourceFrames_; }

    void Started() override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

private:
    int64_t pulled_ = 0, sourceFrames_ = -1, padLeft_ = 0;
};

// Hands the stream on in pieces of exactly `pieceBytes` (a whole number of frames); a remainder
// waits for the next buffer. The stream's length must be a whole number of pieces (the padder
// sees to that), or its last part piece is never passed on.
class TMMPieceRegrouper : public TMMDSPComponent {
public:
    explicit TMMPieceRegrouper(uint32_t pieceBytes) : pieceBytes_(pieceBytes) {}
    uint32_t PieceBytes() const { return pieceBytes_; }
    void Started() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;

private:
    void pass(uint8_t* data, uint32_t bytes, const TMMAudioBuffer& like);
    uint32_t pieceBytes_;
    std::vector<uint8_t> carry_;
    uint32_t carried_ = 0;
};

// Drops the first `DelayFrames()` frames and everything after `Frames()` more (when Frames() is
// not negative).
class TMMDelayTrim : public TMMDSPComponent {
public:
    std::function<int64_t()> DelayFrames;
    std::function<int64_t()> Frames;

    void Started() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;

private:
    int64_t seen_ = 0;
};

// The frames the enhancer plug-in delays its output by at `sampleRate`: its fixed 32-frame
// processing block and its limiter's 1.5 ms look-ahead.
int64_t EnhancerDelayFrames(uint32_t sampleRate);
