// tonalis-cli info: what an audio file's header says.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/AudioFileCli.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/cd/MMCDAFile.h"
#include "files/riff/FormatNames.h"
#include "files/tags/SongTags.h"
#include "files/wave/MMWave.h"
#include "stream/MMErrors.h"

namespace {

// A key/value pair as both output forms print it. number makes printFields put value into the JSON
// unquoted, which also carries the ready-made "id3v2" object.
struct InfoField {
    std::string key;
    std::string value;
    bool number = false; // printed without quotes in JSON
};

using InfoFields = std::vector<InfoField>;

// The fields of a WAVE file; raises the wave's own error for anything else.
InfoFields waveFields(const std::string& path) {
    // SetFileName opens and reads the file, so a file that is not a readable WAVE throws the
    // wave's own error here, before any field is built.
    TMMWave wave;
    wave.SetFileName(path);
    const TRiffWaveInfo* info = wave.FileInfo();
    const WAVEFORMATEX* f = wave.GetPWaveFormat();
    InfoFields fields{
        {"format", FormatDescription(f)},
        {"codec", FormatTagName(f)},
        {"channels", std::to_string(f->nChannels), true},
        {"rate", std::to_string(f->nSamplesPerSec), true},
        {"bits", std::to_string(info->ValidBits > 0 ? info->ValidBits : f->wBitsPerSample), true},
        {"frames", std::to_string(info->TotalSamples), true},
        {"duration-ms", std::to_string(SamplesToMs64(f, info->TotalSamples)), true},
    };
    // INFO items follow the table's order, keyed by the table's identifier (such as INAM), and
    // items with empty text are skipped.
    for (int i = 0; i < RiffInfoCount; ++i) {
        const std::string text = RiffInfoText(*info, i);
        if (!text.empty()) fields.push_back({RiffInfoTable[i].id, text});
    }
    return fields;
}

// An audio CD track: its fixed format, length and CD-Text.
std::optional<InfoFields> cdTrackFields(const std::string& path) {
    // nullopt means "not a CD track", so sourceFields tries the next reader. A file recognised as
    // a track but unreadable throws instead.
    if (!TMMCDAFile::ClassIsFileOfType(path)) return std::nullopt;
    TMMFileInfo info;
    if (!TMMCDAFile::ClassGetFileInfo(path, info)) throw EMMCDDAError("Unable to load CDA file");
    const WAVEFORMATEX f = PcmBuildFormat(16, 2, 44100);
    // CD audio is always 16-bit stereo at 44100 Hz, so those fields are fixed, and frames are
    // computed from PlayTime milliseconds at that rate.
    InfoFields fields{
        {"format", FormatDescription(&f)},
        {"codec", FormatTagName(&f)},
        {"channels", "2", true},
        {"rate", "44100", true},
        {"bits", "16", true},
        {"frames", std::to_string(MsToSamples64(&f, info.PlayTime)), true},
        {"duration-ms", std::to_string(info.PlayTime), true},
    };
    if (!info.Title.empty()) fields.push_back({"title", info.Title});
    if (!info.Artist.empty()) fields.push_back({"artist", info.Artist});
    if (!info.Album.empty()) fields.push_back({"album", info.Album});
    return fields;
}

// One reader per kind of file; the first that knows the file answers.
InfoFields sourceFields(const std::string& path) {
    // The order is CD track, then MPEG, then WAVE. The WAVE reader is last because it throws for
    // anything it does not know, and a non-empty MPEG refusal throws before the WAVE reader is
    // reached.
    if (auto cd = cdTrackFields(path)) return *cd;
    if (const std::string refusal = MpegRefusal(path); !refusal.empty()) throw EMMMpegError(refusal);
    if (auto mpeg = MpegInfoFields(path)) {
        InfoFields fields;
        // The MPEG fields come in their own element type and are copied field by field into
        // InfoField.
        for (auto& f : *mpeg)
            fields.push_back({f.key, f.value, f.number});
        return fields;
    }
    return waveFields(path);
}

// The file's own ID3v2 tag (of an MP3, or the "id3 " chunk of a WAVE file): one line a frame
// ("TXXX[description]: text"), pictures by type, MIME type and size; in JSON one "id3v2" object.
void addID3v2Fields(const std::string& path, bool json, InfoFields& fields) {
    const SongTags tags = ReadSongTags(path);
    // A version of 0 means the file has no ID3v2 tag, and nothing is added.
    if (!tags.ID3v2Version) return;
    if (!json) {
        // The version prints as "2." plus the minor number, so 3 gives "2.3". The number flag has
        // no effect here because this branch only serves text output.
        fields.push_back({"id3v2-version", "2." + std::to_string(tags.ID3v2Version), true});
        for (const auto& frame : tags.Frames)
            fields.push_back(
                {frame.Label.empty() ? frame.Id : frame.Id + "[" + frame.Label + "]", frame.Text});
        return;
    }
    // The JSON is built as text indented to sit as one value inside printFields' top-level object,
    // then stored with number set so it is printed raw.
    std::string object =
        "{\n    \"version\": \"2." + std::to_string(tags.ID3v2Version) + "\",\n    \"frames\": [";
    for (size_t i = 0; i < tags.Frames.size(); ++i) {
        const TagFrame& frame = tags.Frames[i];
        // As in the other lists, each frame after the first is preceded by a comma.
        object += std::string(i ? "," : "") + "\n      {\"id\": " + CliJsonString(frame.Id);
        if (!frame.Label.empty()) object += ", \"description\": " + CliJsonString(frame.Label);
        object += ", \"text\": " + CliJsonString(frame.Text) + "}";
    }
    object += "\n    ],\n    \"pictures\": [";
    for (size_t i = 0; i < tags.Pictures.size(); ++i) {
        const TagPicture& picture = tags.Pictures[i];
        // size is the byte count of the picture data; type-code is the raw picture type beside its
        // name.
        object += std::string(i ? "," : "") + "\n      {\"type\": " + CliJsonString(picture.TypeName) +
                  ", \"type-code\": " + std::to_string(picture.Type) +
                  ", \"mime\": " + CliJsonString(picture.Mime) +
                  ", \"size\": " + std::to_string(picture.Data.size()) +
                  ", \"description\": " + CliJsonString(picture.Description) + "}";
    }
    object += "\n    ]\n  }";
    // The finished object goes in as one field flagged number, so printFields inserts it without
    // quoting.
    fields.push_back({"id3v2", object, true});
}

// Text output prints one "key: value" line each. JSON quotes every key, and quotes a value only
// when number is false.
void printFields(const InfoFields& fields, bool json) {
    if (!json) {
        for (const auto& field : fields)
            std::printf("%s: %s\n", field.key.c_str(), field.value.c_str());
        return;
    }
    std::printf("{");
    for (size_t i = 0; i < fields.size(); ++i)
        std::printf("%s\n  %s: %s", i ? "," : "", CliJsonString(fields[i].key).c_str(),
                    fields[i].number ? fields[i].value.c_str() : CliJsonString(fields[i].value).c_str());
    std::printf("\n}\n");
}

const CliSyntax syntax{
    "info",
    "Usage: tonalis-cli info FILE [--json]\n"
    "\n"
    "Prints what the header of a WAVE file says, one 'key: value' line each:\n"
    "format, codec, channels, rate, bits, frames, duration-ms, then the file's\n"
    "INFO items by their identifiers (INAM, IART, ...).\n"
    "For an MPEG file (MP3, MP2, or MPEG data in a WAVE file) the lines are\n"
    "format, mpeg-version (1, 2, 2.5), layer, bitrate-kbps (0: no constant bit\n"
    "rate), mode, channels, rate, frames, duration-ms and the ID3v1 tag's fields.\n"
    "Then, for a file with an ID3v2 tag (in a WAVE file: its \"id3 \" chunk),\n"
    "id3v2-version and one line a frame, 'ID: text' or 'ID[description]: text';\n"
    "a picture (APIC) shows its type, MIME type and size.\n"
    "A CD track (\"D:\\Track01.cda\", see 'tonalis-cli cd list') shows its\n"
    "format, length and CD-Text title, artist and album.\n",
    {{"--json", CliKind::Flag, "",
      "the same as one JSON object, the ID3v2 tag as an \"id3v2\"\n"
      "object with its version, \"frames\" (id, description, text) and \"pictures\"\n"
      "(type, type-code, mime, size, description)"}},
};

int info(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    if (arguments->Positional.empty()) return syntax.Wrong("no FILE given (see --help)");
    if (arguments->Positional.size() > 1) return syntax.Wrong("only one FILE, please");
    const bool json = arguments->Has("--json");
    const std::string path = arguments->Positional[0];
    try {
        InfoFields fields = sourceFields(path);
        // CD tracks skip the ID3v2 reader, so they show only their format and CD-Text fields.
        if (!TMMCDAFile::ClassIsFileOfType(path)) addID3v2Fields(path, json, fields);
        printFields(fields, json);
    } catch (const EMMError& e) {
        // Only EMMError is caught. The message names the file, and the command exits 1.
        std::fprintf(stderr, "tonalis-cli info: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    return 0;
}

CliCommandRegistration registration{
    {"info",
     "  info FILE [--json] what a WAVE file's header says: format, codec, channels,\n"
     "                     rate, bits, frames, duration-ms and the INFO items\n",
     info}};

} // namespace
