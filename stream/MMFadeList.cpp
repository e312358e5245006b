/*
 * Keeps fade points in a vector and applies gain ramps between them, in place, to 8- or 16-bit
 * mono or stereo PCM. Gains are fixed-point, with 16384 as unity. ApplyFades walks the points from
 * CurrentPosition and uses rampChannel to ramp each channel towards the next point. It carries the
 * gains it reaches and the position into the next call. ApplyFades, FindIndex and VolumeAt expect
 * the points sorted by Position, as Sort leaves them.
 */
#include "stream/MMFadeList.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int MaxFadePoints = 134217727;

// Scales one channel's samples from gain g0 towards g1 over `total` frames, of which the first
// `frames` are in this call, starting `done` frames into the ramp. Returns true on saturation.
template <typename Sample>
bool rampChannel(Sample* s, int stride, int32_t frames, int32_t g0, int32_t g1, int64_t total, int64_t done,
                 int32_t bias, int32_t lo, int32_t hi) {
    bool clipped = false;
    // The sample is centred on bias, multiplied by the gain and shifted right by 14: a 16-bit
    // sample of 1000 at gain 8192 becomes 500. Results outside lo..hi are clamped and set clipped.
    auto scale = [&](int32_t v, int64_t g) {
        int64_t r = (static_cast<int64_t>(v - bias) * g) >> 14;
        if (r < lo) r = lo, clipped = true;
        if (r > hi) r = hi, clipped = true;
        return static_cast<Sample>(r + bias);
    };
    if (g0 == 16384 && g1 == 16384) return false;
    if (g0 == g1) {
        // Zero gain writes bias, the silent value: 0 for 16-bit and 128 for 8-bit samples.
        if (g0 == 0) {
            for (int32_t i = 0; i < frames; ++i)
                s[i * stride] = static_cast<Sample>(bias);
            return false;
        }
        for (int32_t i = 0; i < frames; ++i)
            s[i * stride] = scale(s[i * stride], g0);
        return clipped;
    }
    // Gain at frame k of the ramp is g0 + (g1 - g0) * k / total, kept exact with an error term.
    const int64_t delta = g1 - g0;
    for (int32_t i = 0; i < frames; ++i) {
        const int64_t k = done + i;
        // A total of zero jumps straight to g1. Example: g0 0, g1 16384 and total 4 give 4096 at
        // frame 1.
        const int64_t g = g0 + (total > 0 ? delta * k / total : delta);
        s[i * stride] = scale(s[i * stride], g);
    }
    return clipped;
}

} // namespace

int TMMFadeList::Add(const TMMFadePoint& point) {
    if (Count() >= MaxFadePoints)
        throw EListError("List capacity out of bounds (" + std::to_string(Count()) + ")");
    // capacity_ only feeds Capacity: it runs 0, 4, 8, 16, 32, 48 as points are added.
    if (Count() == capacity_) capacity_ += capacity_ < 5 ? 4 : capacity_ < 9 ? 8 : 16;
    TMMFadePoint p = point;
    p.Flags = 0;
    points_.push_back(p);
    return Count() - 1;
}

void TMMFadeList::Clear() {
    points_.clear();
    points_.shrink_to_fit();
    capacity_ = 0;
}

void TMMFadeList::Sort() {
    const int n = Count();
    // Shell sort by ascending Position; 100 points use gaps 13, 4, 1.
    int gap = 1;
    while (gap <= n / 9)
        gap = 3 * gap + 1;
    for (; gap > 0; gap /= 3)
        for (int i = gap; i < n; ++i) {
            const TMMFadePoint p = points_[i];
            int j = i;
            for (; j >= gap && points_[j - gap].Position > p.Position; j -= gap)
                points_[j] = points_[j - gap];
            points_[j] = p;
        }
}

const TMMFadePoint& TMMFadeList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return points_[index];
}

TMMFadePoint& TMMFadeList::Items(int index) {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return points_[index];
}

int TMMFadeList::FindIndex(int32_t position) const {
    if (points_.empty()) return -1;
    // Linear scan: with Positions 0, 100, 200, position 150 gives 2 and position 200 gives 3.
    for (int i = 0; i < Count(); ++i)
        if (points_[i].Position > position) return i;
    return Count();
}

int32_t TMMFadeList::VolumeAt(int32_t position) const {
    int k = FindIndex(position);
    if (k <= 0) return 0;
    // Past the last point the last segment's line is extended. A single point, or two points at
    // one Position, give 0, which also avoids dividing by zero.
    k = std::min(k, Count() - 1);
    if (k <= 0 || !(points_[k - 1].Position < points_[k].Position)) return 0;
    const auto& a = points_[k - 1];
    const auto& b = points_[k];
    // Volumes 0 at 100 and 1000 at 200 give 500 at position 150.
    return static_cast<int32_t>(a.Volume + static_cast<int64_t>(b.Volume - a.Volume) *
                                               (position - a.Position) / (b.Position - a.Position));
}

void TMMFadeList::Assign(const TMMFadeList& source) {
    if (&source == this) return;
    Clear();
    for (const auto& p : source.points_)
        Add(p);
}

bool TMMFadeList::ApplyFades(const WAVEFORMATEX* f, uint8_t* data, int32_t bytes) {
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || !data || bytes <= 0 || f->nBlockAlign == 0) return false;
    const int channels = f->nChannels;
    const int width = f->wBitsPerSample / 8;
    if ((channels != 1 && channels != 2) || (width != 1 && width != 2)) return false;
    const int32_t frame = f->nBlockAlign;
    bool clipped = false;
    // Starts at the last point at or before CurrentPosition, whose empty segment makes the loop
    // step on to the next point; before the first point it starts at that first point.
    CurrentIndex = std::max(FindIndex(CurrentPosition) - 1, 0);
    while (bytes > 0 && CurrentIndex < Count()) {
        const TMMFadePoint& target = points_[CurrentIndex];
        const int64_t segment = static_cast<int64_t>(target.Position) - CurrentPosition;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(bytes, std::max<int64_t>(segment, 0)));
        if (n > 0) {
            const int32_t frames = n / frame;
            const int64_t totalFrames = segment / frame;
            // Each call ramps from the current gains with done 0, so a segment split across calls
            // continues from the gains already reached.
            const int32_t gains0[2] = {CurrentLeftGain, CurrentRightGain};
            const int32_t gains1[2] = {target.LeftGain, target.RightGain};
            for (int c = 0; c < channels; ++c) {
                // Mono follows the left gain.
                if (width == 2)
                    clipped |= rampChannel(reinterpret_cast<int16_t*>(data) + c, channels, frames, gains0[c],
                                           gains1[c], totalFrames, 0, 0, -32768, 32767);
                else
                    clipped |= rampChannel(data + c, channels, frames, gains0[c], gains1[c], totalFrames, 0,
                                           128, -128, 127);
            }
            // The gains reached after these frames; the rest of the ramp continues next call.
            auto reached = [&](int32_t g0, int32_t g1) {
                // Example: for 16-bit stereo, 400 bytes to the target is 100 frames. A 200-byte
                // buffer covers 50 of them, so a ramp from 0 to 16384 reaches 8192, and the next
                // call ramps on from there.
                return totalFrames > 0
                           ? static_cast<int32_t>(g0 + static_cast<int64_t>(g1 - g0) * frames / totalFrames)
                           : g1;
            };
            CurrentLeftGain = reached(CurrentLeftGain, target.LeftGain);
            CurrentRightGain = reached(CurrentRightGain, target.RightGain);
            data += n;
            bytes -= n;
            CurrentPosition += n;
        }
        // Bytes after the last point are left unscaled.
        if (CurrentPosition >= target.Position) ++CurrentIndex;
    }
    return clipped;
}

void TMMEnvelopePoint::WriteToStream(ObjectStreamWriter& out) const {
    // ReadFromStream reads these fields in the same order.
    out.WriteI32(Position);
    out.WriteI32(Volume);
    out.WriteU8(Selected ? 1 : 0);
}

void TMMEnvelopePoint::ReadFromStream(ObjectStreamReader& in) {
    Position = in.ReadI32();
    Volume = in.ReadI32();
    Selected = in.ReadU8() != 0;
}

void RegisterEnvelopeClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterStreamClass("TMMEnvelopePoint", [] { return std::make_unique<TMMEnvelopePoint>(); });
    });
}
