#pragma once
// Every tag of a song, read and written through TagLib, so that no job leaves what a library
// knows about its songs behind: ID3v2 (2.2 to 2.4, every frame, pictures included), ID3v1, APE,
// and the INFO list and "id3 " chunk of a RIFF/WAVE file (PCM or MPEG data); a CD track gives its
// CD-Text.
//
// A source's tags merge field by field into one ID3v2.4 tag: its own ID3v2 frames first, then
// APE, the INFO list and ID3v1 fill what those lack (a lower tag's value that differs from the one
// kept cannot be carried and is named). An output gets that tag written into the finished file:
// at the start of a bare MP3 (whatever ID3v1 the job writes at its end stays as it is), or as an
// "id3 " chunk plus an INFO list of the fields INFO has names for in a RIFF/WAVE file.
//
// The ID3v1 tag is written by TID3v1Tag (files/id3); this layer only reads it.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

class ETagError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TagTarget {
    BareMp3, // MPEG frames with tags around them
    Riff,    // a RIFF/WAVE file, PCM or MPEG data
};

struct TagPicture {
    int Type = 0;         // the ID3v2 picture type (3: front cover)
    std::string TypeName; // "Front Cover"
    std::string Mime;
    std::string Description;
    std::vector<uint8_t> Data;
};

struct TagFrame {
    std::string Id;    // "TIT2", "TXXX", "COMM", ...
    std::string Label; // the frame's description or language where it has one ("" otherwise)
    std::string Text;  // its value as text (a picture: type, MIME type and size)
};

// The ID3v2 tag a file holds itself (the "id3 " chunk of a RIFF/WAVE file).
struct SongTags {
    int ID3v2Version = 0; // 2, 3 or 4; 0: none
    std::vector<TagFrame> Frames;
    std::vector<TagPicture> Pictures;
};

// Reads the file's own ID3v2 tag; an unreadable file or one without a tag gives an empty one.
SongTags ReadSongTags(const std::filesystem::path& file);

// Writes what `source` carries into `output`, a finished file of the kind `target` that is not
// yet in place, replacing any ID3v2 tag and INFO list it has. Returns the names of the fields the
// output cannot hold (empty: everything was carried). Raises ETagError when the output cannot be
// written.
std::vector<std::string> CarryTags(const std::filesystem::path& source, const std::filesystem::path& output,
                                   TagTarget target);

// The one line a job reports when fields were left behind, naming the output:
// "song_EQ.Mp3: its tags cannot hold RVAD (ID3v2.3 frame), ...". Empty when nothing was lost.
std::string TagLossNote(const std::filesystem::path& output, const std::vector<std::string>& lost);
