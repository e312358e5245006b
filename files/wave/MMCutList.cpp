/*
 * Keeps cut segments in start order inside a vector, with a separate capacity counter that grows
 * in steps up to MaxCount. Add and Clear call Changed, which comes from TMMObject, after they
 * modify the list.
 */
#include "files/wave/MMCutList.h"

#include <algorithm>
#include <string>

#include "stream/ObjectStream.h"

const TMMCutSegment& TMMCutList::Items(int index) const {
    // Negative indexes are rejected along with those past the end.
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[static_cast<size_t>(index)];
}

void TMMCutList::grow() {
    // Steps of 4, 8, then 16: capacity goes 0, 4, 8, 16, 32, 48, and so on, capped at MaxCount.
    const int delta = capacity_ < 5 ? 4 : capacity_ < 9 ? 8 : 16;
    capacity_ = std::min(capacity_ + delta, MaxCount);
    items_.reserve(static_cast<size_t>(capacity_));
}

int TMMCutList::Add(const TMMCutSegment& segment) {
    if (Count() >= MaxCount)
        throw EListError("List capacity out of bounds (" + std::to_string(Count()) + ")");
    if (Count() >= capacity_) grow();
    // upper_bound puts a new segment after those with the same start: starts {0, 100, 100, 300}
    // plus 100 give index 3.
    auto at = std::upper_bound(items_.begin(), items_.end(), segment.StartSample,
                               [](int64_t start, const TMMCutSegment& s) { return start < s.StartSample; });
    const int index = static_cast<int>(at - items_.begin());
    items_.insert(at, segment);
    Changed();
    return index;
}

void TMMCutList::Clear() {
    // An already empty list with no capacity sends no notification.
    if (items_.empty() && capacity_ == 0) return;
    items_.clear();
    capacity_ = 0;
    Changed();
}

// Sums in 64 bits, so the total of many large segments does not overflow.
int64_t TMMCutList::TotalSamples() const {
    int64_t total = 0;
    for (const auto& s : items_)
        total += s.Length;
    return total;
}

int64_t TMMCutList::TotalBytes() const {
    int64_t total = 0;
    for (const auto& s : items_)
        total += s.LengthBytes;
    return total;
}
