#pragma once
// Encoding a wave file to MP3 through a trigger-driven chain (wave reader -> trigger -> MP3
// encoder), as the file tools run it. The source is never written; an existing output is
// replaced only when asked; a stopped run leaves a closed, valid file of what was encoded.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class EEncodeJobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EncodeOptions {
    std::filesystem::path Source;
    std::filesystem::path Destination; // empty: song.wav -> song.Mp3 beside it
    int Bitrate = -1;                  // kbit/s; -1: 128, or with VBR the lowest rate, 32
    int VbrQuality = -1;               // 0 (best) ... 9; -1: constant bit rate
    bool Mono = false;                 // mix a stereo source down
    bool WavWrapped = false;           // MPEG data inside a RIFF/WAVE file
    bool Overwrite = false;
    // Called about every 20 ms with the source bytes read and in all; false stops the run.
    std::function<bool(int64_t done, int64_t total)> Progress;
};

struct EncodeResult {
    std::filesystem::path Written;
    bool Stopped = false; // the run was stopped; Written holds what was encoded until then
    // The source's tag fields the MP3 could not hold (see CarryTags); empty when all came across.
    std::vector<std::string> TagsNotCarried;
    int DitheredFrom = 0; // the source's bits when they were reduced to 16 with TPDF dither
};

// Raises EEncodeJobError: "'X' is not a file", "the output would replace the source 'X'",
// "'X' exists (use --force to replace it)", "cannot read 'X' as a WAV file", the encoder's own
// texts ("Unsupported Input Format", "Unable to create file", ...), "the disk is full: 'X' holds
// what was encoded until then", "cannot complete 'X'", and "Cancelled" when a stop came while a
// source of another codec was still being decoded (nothing is written then).
EncodeResult EncodeFile(const EncodeOptions& options);
