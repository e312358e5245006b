// Every tag of a source reaches the output of every job: sources made at test time (lame, TagLib)
// with ID3v2.3 and 2.4 (pictures, non-ASCII text), ID3v1, both, none, APE, a WAVE file with an
// INFO list; outputs read back by TagLib and by ffprobe, and their audio compared with the output
// of the same job on the untagged source.

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "app/jobs/BatchJob.h"
#include "app/jobs/ConvertJob.h"
#include "app/jobs/EncodeJob.h"
#include "app/jobs/NormalizeJob.h"
#include "app/jobs/RefreshJob.h"
#include "files/tags/SongTags.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
namespace TL = TagLib;
namespace ID3 = TagLib::ID3v2;

namespace {

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Decodes the bytes as UTF-8 into a TagLib string, so non-ASCII literals such as Ärtist keep their
// characters.
TL::String u(const std::string& text) {
    return TL::String(text, TL::String::UTF8);
}

// Runs a shell command and collects its standard output in 4096-byte reads. The exit status is
// dropped, and a failed popen gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
            out.append(block, n);
        ::pclose(pipe);
    }
    return out;
}

// Wraps a path in single quotes so the shell passes it as one word, spaces and non-ASCII included.
std::string quoted(const fs::path& file) {
    return "'" + file.string() + "'";
}

// Two small pictures: a real PNG (as lame and ffmpeg want one) and arbitrary bytes.
const std::string& png() {
    // Built on the first call and kept, so the namespace-scope tables below that call png() during
    // static initialization already see the bytes.
    static const std::string bytes = [] {
        const unsigned char data[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                      0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
                                      0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
                                      0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00,
                                      0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        return std::string(reinterpret_cast<const char*>(data), sizeof data);
    }();
    return bytes;
}
// The length 36 is given so the embedded zero bytes stay in the string; built from the literal
// alone, it would stop at the first zero.
const std::string backCover = std::string("\xff\xd8\xff\xe0 not really a JPEG \x00\x01\x02 but bytes", 36);

// Longer than the 30 bytes of an ID3v1 title, so any v1 copy of it has to be cut.
const std::string longTitle = "Ünïcödé — a title well beyond thirty characters ♫";

struct Picture {
    // The ID3v2 picture type number: 3 is front cover, 4 is back cover, 0 is other.
    int type;
    std::string mime, data;
};

// What a source carries: property keys (as TagLib names them) with their values, and pictures.
struct Expected {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<Picture> pictures;
    std::vector<std::string> lost; // what the outputs must report as not carried (a part of the text)
};

struct Source {
    std::string name; // file name in the sources folder
    bool wave;        // a WAVE file (else an MP3)
    // Turns a copy of the untagged audio at the path into the tagged source; the lame case writes
    // the file itself instead.
    std::function<void(const fs::path&)> make;
    Expected expected;
};

void addText(ID3::Tag& tag, const char* id, const std::string& value) {
    // The tag takes ownership of the frame allocated here, as TagLib's addFrame does, and the text
    // is stored as UTF-16.
    auto* frame = new ID3::TextIdentificationFrame(id, TL::String::UTF16);
    frame->setText(u(value));
    tag.addFrame(frame);
}

void addPicture(ID3::Tag& tag, ID3::AttachedPictureFrame::Type type, const char* mime,
                const std::string& data) {
    auto* frame = new ID3::AttachedPictureFrame;
    frame->setType(type);
    frame->setMimeType(mime);
    frame->setPicture(TL::ByteVector(data.data(), static_cast<unsigned>(data.size())));
    tag.addFrame(frame);
}

// The full ID3v2 tag of the table: text in UTF-16, two pictures, comment, lyrics, a user field.
void fillID3v2(ID3::Tag& tag) {
    addText(tag, "TIT2", longTitle);
    addText(tag, "TPE1", "Ärtist");
    addText(tag, "TALB", "Album ß");
    addText(tag, "TDRC", "2021");
    addText(tag, "TRCK", "3/12");
    addText(tag, "TCON", "Rock");
    addText(tag, "TPE2", "Album Artist");
    addText(tag, "TPOS", "1/2");
    auto* comment = new ID3::CommentsFrame(TL::String::UTF8);
    comment->setLanguage("eng");
    comment->setText(u("a comment"));
    tag.addFrame(comment);
    auto* lyrics = new ID3::UnsynchronizedLyricsFrame(TL::String::UTF8);
    lyrics->setLanguage("eng");
    lyrics->setText(u("la la ♪"));
    tag.addFrame(lyrics);
    // A TXXX frame; its description becomes the property key REPLAYGAIN_TRACK_GAIN when read back.
    auto* gain = new ID3::UserTextIdentificationFrame(TL::String::UTF8);
    gain->setDescription("REPLAYGAIN_TRACK_GAIN");
    gain->setText(u("-6.20 dB"));
    tag.addFrame(gain);
    addPicture(tag, ID3::AttachedPictureFrame::FrontCover, "image/png", png());
    addPicture(tag, ID3::AttachedPictureFrame::BackCover, "image/jpeg", backCover);
}

// How fillID3v2 reads back: TagLib property keys, pictures of types 3 and 4 in that order, and
// nothing lost.
const Expected fullID3v2{{{"TITLE", longTitle},
                          {"ARTIST", "Ärtist"},
                          {"ALBUM", "Album ß"},
                          {"DATE", "2021"},
                          {"TRACKNUMBER", "3/12"},
                          {"GENRE", "Rock"},
                          {"ALBUMARTIST", "Album Artist"},
                          {"DISCNUMBER", "1/2"},
                          {"COMMENT", "a comment"},
                          {"LYRICS", "la la ♪"},
                          {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}},
                         {{3, "image/png", png()}, {4, "image/jpeg", backCover}},
                         {}};

// Year and track are numbers in ID3v1, so they read back as the strings 1999 and 7.
void setID3v1(TL::ID3v1::Tag& tag) {
    tag.setTitle(u("Short title"));
    tag.setArtist(u("Ärtist one"));
    tag.setAlbum(u("Album one"));
    tag.setYear(1999);
    tag.setComment(u("v1 comment"));
    tag.setTrack(7);
    tag.setGenre("Jazz");
}

const Expected id3v1Only{{{"TITLE", "Short title"},
                          {"ARTIST", "Ärtist one"},
                          {"ALBUM", "Album one"},
                          {"DATE", "1999"},
                          {"COMMENT", "v1 comment"},
                          {"TRACKNUMBER", "7"},
                          {"GENRE", "Jazz"}},
                         {},
                         {}};

// The jobs' outputs, by kind.
enum class Kind { Mp3, Riff };

// One job's output together with the loss notes that job returned. Outputs are paired by position
// with the same job's output on an untagged source.
struct Output {
    std::string job;
    fs::path file;
    Kind kind;
    std::vector<std::string> lost;
    bool fromConverted = false; // made from the convert output, not the source
};

// The chunks of a RIFF file other than its tags, in order: the audio and its description.
std::vector<std::pair<std::string, std::string>> riffChunks(const std::string& bytes, bool withTags) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // Skips the 12-byte RIFF header (id, size, WAVE) and walks the chunks. Each chunk is a 4-byte
    // id, a 4-byte size read in the host's byte order, the data, and a pad byte after an odd size.
    // The walk stops once less than a chunk header remains.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        // An ID3 chunk in either case, and a LIST chunk of type INFO, count as tags.
        const bool tag = id == "id3 " || id == "ID3 " || (id == "LIST" && bytes.substr(at + 8, 4) == "INFO");
        if (withTags || !tag) chunks.emplace_back(id, bytes.substr(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Rebuilds a RIFF file from chunks with a fresh total size and padding after odd chunks, so two
// files whose kept chunks match compare equal byte for byte.
std::string riffFile(const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string body = "WAVE";
    for (const auto& [id, data] : chunks) {
        const auto size = static_cast<uint32_t>(data.size());
        body += id + std::string(reinterpret_cast<const char*>(&size), 4) + data;
        if (size & 1) body += '\0';
    }
    const auto size = static_cast<uint32_t>(body.size());
    return "RIFF" + std::string(reinterpret_cast<const char*>(&size), 4) + body;
}

// A bare MP3 without its ID3v2 tag at the front and the ID3v1 tag at the end.
std::string mp3Audio(std::string bytes) {
    // The ID3v2 size in bytes 6 to 9 is synchsafe, seven bits per byte. It leaves out the 10-byte
    // header, and also a 10-byte footer when byte 5 has flag 0x10. For size bytes 0, 0, 2, 1 the
    // size is 2 × 128 + 1 = 257, and 267 bytes are removed.
    if (bytes.size() >= 10 && bytes.compare(0, 3, "ID3") == 0) {
        const size_t size = (size_t(bytes[6] & 0x7f) << 21) | (size_t(bytes[7] & 0x7f) << 14) |
                            (size_t(bytes[8] & 0x7f) << 7) | size_t(bytes[9] & 0x7f);
        bytes.erase(0, 10 + size + ((bytes[5] & 0x10) ? 10 : 0));
    }
    // An ID3v1 tag is the last 128 bytes when they start with TAG.
    if (bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0)
        bytes.resize(bytes.size() - 128);
    return bytes;
}

// The audio of an output with its tags taken out: an MP3 without its ID3 tags, or a RIFF file
// rebuilt without its tag chunks.
std::string audioOf(const Output& output) {
    const std::string bytes = bytesOf(output.file);
    return output.kind == Kind::Mp3 ? mp3Audio(bytes) : riffFile(riffChunks(bytes, false));
}

// What ffprobe reads of a file: its format tags by key, and its attached pictures.
struct Probed {
    std::map<std::string, std::string> tags;
    int pictures = 0;
};

Probed ffprobe(const fs::path& file) {
    Probed probed;
    // With the default writer and no section wrappers, each tag prints as TAG:key=value and each
    // stream's attached_pic disposition prints on a line of its own.
    const std::string text = run("ffprobe -v error -show_entries format_tags:stream_disposition=attached_pic "
                                 "-of default=nw=1 " +
                                 quoted(file));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A last line without a newline is still read.
        at = end == std::string::npos ? text.size() : end + 1;
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos)
            probed.tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
        // Each stream flagged as an attached picture counts once.
        if (line == "DISPOSITION:attached_pic=1") ++probed.pictures;
    }
    return probed;
}

// The names ffprobe gives the fields it knows.
const std::map<std::string, std::string> ffprobeKeys{{"TITLE", "title"},
                                                     {"ARTIST", "artist"},
                                                     {"ALBUM", "album"},
                                                     {"DATE", "date"},
                                                     {"GENRE", "genre"},
                                                     {"TRACKNUMBER", "track"},
                                                     {"ALBUMARTIST", "album_artist"},
                                                     {"DISCNUMBER", "disc"},
                                                     {"COMMENT", "comment"}};
class TagCarry : public ::testing::Test {
protected:
    // Runs once for the whole suite. It points the jobs' config and home folders into the
    // temporary folder, makes a 0.4 s stereo 440 Hz tone as tone.wav, encodes it with lame to
    // plain.mp3, and writes cover.png for lame's picture option.
    static void SetUpTestSuite() {
        ::setenv("TONALIS_CONFIG_DIR", (*folder / "config").c_str(), 1);
        ::setenv("TONALIS_HOME", (*folder / "home").c_str(), 1);
        fs::create_directories(*folder / "src");
        const fs::path tone = *folder / "tone.wav";
        ASSERT_EQ(
            std::system(
                ("sox -q -n -r 44100 -b 16 -c 2 " + quoted(tone) + " synth 0.4 sine 440 gain -6").c_str()),
            0);
        ASSERT_EQ(std::system(
                      ("lame --quiet -b 128 " + quoted(tone) + " " + quoted(*folder / "plain.mp3")).c_str()),
                  0);
        std::ofstream(*folder / "cover.png", std::ios::binary) << png();
    }
    // Destroys the shared TempFolder once every test of the suite has run.
    static void TearDownTestSuite() { folder.reset(); }

    static fs::path copyOf(const std::string& from, const fs::path& to) {
        // Overwrites, so the same target can be copied to again.
        fs::copy_file(*folder / from, to, fs::copy_options::overwrite_existing);
        return to;
    }

    // Runs every job that takes the source; each output lands in a folder of its own.
    std::vector<Output> runJobs(const fs::path& source, bool wave, const std::string& tag) {
        // The order of outputs is fixed (six for an MP3 source, seven for a WAVE one) because
        // expectCarried pairs them by index with the untagged run of the same kind.
        std::vector<Output> outputs;
        const fs::path out = *folder / ("out-" + tag);
        fs::create_directories(out);
        BatchOptions batch;
        batch.Files = {source};
        batch.Destination = out;
        batch.BitRate = 128;
        batch.UsePlugin = false;
        batch.Jobs = 1;
        const BatchResult batched = RunBatch(batch);
        // .at(0) throws if the batch returned no entry, rather than reading past the end.
        EXPECT_TRUE(batched.Files.at(0).Ok) << batched.Files.at(0).Error;
        outputs.push_back(
            {"batch", batched.Files.at(0).Written, Kind::Mp3, batched.Files.at(0).TagsNotCarried});

        for (const bool mp3 : {true, false}) {
            RefreshOptions refresh;
            refresh.Source = source;
            refresh.Destination = out / (mp3 ? "refresh_EQ.Mp3" : "refresh_EQ.Wav");
            refresh.Mp3 = mp3;
            refresh.UsePlugin = false;
            const RefreshResult refreshed = RefreshFile(refresh);
            // The refresh job's output is read as a RIFF file even when it is named .Mp3.
            outputs.push_back({mp3 ? "refresh mp3" : "refresh wav", refreshed.Written, Kind::Riff,
                               refreshed.TagsNotCarried});
        }

        const fs::path converted = out / "convert.wav";
        // Convert runs with default options; for an MP3 source its output also feeds the encoder.
        const ConvertResult result = ConvertFile(source.string(), converted.string(), {});
        outputs.push_back({"convert", converted, Kind::Riff, result.TagsNotCarried});

        // The encoder takes a WAVE file: the source itself, or what convert made of it.
        EncodeOptions encode;
        encode.Source = wave ? source : converted;
        encode.Destination = out / "encode.mp3";
        encode.Bitrate = 128;
        const EncodeResult encoded = EncodeFile(encode);
        // fromConverted marks encoder outputs made from convert.wav, whose tag losses convert
        // already reported.
        outputs.push_back({"encode", encoded.Written, Kind::Mp3, encoded.TagsNotCarried, !wave});
        encode.Destination = out / "encode-wrapped.mp3";
        encode.WavWrapped = true;
        const EncodeResult wrapped = EncodeFile(encode);
        outputs.push_back({"encode wav-wrapped", wrapped.Written, Kind::Riff, wrapped.TagsNotCarried, !wave});
        // Normalize runs on WAVE sources only.
        if (wave) {
            NormalizeOptions normalize;
            normalize.Source = source;
            normalize.Destination = out / "normalized.wav";
            const NormalizeResult normalized = NormalizeFile(normalize);
            outputs.push_back({"normalize", normalized.Written, Kind::Riff, normalized.TagsNotCarried});
        }
        // No job may leave a work file beside its output.
        for (const auto& output : outputs)
            EXPECT_FALSE(fs::exists(WorkFileNameOf(output.file))) << output.job;
        return outputs;
    }

    static fs::path WorkFileNameOf(const fs::path& file) {
        // The work file name this test looks for: a dot, the output's name and .part, in the same
        // folder.
        return file.parent_path() / ("." + file.filename().string() + ".part");
    }

    static std::unique_ptr<TempFolder> folder;
};

// Created during static initialization, before SetUpTestSuite fills the folder.
std::unique_ptr<TempFolder> TagCarry::folder = std::make_unique<TempFolder>();

// The output's ID3v2 tag through TagLib: its properties and pictures.
struct ReadBack {
    // 0 when no ID3v2 tag was found; otherwise the tag's major version.
    int version = 0;
    TL::PropertyMap fields;
    std::vector<Picture> pictures;
    std::map<std::string, std::string> info; // a RIFF file's INFO list
    std::string chunkName;                   // a RIFF file's tag chunk
};

ReadBack readBack(const Output& output) {
    ReadBack back;
    // Copies one ID3v2 tag's major version, properties and APIC frames; a null tag leaves the
    // defaults.
    const auto take = [&](ID3::Tag* tag) {
        if (!tag) return;
        back.version = static_cast<int>(tag->header()->majorVersion());
        back.fields = tag->properties();
        // Pictures are kept in frame order, which expectCarried compares position by position with
        // the expected list.
        for (ID3::Frame* frame : tag->frameList("APIC")) {
            auto* picture = static_cast<ID3::AttachedPictureFrame*>(frame);
            const TL::ByteVector data = picture->picture();
            back.pictures.push_back({static_cast<int>(picture->type()), picture->mimeType().to8Bit(true),
                                     std::string(data.data(), data.size())});
        }
    };
    if (output.kind == Kind::Mp3) {
        // The false skips reading audio properties, since only the tags are needed.
        TL::MPEG::File file(output.file.c_str(), false);
        if (file.hasID3v2Tag()) take(file.ID3v2Tag());
        return back;
    }
    TL::RIFF::WAV::File file(output.file.c_str(), false);
    if (file.hasID3v2Tag()) take(file.ID3v2Tag());
    for (const auto& [id, value] : file.InfoTag()->fieldListMap())
        back.info[std::string(id.data(), id.size())] = value.to8Bit(true);
    // Remembers the id of the tag chunk in whatever case the file uses.
    for (const auto& [id, data] : riffChunks(bytesOf(output.file), true))
        if (id == "id3 " || id == "ID3 ") back.chunkName = id;
    return back;
}

void expectCarried(const Expected& expected, const Output& output, const Output& untagged) {
    SCOPED_TRACE(output.job + ": " + output.file.string());
    const ReadBack back = readBack(output);
    // A source with no fields and no pictures must give no ID3v2 tag at all. Any other source must
    // give an ID3v2.4 tag, whatever it carried: 2.2, 2.3, ID3v1, APE or INFO.
    if (expected.fields.empty() && expected.pictures.empty()) {
        EXPECT_EQ(back.version, 0) << "no tag is made up";
    } else {
        EXPECT_EQ(back.version, 4);
    }
    // A RIFF output's tag chunk must be named in lower case.
    if (output.kind == Kind::Riff && back.version) {
        EXPECT_EQ(back.chunkName, "id3 ");
    }

    // A second reader sees the same: ffprobe, on one output of each kind (a bare MP3, a RIFF file
    // with MPEG and with PCM data), as each costs a process. It prefers a WAVE file's INFO list to
    // its "id3 " chunk, so it reads the chunk of a copy without the list (the list itself is read
    // back by TagLib).
    const bool probe = output.job == "batch" || output.job.rfind("refresh", 0) == 0;
    Probed probed;
    // Writes a copy beside the output with every LIST chunk dropped, then probes the copy.
    if (probe && output.kind == Kind::Riff) {
        const fs::path copy = output.file.parent_path() / ("no-info-" + output.file.filename().string());
        std::vector<std::pair<std::string, std::string>> chunks;
        for (auto& chunk : riffChunks(bytesOf(output.file), true))
            if (chunk.first != "LIST") chunks.push_back(chunk);
        std::ofstream(copy, std::ios::binary) << riffFile(chunks);
        probed = ffprobe(copy);
    } else if (probe) {
        probed = ffprobe(output.file);
    }
    // The INFO id expected in a RIFF output for each key; IENG has no common name and keeps its
    // own.
    const std::map<std::string, std::string> infoIds{
        {"TITLE", "INAM"}, {"ARTIST", "IART"},      {"ALBUM", "IPRD"},   {"DATE", "ICRD"},
        {"GENRE", "IGNR"}, {"TRACKNUMBER", "ITRK"}, {"COMMENT", "ICMT"}, {"IENG", "IENG"}};
    for (const auto& [key, value] : expected.fields) {
        const auto field = back.fields.find(u(key));
        ASSERT_NE(field, back.fields.end()) << key;
        // Multiple values of a property are joined by | before comparing.
        EXPECT_EQ(field->second.toString("|").to8Bit(true), value) << key;
        const auto name = ffprobeKeys.find(key);
        // Keys that ffprobe has no name for, such as REPLAYGAIN_TRACK_GAIN, are looked up as they
        // are.
        const std::string probeKey = name != ffprobeKeys.end() ? name->second : key;
        if (probe && key != "LYRICS") { // ffprobe names lyrics by their language
            EXPECT_EQ(probed.tags[probeKey], value) << "ffprobe " << probeKey;
        }
        const auto info = infoIds.find(key);
        if (output.kind == Kind::Riff && info != infoIds.end()) {
            // A missing INFO field compares as an empty string, so it fails against any expected
            // value.
            EXPECT_EQ(back.info.count(info->second) ? back.info.at(info->second) : "", value) << info->second;
        }
    }
    // ASSERT ends the checks of this output when the counts differ, because the loop below indexes
    // both lists.
    ASSERT_EQ(back.pictures.size(), expected.pictures.size());
    for (size_t i = 0; i < expected.pictures.size(); ++i) {
        EXPECT_EQ(back.pictures[i].type, expected.pictures[i].type);
        EXPECT_EQ(back.pictures[i].mime, expected.pictures[i].mime);
        // Compared with == so that a failure prints the note rather than the raw picture bytes.
        EXPECT_TRUE(back.pictures[i].data == expected.pictures[i].data)
            << "picture " << i << " byte for byte";
    }
    if (probe) {
        EXPECT_EQ(probed.pictures, static_cast<int>(expected.pictures.size()));
    }

    // What the encoder reads of an MP3 source is the converted file, whose losses convert reported.
    const bool reported = !(output.job.rfind("encode", 0) == 0 && output.fromConverted);
    // Each expected loss must appear inside some reported note, such as TSIZ within a longer
    // message.
    for (const auto& part : reported ? expected.lost : std::vector<std::string>{}) {
        bool named = false;
        for (const auto& lost : output.lost)
            named = named || lost.find(part) != std::string::npos;
        EXPECT_TRUE(named) << "reports " << part << " as not carried";
    }
    if (expected.lost.empty()) {
        // The streamed message, including front(), is evaluated only when the check fails, which
        // is when the list has an entry.
        EXPECT_TRUE(output.lost.empty()) << output.lost.front();
    }

    // The tagged output's audio must match, byte for byte, what the same job made of the untagged
    // source.
    EXPECT_TRUE(audioOf(output) == audioOf(untagged)) << "the audio does not depend on the tags";
}

// Each source is a copy of the tone or of plain.mp3, tagged by its make function, and paired with
// what every output must carry.
TEST_F(TagCarry, EveryJobCarriesEverySourceTag) {
    const std::vector<Source> sources{
        {"id3v24.mp3", false,
         [](const fs::path& file) {
             TL::MPEG::File mp3(file.c_str(), false);
             fillID3v2(*mp3.ID3v2Tag(true));
             // Saved as an ID3v2.4 tag alone, with other tag kinds removed.
             ASSERT_TRUE(mp3.save(TL::MPEG::File::ID3v2, TL::File::StripOthers, ID3::v4));
         },
         fullID3v2},
        {"id3v23.mp3",
         false,
         [](const fs::path& file) {
             TL::MPEG::File mp3(file.c_str(), false);
             fillID3v2(*mp3.ID3v2Tag(true));
             // A frame that ID3v2.4 has dropped.
             addText(*mp3.ID3v2Tag(), "TSIZ", "12345");
             // Saved as ID3v2.3 so the source keeps TSIZ, a frame ID3v2.4 has no place for, which
             // the outputs must then report as lost.
             ASSERT_TRUE(mp3.save(TL::MPEG::File::ID3v2, TL::File::StripOthers, ID3::v3));
         },
         {fullID3v2.fields, fullID3v2.pictures, {"TSIZ"}}},
        {"id3v22.mp3",
         false,
         [](const fs::path& file) {
             // TagLib writes no ID3v2.2, so the tag is made here: three-letter frames with 24-bit
             // sizes, a picture with a three-letter image format, and a frame ID3v2.4 dropped.
             const auto frame = [](const std::string& id, const std::string& data) {
                 // An ID3v2.2 frame: a three-letter id, a three-byte big-endian size, then the
                 // data.
                 const auto n = data.size();
                 return id + char(n >> 16) + char((n >> 8) & 0xff) + char(n & 0xff) + data;
             };
             // Each text frame starts with encoding byte 0, meaning ISO-8859-1. PIC holds that
             // encoding byte, the image format PNG, picture type 3, an empty description ended by
             // a zero byte, and the image bytes.
             const std::string frames = frame("TT2", std::string(1, '\0') + "Old title") +
                                        frame("TP1", std::string(1, '\0') + "Old artist") +
                                        frame("TSI", std::string(1, '\0') + "12345") +
                                        frame("PIC", std::string(1, '\0') + "PNG\x03" + '\0' + png());
             const size_t n = frames.size();
             // The header is ID3, version 2.0, no flags, and the size of the frames in four
             // synchsafe bytes. It is put in front of the untagged audio.
             const std::string header = std::string("ID3\x02\x00\x00", 6) + char((n >> 21) & 0x7f) +
                                        char((n >> 14) & 0x7f) + char((n >> 7) & 0x7f) + char(n & 0x7f);
             const std::string audio = bytesOf(file);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << header << frames << audio;
         },
         {{{"TITLE", "Old title"}, {"ARTIST", "Old artist"}}, {{3, "image/png", png()}}, {"TSI"}}},
        {"id3v1.mp3", false,
         [](const fs::path& file) {
             TL::MPEG::File mp3(file.c_str(), false);
             setID3v1(*mp3.ID3v1Tag(true));
             // Saving with StripOthers leaves only this ID3v1 tag.
             ASSERT_TRUE(mp3.save(TL::MPEG::File::ID3v1, TL::File::StripOthers));
         },
         id3v1Only},
        {"both.mp3", false,
         [](const fs::path& file) {
             TL::MPEG::File mp3(file.c_str(), false);
             fillID3v2(*mp3.ID3v2Tag(true));
             // ID3v1 holds what it can of the same song: cut titles, Latin-1, a year of the date.
             TL::ID3v1::Tag& v1 = *mp3.ID3v1Tag(true);
             // The long title cut to 30 characters to fit the 30-byte ID3v1 title field.
             v1.setTitle(u(longTitle).substr(0, 30));
             v1.setArtist(u("Ärtist"));
             v1.setAlbum(u("Album ß"));
             v1.setYear(2021);
             v1.setTrack(3);
             v1.setGenre("Rock");
             v1.setComment(u("a comment"));
             ASSERT_TRUE(
                 mp3.save(TL::MPEG::File::AllTags, TL::File::StripOthers, ID3::v4, TL::File::DoNotDuplicate));
         },
         fullID3v2},
        {"none.mp3", false, [](const fs::path&) {}, {}},
        {"ape.mp3",
         false,
         [](const fs::path& file) {
             TL::MPEG::File mp3(file.c_str(), false);
             // These items are expected back under the property keys listed below, with Year as
             // DATE and Track as TRACKNUMBER.
             TL::APE::Tag& ape = *mp3.APETag(true);
             ape.addValue("Title", u(longTitle));
             ape.addValue("Artist", u("Ärtist"));
             ape.addValue("Album", u("Album ß"));
             ape.addValue("Year", u("2021"));
             ape.addValue("Track", u("3/12"));
             ape.addValue("Genre", u("Rock"));
             ape.addValue("Album Artist", u("Album Artist"));
             // APE cover art: a file name ended by a zero byte, then the image bytes.
             ape.setData("Cover Art (Front)",
                         TL::ByteVector("cover.png\0", 10) +
                             TL::ByteVector(png().data(), static_cast<unsigned>(png().size())));
             // A binary item with no text form; the outputs must report NOTES as not carried.
             ape.setData("Notes", TL::ByteVector("\x01\x02\x03", 3));
             ASSERT_TRUE(mp3.save(TL::MPEG::File::APE, TL::File::StripOthers));
         },
         {{{"TITLE", longTitle},
           {"ARTIST", "Ärtist"},
           {"ALBUM", "Album ß"},
           {"DATE", "2021"},
           {"TRACKNUMBER", "3/12"},
           {"GENRE", "Rock"},
           {"ALBUMARTIST", "Album Artist"}},
          {{3, "image/png", png()}},
          {"NOTES"}}},
        {"lame.mp3",
         false,
         [](const fs::path& file) {
             const fs::path tone = file.parent_path().parent_path() / "tone.wav";
             const fs::path cover = file.parent_path().parent_path() / "cover.png";
             // lame writes the ID3v2 tag itself, and the picture it attaches is expected back with
             // type 0.
             ASSERT_EQ(std::system(("lame --quiet -b 128 --add-id3v2 --tt '" + longTitle + "'" +
                                    " --ta 'Ärtist' --tl 'Album ß' --ty 2021 --tn 3/12 --tg Rock --ti " +
                                    quoted(cover) + " " + quoted(tone) + " " + quoted(file))
                                       .c_str()),
                       0);
         },
         {{{"TITLE", longTitle},
           {"ARTIST", "Ärtist"},
           {"ALBUM", "Album ß"},
           {"DATE", "2021"},
           {"TRACKNUMBER", "3/12"},
           {"GENRE", "Rock"}},
          {{0, "image/png", png()}},
          {}}},
        {"info.wav",
         true,
         [](const fs::path& file) {
             TL::RIFF::WAV::File wav(file.c_str(), false);
             // Eight INFO fields; IENG is expected back under its own id.
             TL::RIFF::Info::Tag& info = *wav.InfoTag();
             info.setFieldText("INAM", u(longTitle));
             info.setFieldText("IART", u("Ärtist"));
             info.setFieldText("IPRD", u("Album ß"));
             info.setFieldText("ICRD", u("2021"));
             info.setFieldText("IGNR", u("Rock"));
             info.setFieldText("ITRK", u("3/12"));
             info.setFieldText("ICMT", u("a comment"));
             info.setFieldText("IENG", u("Engineer"));
             // Saves only the INFO list, dropping other tag kinds.
             ASSERT_TRUE(wav.save(TL::RIFF::WAV::File::Info, TL::File::StripOthers));
         },
         {{{"TITLE", longTitle},
           {"ARTIST", "Ärtist"},
           {"ALBUM", "Album ß"},
           {"DATE", "2021"},
           {"GENRE", "Rock"},
           {"TRACKNUMBER", "3/12"},
           {"COMMENT", "a comment"},
           {"IENG", "Engineer"}},
          {},
          {}}},
        {"plain.wav", true, [](const fs::path&) {}, {}},
    };

    // What each job makes of the untagged sources, to compare the audio with.
    const fs::path plainMp3 = copyOf("plain.mp3", *folder / "src" / "plain-none.mp3");
    // Each job's output from the untagged MP3 and WAVE gives the audio the tagged runs are
    // compared with.
    const fs::path plainWav = copyOf("tone.wav", *folder / "src" / "plain-none.wav");
    const std::vector<Output> untaggedMp3 = runJobs(plainMp3, false, "untagged-mp3");
    const std::vector<Output> untaggedWav = runJobs(plainWav, true, "untagged-wav");

    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const fs::path file = *folder / "src" / source.name;
        // lame.mp3 is built from the tone by its own make function, so it is not copied first.
        if (source.name != "lame.mp3") copyOf(source.wave ? "tone.wav" : "plain.mp3", file);
        source.make(file);
        // Kept to check afterwards that no job wrote to the source.
        const std::string before = bytesOf(file);
        const std::vector<Output> outputs = runJobs(file, source.wave, source.name);
        EXPECT_TRUE(bytesOf(file) == before) << "the source is never written";
        const auto& untagged = source.wave ? untaggedWav : untaggedMp3;
        // ASSERT here because the loop below indexes both lists.
        ASSERT_EQ(outputs.size(), untagged.size());
        for (size_t i = 0; i < outputs.size(); ++i)
            expectCarried(source.expected, outputs[i], untagged[i]);
    }
}

// The batch keeps its ID3v1 rules beside the ID3v2 tag: the source's ID3v1 fields and genre.
TEST_F(TagCarry, BatchWritesTheID3v1TagBesideTheID3v2Tag) {
    // A source with a full ID3v2.3 tag and an ID3v1 tag whose title and genre differ from it.
    const fs::path file = copyOf("plain.mp3", *folder / "src" / "v1v2.mp3");
    {
        TL::MPEG::File mp3(file.c_str(), false);
        fillID3v2(*mp3.ID3v2Tag(true));
        setID3v1(*mp3.ID3v1Tag(true));
        ASSERT_TRUE(
            mp3.save(TL::MPEG::File::AllTags, TL::File::StripOthers, ID3::v3, TL::File::DoNotDuplicate));
    }
    const std::vector<Output> outputs = runJobs(file, false, "v1v2");
    // outputs[0] is the batch MP3, whose ID3v1 tag must keep the source's v1 title and genre while
    // its ID3v2 title stays the long one.
    TL::MPEG::File batched(outputs.at(0).file.c_str(), false);
    ASSERT_TRUE(batched.hasID3v1Tag());
    EXPECT_EQ(batched.ID3v1Tag()->title(), u("Short title"));
    EXPECT_EQ(batched.ID3v1Tag()->genre(), u("Jazz"));
    ASSERT_TRUE(batched.hasID3v2Tag());
    EXPECT_EQ(batched.ID3v2Tag()->title(), u(longTitle));
    // The ID3v1 fields that differ from the ID3v2 ones cannot come across where ID3v2 wins.
    bool named = false;
    // outputs[1] is the refresh job's .Mp3 output, and its loss notes must name the v1 title Short
    // title.
    for (const auto& lost : outputs.at(1).lost)
        named = named || lost.find("Short title") != std::string::npos;
    EXPECT_TRUE(named) << TagLossNote(outputs.at(1).file, outputs.at(1).lost);
}

} // namespace
