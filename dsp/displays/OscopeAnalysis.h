#pragma once
// The numbers behind the oscilloscope: one screen width of points taken from the data (every
// Zoom-th frame, or each frame repeated), optionally smoothed, the rows they are drawn at for a
// gain, the value array the application reads for the line kind, and in scroll mode the minimum
// and maximum of each block as a column of a scrolling picture. No painting and no locking: the
// widget owns one of these under its lock.

#include <cstdint>
#include <vector>

#include "stream/MMTypes.h"

enum TMMOscopeKind { okDots, okConLines, okVertLines, okMirLines, okSpikes };
enum TMMOscopeEffect { efNone, efPeak, efSplit };

class OscopeAnalysis {
public:
    static constexpr int ValueArraySize = 601;

    struct ScrollColumn {
        int32_t first = 0; // whichever of min and max came first
        int32_t second = 0;
    };

    OscopeAnalysis();

    // --- properties ---
    TMMOscopeKind Kind = okDots;
    TMMOscopeEffect Effect = efNone;
    bool LowPass = false;
    bool Accelerate = true;
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits value);
    TMMMode Mode() const { return mode_; }
    void SetMode(TMMMode value);
    TMMChannel Channel() const { return channel_; }
    void SetChannel(TMMChannel value);
    int32_t SampleRate() const { return sampleRate_; }
    void SetSampleRate(int32_t value); // 8000 .. 88200
    int Zoom() const { return zoom_; }
    void SetZoom(int value); // -9 .. 9; 0 is ignored
    int Steps() const { return steps_; }
    void SetSteps(int value); // 1 .. 9
    int Gain() const { return gain_; }
    void SetGain(int value); // -8 .. 32
    bool Scroll() const { return scroll_; }
    void SetScroll(bool value);
    int32_t FFTLength() const { return fftLength_; }
    void SetFFTLength(int32_t value); // 1 .. 4096, rounded down to a power of two
    int BarWidth() const { return barWidth_; }
    void SetBarWidth(int value) { barWidth_ = value < 1 ? 1 : value; }

    // Drawing size: points across, rows down (at least 4 each).
    int Points() const { return points_; }
    int DrawHeight() const { return drawHeight_; }
    void SetSize(int width, int height);

    int32_t FrameBytes() const;
    // Bytes the connector moves on between readings.
    int32_t RefreshBytes() const { return refreshBytes_; }
    // A scrolling, accelerated picture moves on by a quarter of its block only.
    int32_t RefreshAdvance() const;

    // One reading from `data`, of at most `bytes` bytes.
    void Reading(const uint8_t* data, int32_t bytes);
    // The row a point value is drawn at (also reports overflows); Gain and Kind apply.
    int Row(int32_t value);
    // The level a row stands for, as the value array and the cursor read-out give it.
    double RowLevel(int row) const;
    // Clears the points (and the scrolling picture).
    void ClearPoints();
    void RestartScroll();

    const std::vector<int32_t>& PointData() const { return pointData_; }
    int ValidPoints() const { return validPoints_; }
    const std::vector<double>& ValueArray() const { return valueArray_; }
    bool ValueArrayFilled() const { return valueArrayFilled_; }
    // Fills the value array from the points, for the line kind without effect (while drawing).
    void RecordValues();
    const std::vector<ScrollColumn>& ScrollColumns() const { return scrollColumns_; }
    // The effect band: rows inside it draw in the foreground colour.
    int BandLow() const;
    int BandHigh() const;

    bool pcmOverflow = false;
    bool gainOverflow = false;
    bool arrayNew = false; // a value array was started since the owner last looked
    int arrayPoints = 0;   // value array points written since the owner last looked

private:
    void recomputeRefreshBytes();
    int32_t pointValue(const uint8_t* frame) const;

    TMMBits bitLength_ = b8Bit;
    TMMMode mode_ = mMono;
    TMMChannel channel_ = chBoth;
    int32_t sampleRate_ = 11025;
    int zoom_ = 1;
    int steps_ = 1;
    int gain_ = 0;
    bool scroll_ = false;
    int32_t fftLength_ = 128;
    int barWidth_ = 5;
    int points_ = 194;
    int drawHeight_ = 90;
    int32_t refreshBytes_ = 0;

    std::vector<int32_t> pointData_;
    int validPoints_ = 0;
    std::vector<double> valueArray_;
    bool valueArrayFilled_ = false;
    std::vector<ScrollColumn> scrollColumns_;
};
