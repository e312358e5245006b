// What `info` and `convert` of tonalis-cli know about the files the audio file component plays:
// the fields of an MPEG file (stream values and ID3v1 tag) and the convert options on the command
// line (the conversion itself is a job of app/jobs). Header only: the commands include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/ConvertJob.h"
#include "cli/CliOptions.h"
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

// The options above in the form the option parser takes, before `more` of the command's own.
inline std::vector<CliOption> WithAudioFileOptions(std::vector<CliOption> more) {
    std::vector<CliOption> options{
        {"--start", CliKind::Integer, "MS", "begin at MS milliseconds (MPEG: on the nearest frame)", 0,
         INT32_MAX},
        {"--end", CliKind::Integer, "MS", "stop at MS milliseconds", 0, INT32_MAX},
        {"--fade-in", CliKind::Integer, "MS", "fade in over MS milliseconds from the start", 0, INT32_MAX},
        {"--fade-out", CliKind::Integer, "MS", "fade out over the last MS milliseconds of the file", 0,
         INT32_MAX},
        {"--volume", CliKind::Integer, "V", "gain, 0 to 32768; 16384 leaves the level as it is", 0, 32768},
        {"--pan", CliKind::Integer, "P", "-32768 (left only) to 32768 (right only); 0 is the middle", -32768,
         32768},
    };
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

inline AudioFileOptions ReadAudioFileOptions(const CliArguments& arguments) {
    AudioFileOptions options;
    const auto set = [&](const char* name, auto& into) {
        if (const auto v = arguments.Integer(name)) into = static_cast<int32_t>(*v);
    };
    set("--start", options.start);
    set("--end", options.end);
    set("--fade-in", options.fadeIn);
    set("--fade-out", options.fadeOut);
    set("--volume", options.volume);
    set("--pan", options.pan);
    return options;
}
