#pragma once
// Normalising a PCM wave file: a scan for the loudest sample, then a second pass that writes every
// sample scaled so that the loudest reaches full scale. The source is never changed; the result
// goes to a new file, written under a temporary name and renamed into place only when complete.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/jobs/Normalizer.h"

class ENormalizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NormalizeOptions {
    std::filesystem::path Source;
    // Empty: "norm_" and the source's name, beside it.
    std::filesystem::path Destination;
    bool Overwrite = false; // an existing destination (never the source itself)
    // Called after each block: pass 1 (scan) or 2 (write), bytes done of total. False cancels.
    std::function<bool(int pass, int64_t done, int64_t total)> Progress;
};

struct NormalizeResult {
    NormalizePeak Peak;
    std::optional<long double> Gain; // nothing: already at full scale, or silent
    std::filesystem::path Written;   // empty when nothing was written
    // The source's tag fields the output could not hold (see CarryTags); empty when all came across.
    std::vector<std::string> TagsNotCarried;
    int DitheredFrom = 0; // the source's bits when they were reduced to 16 with dither
};

// Any WAVE file convert decodes is taken: 8 and 16-bit PCM as it is, wider PCM reduced to 16 bits
// with TPDF dither, other formats decoded to 16-bit PCM; the result is 8 or 16-bit PCM.
// Raises ENormalizeError: "No such file", "Not a PCM wave file (8 or 16 bits)", "The destination is the
// source file", "The destination exists", "Cancelled", and the wave file's own errors (EMMWaveError texts)
// when reading or writing fails. Nothing partial is left behind.
NormalizeResult NormalizeFile(const NormalizeOptions& options);
