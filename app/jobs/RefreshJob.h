#pragma once
// Refreshing a file: the file runs through the equalizer (with the automatic correction when it
// is on) and the enhancer plug-in at full speed, driven by a trigger, into a WAV-wrapped MP3 at
// 320 kbit/s or a wave file beside it. The correction is ticked by stream time (detection every
// 150 ms of audio, correction every 250 ms), so a refresh gives the same file on every machine.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/BandLayout.h"
#include "app/model/PresetStore.h"

class ERefreshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RefreshOptions {
    std::filesystem::path Source;
    // Empty: song_EQ.Mp3 (or song_EQ.Wav) beside the source.
    std::filesystem::path Destination;
    bool Mp3 = true;
    bool Overwrite = false; // an existing destination; the source never
    LayoutParameters Layout = FactoryLayoutParameters(FactoryLayout::StartUp);
    FaderPositions Gains{}; // dB per band, -12..12
    bool AutoCorrect = false;
    // The accurate equalizer (a smooth curve through the sliders) in place of the band equalizer.
    bool Accurate = false;
    // The MP3 encoder (or the WAV writer) runs on a thread of its own behind a bounded queue, and
    // so does the equalizer behind the file reader, so reading, equalizing and writing overlap on
    // the cores there are. The file written is the same either way.
    bool EncoderThread = true;
    bool UsePlugin = true;
    // The enhancer library; empty: dsp_enh.so found by FindPluginLibrary.
    std::filesystem::path PluginLibrary;
    int32_t BufferSize = 32768;
    // Called on the calling thread with the audio done and the file's length, in ms. False cancels.
    std::function<bool(int64_t doneMs, int64_t totalMs)> Progress;
};

struct RefreshResult {
    std::filesystem::path Written;
    FaderPositions FinalGains{}; // where the correction left the sliders
    bool PluginUsed = false;
    // The source's tag fields the output could not hold (see CarryTags); empty when all came across.
    std::vector<std::string> TagsNotCarried;
    int DitheredFrom = 0; // the source's bits when they were reduced to 16 with dither, else 0
};

// Raises ERefreshError ("No such file", "The destination is the source file", "The destination
// exists", "Cancelled", "Unable to load the enhancer plug-in", "Unable to write to %s", a format
// the equalizer cannot carry: "%format: the equalizer takes 1 or 2 channels" or "...takes rates from
// 4000 to 100000 Hz", and for a file named as MPEG without audio "the file is empty" or "no MPEG
// audio frames found") and the components' own errors. No partial output is left behind.
RefreshResult RefreshFile(const RefreshOptions& options);
