#pragma once
// CD addresses: 75 frames (sectors) a second, packed MSF values (minutes in the lowest byte,
// seconds in the next, frames in the third) and their conversions to frames and milliseconds.

#include <cmath>
#include <cstdint>

inline constexpr int32_t CdFramesPerSecond = 75;
// The lead-in every start MSF counts before the disc's first sector.
inline constexpr int32_t CdLeadInFrames = 150;

inline int32_t MsfMinutes(uint32_t msf) {
    return static_cast<int32_t>(msf & 0xFF);
}
inline int32_t MsfSeconds(uint32_t msf) {
    return static_cast<int32_t>(msf >> 8 & 0xFF);
}
inline int32_t MsfFrames(uint32_t msf) {
    return static_cast<int32_t>(msf >> 16 & 0xFF);
}

inline uint32_t PackMsf(int32_t minutes, int32_t seconds, int32_t frames) {
    return static_cast<uint32_t>(minutes & 0xFF) | static_cast<uint32_t>(seconds & 0xFF) << 8 |
           static_cast<uint32_t>(frames & 0xFF) << 16;
}

inline int32_t MsfToFrames(uint32_t msf) {
    return MsfFrames(msf) + MsfSeconds(msf) * CdFramesPerSecond + MsfMinutes(msf) * 60 * CdFramesPerSecond;
}

inline int64_t MsfToMs(uint32_t msf) {
    return int64_t{MsfMinutes(msf)} * 60000 + int64_t{MsfSeconds(msf)} * 1000 +
           std::llround(MsfFrames(msf) * (1000.0 / CdFramesPerSecond));
}

// The frame part is rounded, so 999 ms gives 75 frames (the next second), as frame counts expect.
inline uint32_t MsToMsf(int64_t ms) {
    if (ms < 0) ms = 0;
    return PackMsf(static_cast<int32_t>(ms / 60000), static_cast<int32_t>(ms % 60000 / 1000),
                   static_cast<int32_t>(std::llround(ms % 1000 * 0.075)));
}

inline uint32_t FramesToMsf(int32_t frames) {
    if (frames < 0) frames = 0;
    return PackMsf(frames / (60 * CdFramesPerSecond), frames / CdFramesPerSecond % 60,
                   frames % CdFramesPerSecond);
}
