#pragma once
// Converting an audio file to a 16-bit PCM wave file: a WAVE file of any codec the codec service
// reads, or anything the audio file component plays (MPEG, CD tracks), shaped by a play range,
// fades, volume and panning. The output is written under a temporary name and renamed into place
// only when complete; it never replaces its own source.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stream/MMErrors.h"

class EConvertError : public EMMError {
public:
    using EMMError::EMMError;
};

// What shapes the audio file component's delivery (any file), and the progress report.
struct ConvertOptions {
    std::optional<int64_t> start, end; // ms
    int32_t fadeIn = 0, fadeOut = 0;   // ms
    int32_t volume = 16384;            // 0 ... 32768, 16384 = unchanged
    int32_t pan = 0;                   // -32768 (left only) ... 32768 (right only)
    // Called after each piece with the source bytes done and in all; false cancels.
    std::function<bool(uint64_t done, uint64_t total)> Progress;
    bool any() const { return start || end || fadeIn || fadeOut || volume != 16384 || pan != 0; }
};

struct ConvertResult {
    // The source's tag fields the wave file could not hold (see CarryTags); empty when all came across.
    std::vector<std::string> TagsNotCarried;
};

// Raises EConvertError with the file it concerns ("OUT: the output would replace the input",
// "IN: <the reader's error>", "OUT: cannot write the file", "Cancelled").
ConvertResult ConvertFile(const std::string& in, const std::string& out, const ConvertOptions& options);
