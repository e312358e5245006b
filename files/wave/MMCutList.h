#pragma once
// The sorted list of playable segments of a wave: each segment is a start and a length, in
// samples and in bytes, plus a free user value. Kept in ascending order of start sample.
//
// Positions are 64-bit: an 8-bit mono file near the 4 GiB RIFF limit has more samples than a
// 32-bit field holds.

#include <cstdint>
#include <vector>

#include "stream/MMObject.h"

struct TMMCutSegment {
    int64_t StartSample = 0;
    int64_t StartByte = 0;
    int64_t Length = 0; // samples
    int64_t LengthBytes = 0;
    int32_t User = 0;
};

class TMMCutList : public TMMObject {
public:
    static constexpr int MaxCount = 134217727;

    int Count() const { return static_cast<int>(items_.size()); }
    int Capacity() const { return capacity_; }
    // Raises EListError "List index out of bounds (%d)".
    const TMMCutSegment& Items(int index) const;
    // Inserts in start order (after segments with the same start); returns the index.
    int Add(const TMMCutSegment& segment);
    void Clear();
    // Sum of the segments' lengths in samples and in bytes.
    int64_t TotalSamples() const;
    int64_t TotalBytes() const;

private:
    void grow();

    std::vector<TMMCutSegment> items_;
    int capacity_ = 0;
};
