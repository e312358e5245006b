/*
 * Turns blocks of PCM frames into oscilloscope data and maps sample values to pixel rows, setting
 * the pcmOverflow and gainOverflow flags along the way. Each setter that changes frame size, zoom,
 * scroll, FFT length or size recomputes refreshBytes_, the block size callers should pass to
 * Reading. Reading fills either pointData_ (one value per horizontal point, picked by zoom) or
 * scrollColumns_ (one min/max column per block, at most points_ of them). Row maps a value to a
 * row, RowLevel maps a row back to a level, and RecordValues stores those levels for the
 * connected-lines kind.
 */
#include "dsp/displays/OscopeAnalysis.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "stream/PcmRoutines.h"
#include "stream/WaveFormat.h"

OscopeAnalysis::OscopeAnalysis() : valueArray_(ValueArraySize, 0.0) {
    pointData_.assign(static_cast<size_t>(points_) + 40, 0);
    recomputeRefreshBytes();
}

void OscopeAnalysis::SetBitLength(TMMBits value) {
    bitLength_ = value;
    recomputeRefreshBytes();
}

void OscopeAnalysis::SetMode(TMMMode value) {
    mode_ = value;
    recomputeRefreshBytes();
}

void OscopeAnalysis::SetChannel(TMMChannel value) {
    channel_ = value;
    recomputeRefreshBytes();
}

void OscopeAnalysis::SetSampleRate(int32_t value) {
    sampleRate_ = std::clamp(value, 8000, 88200);
}

void OscopeAnalysis::SetZoom(int value) {
    // A zero request keeps the current zoom. A positive zoom samples every zoom-th frame, and a
    // negative one repeats each frame over |zoom|+1 points.
    if (value == 0) return;
    zoom_ = std::clamp(value, -9, 9);
    recomputeRefreshBytes();
}

void OscopeAnalysis::SetSteps(int value) {
    steps_ = std::clamp(value, 1, 9);
}

void OscopeAnalysis::SetGain(int value) {
    gain_ = std::clamp(value, -8, 32);
}

void OscopeAnalysis::SetScroll(bool value) {
    scroll_ = value;
    recomputeRefreshBytes();
    RestartScroll();
}

void OscopeAnalysis::SetFFTLength(int32_t value) {
    // Rounds down to a power of two, so 1000 becomes 512.
    fftLength_ = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::clamp(value, 1, 4096))));
    recomputeRefreshBytes();
}

void OscopeAnalysis::SetSize(int width, int height) {
    points_ = std::max(width, 4);
    drawHeight_ = std::max(height, 4);
    pointData_.assign(static_cast<size_t>(points_) + 40, 0);
    validPoints_ = 0;
    recomputeRefreshBytes();
    RestartScroll();
}

int32_t OscopeAnalysis::FrameBytes() const {
    return (static_cast<int32_t>(bitLength_) + 1) * (static_cast<int32_t>(mode_) + 1);
}

void OscopeAnalysis::recomputeRefreshBytes() {
    const int32_t frame = FrameBytes();
    // With the no-zoom formula, frame 4, points 100 and zoom -1 give 400/2 = 200, then (200+5)/4*4
    // = 204.
    if (scroll_)
        refreshBytes_ = frame * fftLength_;
    else if (zoom_ > 0)
        refreshBytes_ = frame * points_ * zoom_;
    else
        refreshBytes_ = ((frame * points_) / (std::abs(zoom_) + 1) + 5) / 4 * 4;
}

int32_t OscopeAnalysis::RefreshAdvance() const {
    // In accelerated scrolling the stream advances only a quarter of fftLength_ frames, so
    // consecutive blocks overlap.
    if (scroll_ && Accelerate) return std::max(fftLength_ / 4, 1) * FrameBytes();
    return refreshBytes_;
}

int32_t OscopeAnalysis::pointValue(const uint8_t* frame) const {
    const bool stereo = mode_ == mStereo;
    if (bitLength_ == b16Bit) {
        int16_t l, r = 0;
        std::memcpy(&l, frame, 2);
        if (stereo) std::memcpy(&r, frame + 2, 2);
        if (!stereo || channel_ == chLeft) return l;
        if (channel_ == chRight) return r;
        return (l + r) / 2;
    }
    // 8-bit samples are unsigned, so byte*256-32768 maps 0..255 onto -32768..32512, the same range
    // as 16-bit.
    int32_t byte = frame[0];
    if (stereo)
        byte = channel_ == chLeft ? frame[0] : channel_ == chRight ? frame[1] : (frame[0] + frame[1]) / 2;
    return byte * 256 - 32768;
}

void OscopeAnalysis::Reading(const uint8_t* data, int32_t bytes) {
    const int32_t frame = FrameBytes();
    // A null or empty block gives zero frames, so point mode writes zeros and scroll mode returns
    // without adding a column.
    const int32_t frames = data && bytes > 0 ? bytes / frame : 0;
    if (scroll_) {
        const int32_t n = std::min(fftLength_, frames);
        if (n <= 0) return;
        const WAVEFORMATEX format =
            PcmBuildFormat(bitLength_ == b16Bit ? 16 : 8, mode_ == mStereo ? 2 : 1, 8000);
        PcmMinMaxPair left, right;
        PcmFindMinMax(&format, data, n * frame, left, right);
        // Makes 8-bit minima and maxima comparable with 16-bit values, exactly as pointValue does.
        auto convert = [&](int32_t v) { return bitLength_ == b16Bit ? v : v * 256 - 32768; };
        ScrollColumn column;
        if (mode_ != mStereo || channel_ == chLeft) {
            column = {convert(left.first), convert(left.second)};
        } else if (channel_ == chRight) {
            column = {convert(right.first), convert(right.second)};
        } else {
            column = {convert((left.first + right.first) / 2), convert((left.second + right.second) / 2)};
        }
        // The newest column goes at the scroll position; at the right edge the picture moves left.
        if (static_cast<int>(scrollColumns_.size()) >= points_) scrollColumns_.erase(scrollColumns_.begin());
        scrollColumns_.push_back(column);
        for (int32_t v : {column.first, column.second})
            if (v > 32766) pcmOverflow = true;
        return;
    }
    int32_t previous = 0;
    validPoints_ = 0;
    for (int i = 0; i < points_; ++i) {
        // Zoom 3 takes frame 15 for point 5, while zoom -2 takes frame 5/3 = 1.
        const int32_t source = zoom_ > 0 ? i * zoom_ : i / (std::abs(zoom_) + 1);
        // Source indices only grow with i, so validPoints_ ends up counting the leading points
        // that had data.
        if (source >= frames) {
            pointData_[static_cast<size_t>(i)] = 0;
            continue;
        }
        int32_t v = pointValue(data + static_cast<size_t>(source) * frame);
        if (LowPass) {
            // Weights the raw current sample 3/4 and the raw previous one 1/4, so 100 followed by
            // 200 gives 175.
            const int32_t smoothed = (previous + 3 * v) / 4;
            previous = v;
            v = smoothed;
        }
        pointData_[static_cast<size_t>(i)] = v;
        validPoints_ = i + 1;
    }
}

int OscopeAnalysis::Row(int32_t value) {
    if (value > 32766) pcmOverflow = true;
    // Gain -8 gives zero, gain 0 gives unity and gain 32 gives five times the value.
    const int64_t scaled = static_cast<int64_t>(value) * (gain_ + 8) / 8;
    int64_t row;
    // Spikes measure magnitude up from the bottom row. Other kinds centre zero, so with height 100
    // a value of 0 gives 100 - 32767*100/65535 - 1 = 50.
    if (Kind == okSpikes)
        row = drawHeight_ - (std::abs(scaled) * drawHeight_ / 32767) - 1;
    else
        row = drawHeight_ - ((scaled + 32767) * drawHeight_ / 65535) - 1;
    if (row < 0 || row >= drawHeight_) {
        gainOverflow = true;
        row = std::clamp<int64_t>(row, 0, drawHeight_ - 1);
    }
    return static_cast<int>(row);
}

double OscopeAnalysis::RowLevel(int row) const {
    if (Kind == okSpikes) return static_cast<double>(drawHeight_ - 1 - row) / (drawHeight_ - 1);
    // With height 100, row 0 gives c = 50 and a level of 1.0, while row 60 gives c = -11 and a
    // level of -0.22.
    int c = drawHeight_ / 2 - row;
    if (c < 0) c -= 1;
    return 10.0 / drawHeight_ * c * 0.2;
}

void OscopeAnalysis::RecordValues() {
    if (Kind != okConLines || Effect != efNone || scroll_) return;
    arrayNew = true;
    valueArrayFilled_ = false;
    // Starts at steps_, skipping index 0. Row may set the overflow flags as a side effect, and
    // arrayPoints keeps growing across calls.
    for (int i = steps_; i < validPoints_ && i < ValueArraySize; i += steps_) {
        valueArray_[static_cast<size_t>(i)] = RowLevel(Row(pointData_[static_cast<size_t>(i)]));
        valueArrayFilled_ = true;
        ++arrayPoints;
    }
}

int OscopeAnalysis::BandLow() const {
    // The split effect uses the top half; otherwise the band is the middle third, so height 90
    // gives rows 30..60.
    return Effect == efSplit ? 0 : drawHeight_ / 3;
}

int OscopeAnalysis::BandHigh() const {
    return Effect == efSplit ? drawHeight_ / 2 : drawHeight_ - drawHeight_ / 3;
}

void OscopeAnalysis::ClearPoints() {
    std::fill(pointData_.begin(), pointData_.end(), 0);
    validPoints_ = 0;
    RestartScroll();
}

void OscopeAnalysis::RestartScroll() {
    scrollColumns_.clear();
}
