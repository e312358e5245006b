// What `info` and `convert` of tonalis-cli know about the files the audio file component plays:
// the fields of an MPEG file (stream values and ID3v1 tag) and the convert options on the command
// line (the conversion itself is a job of app/jobs). Header only: the commands include it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/ConvertJob.h"
#include "cli/CliSupport.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/id3/ID3v1Tag.h"
#include "files/mpeg/MMMPEGFile.h"
#include "stream/MMErrors.h"

struct AudioFileCliField {
    std::string key;
    std::string value;
    bool number = false;
};

// The fields of an MPEG audio file (also inside a RIFF/WAVE file); nullopt for any other file.
// Raises EMMMpegError when the file claims to be MPEG and cannot be read.
inline std::optional<std::vector<AudioFileCliField>> MpegInfoFields(const std::string& path) {
    if (!IsMpegFile(path)) return std::nullopt;
    TMMMpeg mpeg;
    mpeg.SetFileName(path);
    mpeg.Scan(); // exact frame count and play time, also without a length header
    static const char* const layers[] = {"", "I", "II", "III"};
    static const char* const modes[] = {"stereo", "joint stereo", "dual channel", "single channel"};
    const int layer = mpeg.Layer();
    // MPEG-2.5 is MPEG-2 at the rates below 16 kHz (8, 11.025 and 12 kHz).
    const std::string version = mpeg.Version() == v1 ? "1" : mpeg.SampleRate() < 16000 ? "2.5" : "2";
    const auto number = [](int64_t v) { return std::to_string(v); };
    std::vector<AudioFileCliField> fields{
        {"format", "MPEG-" + version + " Layer " + (layer >= 1 && layer <= 3 ? layers[layer] : "?")},
        {"mpeg-version", version, true},
        {"layer", number(layer), true},
        {"bitrate-kbps", number(mpeg.BitRate()), true}, // 0: no constant bit rate
        {"mode", modes[mpeg.Mode() & 3]},
        {"channels", number(mpeg.PWaveFormat()->nChannels), true},
        {"rate", number(mpeg.SampleRate()), true},
        {"frames", number(mpeg.Frames()), true},
        {"duration-ms", number(mpeg.Time()), true},
    };
    uint8_t block[ID3v1Size];
    if (mpeg.ReadID3Tag(block)) {
        TID3v1Tag tag;
        tag.ParseTag(block, sizeof block);
        fields.insert(fields.end(), {{"title", tag.Title},
                                     {"artist", tag.Artist},
                                     {"album", tag.Album},
                                     {"year", tag.Year},
                                     {"comment", tag.Comment},
                                     {"track", number(tag.Track), true},
                                     {"genre", number(tag.Genre), true},
                                     {"genre-name", tag.GenreName}});
    }
    return fields;
}

// The options of `convert` that shape what the audio file component delivers.
using AudioFileOptions = ConvertOptions;

// Help lines for the options above.
inline constexpr const char* AudioFileOptionsHelp =
    "  --start MS      begin at MS milliseconds (MPEG: on the nearest frame)\n"
    "  --end MS        stop at MS milliseconds\n"
    "  --fade-in MS    fade in over MS milliseconds from the start\n"
    "  --fade-out MS   fade out over the last MS milliseconds of the file\n"
    "  --volume V      gain, 0 to 32768; 16384 leaves the level as it is\n"
    "  --pan P         -32768 (left only) to 32768 (right only); 0 is the middle\n";

// Consumes argv[i] (and its value) when it is one of the options above: 1 when consumed, 0 when
// not an option of these, -1 with `error` set when its value is missing or out of range.
inline int ParseAudioFileOption(int& i, int argc, char** argv, AudioFileOptions& options,
                                std::string& error) {
    struct Option {
        const char* name;
        long long low, high;
    } const table[] = {{"--start", 0, INT32_MAX},    {"--end", 0, INT32_MAX}, {"--fade-in", 0, INT32_MAX},
                       {"--fade-out", 0, INT32_MAX}, {"--volume", 0, 32768},  {"--pan", -32768, 32768}};
    for (const auto& o : table) {
        if (std::strcmp(argv[i], o.name) != 0) continue;
        if (i + 1 >= argc) {
            error = std::string(o.name) + " needs a value";
            return -1;
        }
        const auto value = CliParseInteger(argv[++i]);
        if (!value || *value < o.low || *value > o.high) {
            error = std::string(o.name) + " takes a whole number from " + std::to_string(o.low) + " to " +
                    std::to_string(o.high) + ", not '" + argv[i] + "'";
            return -1;
        }
        const auto v = static_cast<int32_t>(*value);
        if (!std::strcmp(o.name, "--start")) options.start = v;
        if (!std::strcmp(o.name, "--end")) options.end = v;
        if (!std::strcmp(o.name, "--fade-in")) options.fadeIn = v;
        if (!std::strcmp(o.name, "--fade-out")) options.fadeOut = v;
        if (!std::strcmp(o.name, "--volume")) options.volume = v;
        if (!std::strcmp(o.name, "--pan")) options.pan = v;
        return 1;
    }
    return 0;
}
