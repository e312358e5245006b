/*
 * Two jobs share this code: ReadSongTags lists the frames of a file's own ID3v2 tag for display,
 * and CarryTags moves every tag a source holds into an output. CarryTags fills one Merged through
 * readSource: the source's ID3v2 tag becomes the base, then APE, INFO, ID3v1 or CD-Text pass
 * through fill, which adds only the fields the base lacks and records every value it cannot keep.
 * writeMp3 or writeRiff then render the result as ID3v2.4. Merged keeps the stream, the MPEG file
 * and the frame factory alive together, because the base tag lives inside that file object.
 */
#include "files/tags/SongTags.h"

#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <unistd.h>

#include "files/base/MMCustomFile.h"
#include "files/cd/MMCDAFile.h"

namespace fs = std::filesystem;
namespace TL = TagLib;
namespace ID3 = TagLib::ID3v2;

namespace {

// to8Bit(true) gives UTF-8; fromUtf8 is its inverse, so text round-trips between TagLib and
// std::string without loss.
std::string utf8(const TL::String& text) {
    return text.to8Bit(true);
}

TL::String fromUtf8(const std::string& text) {
    return TL::String(text, TL::String::UTF8);
}

// Remembers the frames TagLib leaves out while reading because ID3v2.4 has no place for them.
class RecordingFrameFactory : public ID3::FrameFactory {
    // The primary template is left undefined; only the partial specialisation below, for a const
    // member function with one argument, yields a Type: that argument's type.
    template <typename T> struct Argument;
    template <typename R, typename C, typename A> struct Argument<R (C::*)(A) const> { using Type = A; };
    // The frame header's class is TagLib's own; its type is taken from the call it overrides.
    using FrameHeader = Argument<decltype(&RecordingFrameFactory::updateFrame)>::Type;

public:
    // IDs of the frames the base factory refused, collected across every tag parsed with this
    // factory; mutable because updateFrame is const.
    mutable std::vector<std::string> Dropped;

protected:
    // The base's answer is returned unchanged, so TagLib still discards the frame; the override
    // only records its ID.
    bool updateFrame(FrameHeader header) const override {
        const bool kept = ID3::FrameFactory::updateFrame(header);
        if (!kept) Dropped.push_back(std::string(header->frameID().data(), header->frameID().size()));
        return kept;
    }
};

// A RIFF/WAVE file with its chunks open to us: the "id3 " chunk is read and written here.
class RiffTagFile : public TL::RIFF::WAV::File {
public:
    // Opened without reading audio properties: only the chunk list is needed.
    explicit RiffTagFile(const char* name) : TL::RIFF::WAV::File(name, false) {}

    // Returns the data of the first chunk named "id3 " or "ID3 "; an empty vector when there is
    // none.
    TL::ByteVector ID3Chunk() {
        for (unsigned i = 0; i < chunkCount(); ++i)
            if (chunkName(i) == "id3 " || chunkName(i) == "ID3 ") return chunkData(i);
        return {};
    }
    // Counts down so that removing a chunk does not shift the indexes still to be checked.
    void RemoveID3Chunks() {
        for (unsigned i = chunkCount(); i-- > 0;)
            if (chunkName(i) == "id3 " || chunkName(i) == "ID3 ") removeChunk(i);
    }
    // writeRiff calls this only after RemoveID3Chunks, so the output keeps a single lowercase "id3
    // " chunk.
    void AddID3Chunk(const TL::ByteVector& tag) { setChunkData("id3 ", tag); }
};

// Judged by content, not by extension: "RIFF" at byte 0 and "WAVE" at byte 8, with the size field
// in between. A file that cannot be opened or is shorter than 12 bytes gives false.
bool isRiffWave(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<char, 12> head{};
    if (!in.read(head.data(), head.size())) return false;
    return std::string(head.data(), 4) == "RIFF" && std::string(head.data() + 8, 4) == "WAVE";
}

// The 21 names are indexed by the ID3v2 picture type, 0 to 20; any other value, negative included,
// gives "Unknown". Example: 3 gives "Front Cover".
const char* pictureTypeName(int type) {
    static const char* const names[] = {"Other",
                                        "File Icon",
                                        "Other File Icon",
                                        "Front Cover",
                                        "Back Cover",
                                        "Leaflet Page",
                                        "Media",
                                        "Lead Artist",
                                        "Artist",
                                        "Conductor",
                                        "Band",
                                        "Composer",
                                        "Lyricist",
                                        "Recording Location",
                                        "During Recording",
                                        "During Performance",
                                        "Movie Screen Capture",
                                        "Coloured Fish",
                                        "Illustration",
                                        "Band Logo",
                                        "Publisher Logo"};
    return type >= 0 && type < static_cast<int>(std::size(names)) ? names[type] : "Unknown";
}

// The INFO identifiers that name a field of their own, and the field.
const std::vector<std::pair<std::string, std::string>>& infoFields() {
    // ITRK and IPRT both map to TRACKNUMBER. takeInfo keeps whichever it meets first, and
    // writeRiff skips IPRT, so only ITRK is ever written.
    static const std::vector<std::pair<std::string, std::string>> table{
        {"INAM", "TITLE"},     {"IART", "ARTIST"},   {"IPRD", "ALBUM"},       {"ICMT", "COMMENT"},
        {"IGNR", "GENRE"},     {"ICRD", "DATE"},     {"ITRK", "TRACKNUMBER"}, {"IPRT", "TRACKNUMBER"},
        {"ICOP", "COPYRIGHT"}, {"ILNG", "LANGUAGE"}, {"ISFT", "ENCODING"}};
    return table;
}

// What a source carries, merged into one tag (written as ID3v2.4), and what could not be carried.
// The source's own ID3v2 tag is the base; the source is read through a read-only stream.
struct Merged {
    // Declared before holder, so it is destroyed after it; the MPEG file parses with this factory.
    RecordingFrameFactory factory;
    // The stream is destroyed after holder, which reads through it.
    std::unique_ptr<TL::IOStream> stream;
    std::unique_ptr<TL::MPEG::File> holder; // owns the source's ID3v2 tag
    std::unique_ptr<ID3::Tag> own;          // a source without one starts empty
    // Points into holder's tag or at own; it stays null until takeID3v2 finds a tag or tag()
    // creates one.
    ID3::Tag* base = nullptr;
    std::map<std::string, std::string> info; // the source's INFO items without a field of their own
    // Entries such as "RVAD (ID3v2.3 frame)" or `TITLE "x" (APE)`; CarryTags returns them as they
    // are.
    std::vector<std::string> lost;

    // All writers go through this, so a source with no ID3v2 tag still gets an empty tag to fill
    // and render.
    ID3::Tag& tag() {
        if (!base) {
            own = std::make_unique<ID3::Tag>();
            base = own.get();
        }
        return *base;
    }
};

// Opens an ID3v2 tag (a whole MPEG file, or the bytes of an "id3 " chunk) with the recording
// factory and makes it the base of the merge.
void takeID3v2(Merged& merged, std::unique_ptr<TL::IOStream> stream) {
    merged.stream = std::move(stream);
    // The last argument turns off reading audio properties; only the tags are wanted.
    merged.holder = std::make_unique<TL::MPEG::File>(merged.stream.get(), &merged.factory, false);
    // An unopenable stream or a missing tag leaves base null. holder is kept even then, so
    // readSource can still look for APE and ID3v1 in it.
    if (!merged.holder->isOpen() || !merged.holder->hasID3v2Tag()) return;
    ID3::Tag& tag = *merged.holder->ID3v2Tag();
    merged.base = &tag;
    // For example "ID3v2.3", taken from the tag's own header.
    const std::string version = "ID3v2." + std::to_string(tag.header()->majorVersion());
    // Frames refused by the factory while parsing this tag become lost entries such as "RVAD
    // (ID3v2.3 frame)".
    for (const auto& id : merged.factory.Dropped)
        merged.lost.push_back(id + " (" + version + " frame)");
    // A frame whose ID is not four characters long has no ID3v2.4 form, so it is named as lost as
    // well.
    for (ID3::Frame* frame : tag.frameList())
        if (frame->frameID().size() != 4)
            merged.lost.push_back(std::string(frame->frameID().data(), frame->frameID().size()) + " (" +
                                  version + " frame)");
}

// Only the letters and digits of ASCII: what survives of a text in any ID3v1 writer's rendering.
std::string asciiWords(const TL::String& text) {
    // Example: "Café — Live" keeps "CafLive". The accented letter, the spaces and the dash are all
    // dropped.
    std::string kept;
    for (unsigned i = 0; i < text.size(); ++i)
        if (text[i] < 0x80 && std::isalnum(static_cast<int>(text[i]))) kept += static_cast<char>(text[i]);
    return kept;
}

// Whether a lower tag's value is the kept one as that tag can hold it: a year of a full date, a
// track of "3/12"; for ID3v1 a text cut to its 30 bytes, with characters outside Latin-1 replaced
// or spelt out ("--" for a dash) as each writer does.
bool sameValue(const TL::String& kept, const TL::String& other, const std::string& key, bool id3v1) {
    // kept is a value already in the merged tag; other is the lower tag's value for the same key.
    if (kept == other) return true;
    if (key == "TRACKNUMBER") { // "3" is "03/12"
        bool keptNumber = false, otherNumber = false;
        const int k = kept.split("/").front().toInt(&keptNumber),
                  o = other.split("/").front().toInt(&otherNumber);
        // "03/12" kept and "3" offered match, since 3 == 3 and "3" has no slash. "3/10" offered
        // against "03/12" does not match, because it carries its own total and differs.
        return keptNumber && otherNumber && k == o && (other.find("/") < 0 || kept == other);
    }
    if (key == "DATE" && kept.startsWith(other)) { // "2021" is "2021-05-03"
        // kept differs from other yet starts with it, so it is longer and this index is in range.
        // "2021-05-03" against "2021" looks at '-'.
        const wchar_t next = kept[other.size()];
        return next == L'-' || next == L'T' || next == L' ';
    }
    if (!id3v1) return false;
    const std::string shadow = asciiWords(other);
    // kept's words must begin with the lower tag's words, which covers a 30-byte cut. A value
    // reduced to nothing (all "?") matches only if it was blank to begin with.
    return asciiWords(kept).rfind(shadow, 0) == 0 && (!shadow.empty() || other.stripWhiteSpace().isEmpty());
}

// Adds the fields of a lower tag that the merged tag lacks; a field it has with another value is
// named as not carried.
void fill(Merged& merged, const TL::PropertyMap& fields, const std::string& from, bool id3v1) {
    // A snapshot taken before anything is added: the keys of this call are checked against what
    // the merged tag held on entry.
    const TL::PropertyMap have = merged.tag().properties();
    for (const auto& [key, values] : fields) {
        // A key whose only value is empty carries nothing and is neither added nor named.
        if (values.isEmpty() || (values.size() == 1 && values.front().isEmpty())) continue;
        const auto kept = have.find(key);
        if (kept == have.end()) {
            // A null frame adds nothing and is not named as lost.
            if (ID3::Frame* frame = ID3::Frame::createTextualFrame(key, values)) merged.tag().addFrame(frame);
            continue;
        }
        // Each value of the lower tag must match one of the kept values; any other value becomes
        // an entry such as `ARTIST "x" (APE)`.
        for (const auto& value : values) {
            bool found = false;
            for (const auto& k : kept->second)
                found = found || sameValue(k, value, utf8(key), id3v1);
            if (!found) merged.lost.push_back(utf8(key) + " \"" + utf8(value) + "\" (" + from + ")");
        }
    }
}

// Text items go through fill first; binary items are handled below, since properties() gives text
// only.
void takeApe(Merged& merged, TL::APE::Tag& ape) {
    TL::PropertyMap fields = ape.properties();
    fill(merged, fields, "APE", false);
    for (const auto& [key, item] : ape.itemListMap()) {
        if (item.type() != TL::APE::Item::Binary) continue;
        const std::string name = utf8(key);
        const bool front = key == "COVER ART (FRONT)", back = key == "COVER ART (BACK)";
        const TL::ByteVector value = item.binaryData();
        const int zero = value.find('\0');
        // Only the three cover-art keys, with a zero byte that ends the file name, become
        // pictures. Any other binary item is named as lost.
        if ((!front && !back && key != "COVER ART (OTHER)") || zero < 0) {
            merged.lost.push_back(name + " (APE binary item)");
            continue;
        }
        // "file name", a zero byte, then the picture.
        auto* picture = new ID3::AttachedPictureFrame;
        picture->setTextEncoding(TL::String::UTF8);
        picture->setDescription(TL::String(value.mid(0, static_cast<unsigned>(zero)), TL::String::UTF8));
        const TL::ByteVector data = value.mid(static_cast<unsigned>(zero) + 1);
        picture->setPicture(data);
        // The MIME type comes from the picture's first bytes; an unknown format gets the bare
        // "image/".
        picture->setMimeType(data.startsWith("\x89PNG")        ? "image/png"
                             : data.startsWith("\xff\xd8\xff") ? "image/jpeg"
                             : data.startsWith("GIF8")         ? "image/gif"
                                                               : "image/");
        // FRONT and BACK map to their ID3v2 types; OTHER maps to type 0.
        picture->setType(front  ? ID3::AttachedPictureFrame::FrontCover
                         : back ? ID3::AttachedPictureFrame::BackCover
                                : ID3::AttachedPictureFrame::Other);
        merged.tag().addFrame(picture);
    }
}

// Each INFO ID is renamed to its field through infoFields. An ID with no field keeps its
// four-character name as its key, and its value is also saved in merged.info. Only the first value
// met for a key is passed to fill.
void takeInfo(Merged& merged, TL::RIFF::Info::Tag& info) {
    TL::PropertyMap fields;
    for (const auto& [id, value] : info.fieldListMap()) {
        const std::string name(id.data(), id.size());
        std::string key = name;
        for (const auto& [infoId, field] : infoFields())
            if (infoId == name) key = field;
        if (key == name) merged.info[name] = utf8(value); // written back as it is into RIFF outputs
        if (!fields.contains(fromUtf8(key))) fields.insert(fromUtf8(key), TL::StringList(value));
    }
    fill(merged, fields, "INFO", false);
}

void takeID3v1(Merged& merged, TL::ID3v1::Tag& tag) {
    // id3v1 true turns on the loose comparison of sameValue for cut and transliterated text.
    fill(merged, tag.properties(), "ID3v1", true);
}

// A CD track's CD-Text: the track's title and performer, the disc's title as the album.
void takeCdText(Merged& merged, const std::string& name) {
    TMMFileInfo info;
    // A track whose info cannot be read adds nothing.
    if (!TMMCDAFile::ClassGetFileInfo(name, info)) return;
    TL::PropertyMap fields;
    // A track without CD-Text is only given a made-up title: that is not a tag.
    const bool madeUp = info.Artist.empty() && info.Title.rfind("Track ", 0) == 0;
    if (!info.Title.empty() && !madeUp) fields.insert("TITLE", TL::StringList(fromUtf8(info.Title)));
    if (!info.Artist.empty()) fields.insert("ARTIST", TL::StringList(fromUtf8(info.Artist)));
    if (!info.Album.empty()) fields.insert("ALBUM", TL::StringList(fromUtf8(info.Album)));
    fill(merged, fields, "CD-Text", false);
}

// The order of the calls sets precedence, because fill keeps what is already present. ID3v2 comes
// first, then INFO for RIFF/WAVE, or APE and then ID3v1 for everything else. A CD track that is
// not a file on disk gives only CD-Text.
void readSource(const fs::path& source, Merged& merged) {
    const std::string name = source.string();
    if (TMMCDAFile::ClassIsFileOfType(name) && !fs::exists(source)) return takeCdText(merged, name);
    if (isRiffWave(source)) {
        RiffTagFile file(name.c_str());
        if (!file.isOpen()) return;
        const TL::ByteVector chunk = file.ID3Chunk();
        // An empty chunk leaves holder unset; this branch returns before holder is used.
        if (!chunk.isEmpty()) takeID3v2(merged, std::make_unique<TL::ByteVectorStream>(chunk));
        if (file.hasInfoTag()) takeInfo(merged, *file.InfoTag());
        return;
    }
    // Opened read-only. Any file that is not RIFF/WAVE is read as MPEG, and takeID3v2 always sets
    // holder, so the dereference below is valid.
    takeID3v2(merged, std::make_unique<TL::FileStream>(name.c_str(), true));
    TL::MPEG::File& file = *merged.holder;
    if (!file.isOpen()) return;
    if (file.hasAPETag()) takeApe(merged, *file.APETag());
    if (file.hasID3v1Tag()) takeID3v1(merged, *file.ID3v1Tag());
}

// Tags are written into a closed, complete file that no one else holds.
void writeMp3(const fs::path& output, Merged& merged) {
    // Opened without audio properties; a read-only or unopenable file throws.
    TL::MPEG::File file(output.c_str(), false);
    if (!file.isOpen() || file.readOnly()) throw ETagError("Unable to write the tags of " + output.string());
    // Only the ID3v2 tag is stripped; any ID3v1 or APE tag at the end stays.
    if (file.hasID3v2Tag()) file.strip(TL::MPEG::File::ID3v2);
    // With no frames to write, the output is left with no ID3v2 tag at all.
    if (merged.tag().frameList().isEmpty()) return;
    // Inserted at offset 0, replacing 0 bytes, so the tag is placed ahead of the audio.
    file.insert(merged.tag().render(ID3::v4), 0, 0);
}

void writeRiff(const fs::path& output, Merged& merged) {
    RiffTagFile file(output.c_str());
    if (!file.isOpen() || file.readOnly() || !file.isValid())
        throw ETagError("Unable to write the tags of " + output.string());
    TL::RIFF::Info::Tag* info = file.InfoTag();
    // Every old INFO field is removed first, so nothing of the output's previous list survives.
    for (const auto& [id, value] : info->fieldListMap())
        info->removeField(id);
    const TL::PropertyMap fields = merged.tag().properties();
    for (const auto& [id, key] : infoFields()) {
        const auto field = fields.find(fromUtf8(key));
        // Several values are joined with "; ". A field already set earlier in this loop is not
        // overwritten.
        if (field == fields.end() || id == "IPRT" || !info->fieldText(id.c_str()).isEmpty()) continue;
        info->setFieldText(id.c_str(), field->second.toString("; "));
    }
    // INFO items with no field of their own are written back verbatim, after the mapped fields.
    for (const auto& [id, value] : merged.info)
        info->setFieldText(TL::ByteVector(id.c_str(), static_cast<unsigned>(id.size())), fromUtf8(value));
    // StripNone leaves the file's other tags alone; a failed save throws before the ID3 chunk is
    // touched.
    if (!file.save(TL::RIFF::WAV::File::Info, TL::File::StripNone))
        throw ETagError("Unable to write the tags of " + output.string());
    // The ID3 chunk is replaced after the INFO list is saved; an empty merged tag leaves no "id3 "
    // chunk.
    file.RemoveID3Chunks();
    if (!merged.tag().frameList().isEmpty()) file.AddID3Chunk(merged.tag().render(ID3::v4));
}

} // namespace

// Reads the ID3v2 tag alone, with no merge. A RIFF/WAVE file gives its "id3 " chunk (empty when
// absent), parsed from memory after the RIFF file closes. Any other file is read in place,
// read-only.
SongTags ReadSongTags(const fs::path& path) {
    SongTags tags;
    const std::string name = path.string();
    RecordingFrameFactory factory;
    std::unique_ptr<TL::IOStream> stream;
    std::unique_ptr<TL::MPEG::File> file;
    if (isRiffWave(path)) {
        RiffTagFile riff(name.c_str());
        if (!riff.isOpen()) return tags;
        stream = std::make_unique<TL::ByteVectorStream>(riff.ID3Chunk());
        file = std::make_unique<TL::MPEG::File>(stream.get(), &factory, false);
    } else {
        stream = std::make_unique<TL::FileStream>(name.c_str(), true);
        file = std::make_unique<TL::MPEG::File>(stream.get(), &factory, false);
    }
    if (!file->isOpen() || !file->hasID3v2Tag()) return tags;
    ID3::Tag& tag = *file->ID3v2Tag();
    // Set only when a tag was found, so 0 still means no tag.
    tags.ID3v2Version = static_cast<int>(tag.header()->majorVersion());
    for (ID3::Frame* frame : tag.frameList()) {
        const TL::ByteVector id = frame->frameID();
        // By default the label is empty and the text is the frame's own toString; the branches
        // below refine both.
        TagFrame shown{std::string(id.data(), id.size()), {}, utf8(frame->toString())};
        // UserTextIdentificationFrame derives from TextIdentificationFrame, so it must be tested
        // first; otherwise TXXX frames would take the generic text branch.
        if (auto* text = dynamic_cast<ID3::UserTextIdentificationFrame*>(frame)) {
            shown.Label = utf8(text->description());
            TL::StringList values = text->fieldList();
            // The first field of a TXXX frame is its description, already shown as the label.
            if (!values.isEmpty()) values.erase(values.begin()); // the description
            shown.Text = utf8(values.toString("; "));
        } else if (auto* comment = dynamic_cast<ID3::CommentsFrame*>(frame)) {
            shown.Label = utf8(comment->description());
            shown.Text = utf8(comment->text());
        } else if (auto* lyrics = dynamic_cast<ID3::UnsynchronizedLyricsFrame*>(frame)) {
            shown.Label = utf8(lyrics->description());
            shown.Text = utf8(lyrics->text());
        } else if (auto* text = dynamic_cast<ID3::TextIdentificationFrame*>(frame)) {
            shown.Text = utf8(text->fieldList().toString("; "));
        } else if (auto* picture = dynamic_cast<ID3::AttachedPictureFrame*>(frame)) {
            TagPicture p;
            p.Type = static_cast<int>(picture->type());
            p.TypeName = pictureTypeName(p.Type);
            p.Mime = utf8(picture->mimeType());
            p.Description = utf8(picture->description());
            const TL::ByteVector data = picture->picture();
            p.Data.assign(data.begin(), data.end());
            shown.Label = p.Description;
            // Example: "Front Cover, image/jpeg, 53212 bytes".
            shown.Text = p.TypeName + ", " + p.Mime + ", " + std::to_string(p.Data.size()) + " bytes";
            tags.Pictures.push_back(std::move(p));
        }
        // Every frame is listed, pictures included; pictures also appear in Pictures with their
        // data.
        tags.Frames.push_back(std::move(shown));
    }
    return tags;
}

// Any target other than BareMp3 is written as RIFF. An ETagError from the writer propagates, and
// the lost list is returned only after a successful write.
std::vector<std::string> CarryTags(const fs::path& source, const fs::path& output, TagTarget target) {
    Merged merged;
    readSource(source, merged);
    if (target == TagTarget::BareMp3)
        writeMp3(output, merged);
    else
        writeRiff(output, merged);
    return merged.lost;
}

// Example: lost {"RVAD (ID3v2.3 frame)", "TCON \"x\" (ID3v1)"} for /out/a.mp3 gives "a.mp3: its
// tags cannot hold RVAD (ID3v2.3 frame), TCON "x" (ID3v1)". Only the file name is used, never the
// directory.
std::string TagLossNote(const fs::path& output, const std::vector<std::string>& lost) {
    if (lost.empty()) return {};
    std::string note = output.filename().string() + ": its tags cannot hold ";
    for (size_t i = 0; i < lost.size(); ++i)
        note += (i ? ", " : "") + lost[i];
    return note;
}
