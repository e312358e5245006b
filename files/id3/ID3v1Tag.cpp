/*
 * Reads and writes the 128-byte ID3v1 tag at the end of a file. The block begins with "TAG", holds
 * fixed-width Latin-1 fields for title, artist, album, year and comment, and ends with the genre
 * byte, with a 1.1 track number in bytes 125 and 126. The object keeps field text in UTF-8,
 * converting to Latin-1 on save and back on load. ParseTag and SaveToBuffer work on a memory
 * block, the stream and file methods move that block with positioned I/O on a descriptor, and the
 * setters keep Modified and the comment length consistent with the track number.
 */
#include "files/id3/ID3v1Tag.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Comma-separated genre names; a name's position in the list is its genre number, so Blues is 0.
const char* const GenreLiteral =
    "Blues,Classic Rock,Country,Dance,Disco,Funk,Grunge,Hip-Hop,Jazz,Metal,New Age,Oldies,Other,Pop,R&B,Rap,"
    "Reggae,Rock,Techno,Industrial,Alternative,Ska,Death "
    "Metal,Pranks,Soundtrack,Euro-Techno,Ambient,Trip-Hop,"
    "Vocal,Jazz+Funk,Fusion,Trance,Classical,Instrumental,Acid,House,Game,Sound Clip,Gospel,Noise,AlternRock,"
    "Bass,Soul,Punk,Space,Meditative,Instrumental Pop,Instrumental Rock,Ethnic,Gothic,Darkwave,"
    "Techno-Industrial,Electronic,Pop-Folk,Eurodance,Dream,Southern Rock,Comedy,Cult,Gangsta,Top 40,"
    "Christian Rap,Pop/Funk,Jungle,Native American,Cabaret,New Wave,Psychedelic,Rave,Showtunes,Trailer,Lo-Fi,"
    "Tribal,Acid Punk,Acid Jazz,Polka,Retro,Musical,Rock & Roll,Hard Rock,Folk,Folk/Rock,National Folk,Swing,"
    "Fast Fusion,Bebob,Latin,Revival,Celtic,Bluegrass,Avantgarde,Gothic Rock,Progressive Rock,"
    "Psychedelic Rock,Symphonic Rock,Slow Rock,Big Band,Chorus,Easy Listening,Acoustic,Humour,Speech,Chanson,"
    "Opera,Chamber Music,Sonata,Symphony,Booty Bass,Primus,Porn Groove,Satire,Slow Jam,Club,Tango,Samba,"
    "Folklore,Ballad,Power Ballad,Rhythmic Soul,Freestyle,Duet,Punk Rock,Drum Solo,Acapella,Euro-House,"
    "Dance Hall,Goa,Drum & Bass,Club-House,Hardcore,Terror,Indie,BritPop,Negerpunk,Polsk Punk,Beat,"
    "Christian Gangs,Heavy Metal,Black Metal,Crossover,Contemporary Ch?,Cristian Rock,Merengue,Salsa,"
    "Thrash Metal,Anime,JPop,Synthpop";

// Each byte is one Latin-1 character; those from 0x80 up become two UTF-8 bytes, e.g. 0xE9 becomes
// 0xC3 0xA9.
std::string latin1ToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i]);
        } else {
            out += static_cast<char>(0xC0 | p[i] >> 6);
            out += static_cast<char>(0x80 | (p[i] & 0x3F));
        }
    }
    return out;
}

// The Latin-1 bytes of UTF-8 text: code points above 0xFF become the replacement character, and a
// byte that starts no valid sequence stands for itself.
std::string utf8ToLatin1(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot start a sequence,
        // such as a lone continuation byte.
        int length = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
        uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms and surrogates are not characters either.
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The smallest table rejects overlong forms: C0 80 decodes to 0, below 0x80, so the C0 is
        // copied raw and the 80 is then handled on its own.
        valid = valid && code >= smallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // For example, "é" (C3 A9) gives the single byte 0xE9, while a character above 0xFF gives
        // ID3v1ReplacementCharacter.
        out += code <= 0xFF ? static_cast<char>(code) : ID3v1ReplacementCharacter;
        i += static_cast<size_t>(length);
    }
    return out;
}

// The text ends at the first NUL or after n bytes, whichever comes first.
std::string readField(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    // Trailing blanks and control characters are padding, not text.
    while (len > 0 && p[len - 1] <= 0x20)
        --len;
    return latin1ToUtf8(p, len);
}

void writeField(uint8_t* p, size_t n, const std::string& text) {
    const std::string latin1 = utf8ToLatin1(text);
    // Pads with blanks, which readField trims off again; text longer than n Latin-1 bytes is cut.
    std::memset(p, ' ', n);
    std::memcpy(p, latin1.data(), std::min(n, latin1.size()));
}

// Carries the errno of the failed call, with the given name as context.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor on every way out of the calling function, including a throw.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int64_t fileSize(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(name);
    return st.st_size;
}

void readExact(int fd, uint8_t* buffer, size_t n, int64_t at, const std::string& name) {
    size_t done = 0;
    while (done < n) {
        // pread leaves the descriptor's offset where it was; a partial read resumes, EINTR
        // retries, and a return of 0 at end of file or any other error throws.
        const ssize_t r = ::pread(fd, buffer + done, n - done, at + static_cast<int64_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) fail(name);
        done += static_cast<size_t>(r);
    }
}

void writeExact(int fd, const uint8_t* buffer, size_t n, int64_t at, const std::string& name) {
    size_t done = 0;
    while (done < n) {
        // The same loop as readExact, for writing.
        const ssize_t w = ::pwrite(fd, buffer + done, n - done, at + static_cast<int64_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail(name);
        done += static_cast<size_t>(w);
    }
}

} // namespace

const std::vector<std::string>& ID3GenreNames() {
    // Built once on the first call; the terminating NUL pushes the last name, so the list has one
    // more entry than there are commas.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        std::string item;
        for (const char* p = GenreLiteral;; ++p) {
            if (*p == ',' || *p == 0) {
                list.push_back(item);
                item.clear();
                if (*p == 0) break;
            } else {
                item += *p;
            }
        }
        return list;
    }();
    return names;
}

std::string ID3GenreName(int number) {
    const auto& names = ID3GenreNames();
    // A number out of range, including a negative one, gives an empty string.
    return number >= 0 && number < static_cast<int>(names.size()) ? names[number] : std::string();
}

std::string MpegGenreName(int number) {
    // Only numbers 0 to 125 are accepted; four of them have spellings that differ from the ID3
    // list, and the rest come from it.
    if (number < 0 || number > 125) return {};
    switch (number) {
    case 40:
        return "Alt. Rock";
    case 67:
        return "Psychadelic";
    case 84:
        return "Fusion";
    case 123:
        return "A capella";
    default:
        return ID3GenreName(number);
    }
}

void TID3v1Tag::SetField(int field, const std::string& text) {
    std::string* target = nullptr;
    size_t limit = 0;
    // Fields 1 to 5 are title, artist, year, album and comment, and any other number is ignored.
    // The comment takes 30 characters in a 1.0 tag and 28 when a track number is held.
    switch (field) {
    case 1:
        target = &Title, limit = 30;
        break;
    case 2:
        target = &Artist, limit = 30;
        break;
    case 3:
        target = &Year, limit = 4;
        break;
    case 4:
        target = &Album, limit = 30;
        break;
    case 5:
        target = &Comment, limit = NoTrack ? 30 : 28;
        break;
    default:
        return;
    }
    // The cut counts Latin-1 characters, so a 40-character title keeps its first 30; a result
    // equal to the current value leaves Modified alone.
    const std::string cut = ID3v1Text(text, limit);
    if (cut == *target) return;
    *target = cut;
    Modified = true;
}

void TID3v1Tag::SetGenre(int number) {
    if (number == Genre) return;
    Genre = number;
    GenreName = ID3GenreName(number);
    Modified = true;
}

void TID3v1Tag::SetTrack(int number) {
    if (number == Track) return;
    Track = number;
    // Track 0 means no track number.
    NoTrack = number == 0;
    // A 1.1 tag has only 28 comment bytes.
    if (!NoTrack) Comment = ID3v1Text(Comment, 28);
    Modified = true;
}

std::string ID3v1Text(const std::string& text, size_t characters) {
    const std::string latin1 = utf8ToLatin1(text);
    // The round trip through Latin-1 makes the limit count tag bytes rather than UTF-8 bytes;
    // characters above 0xFF come back as the replacement character.
    return latin1ToUtf8(reinterpret_cast<const uint8_t*>(latin1.data()), std::min(characters, latin1.size()));
}

void TID3v1Tag::ParseTag(const uint8_t* b, size_t size) {
    HasTag = false;
    Modified = false;
    // A block shorter than a tag or without the "TAG" marker leaves HasTag false and the fields
    // unchanged.
    if (size < ID3v1Size || std::memcmp(b, "TAG", 3) != 0) return;
    HasTag = true;
    Title = readField(b + 3, 30);
    Artist = readField(b + 33, 30);
    Album = readField(b + 63, 30);
    Year = readField(b + 93, 4);
    Comment = readField(b + 97, 30);
    // A non-zero byte 125 means the comment uses all 30 bytes, a 1.0 tag with no track. A zero
    // there with byte 126 at 7 means track 7, and both bytes zero also means no track.
    if (b[125] != 0) {
        NoTrack = true;
        Track = 0;
    } else if (b[126] != 0) {
        NoTrack = false;
        Track = b[126];
    } else {
        NoTrack = true;
        Track = 0;
    }
    Genre = b[127];
    GenreName = ID3GenreName(Genre);
}

void TID3v1Tag::LoadFromStream(int fd, int64_t size) {
    if (size < ID3v1Size) {
        HasTag = false;
        return;
    }
    // The tag is the last 128 of the size bytes starting at the current offset; pread leaves that
    // offset unchanged.
    const int64_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0) fail("ID3v1 tag");
    uint8_t block[ID3v1Size];
    readExact(fd, block, ID3v1Size, here + size - ID3v1Size, "ID3v1 tag");
    ParseTag(block, ID3v1Size);
}

void TID3v1Tag::LoadFromFile(const std::string& fileName) {
    Fd f(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) fail(fileName);
    LoadFromStream(f.fd, fileSize(f.fd, fileName));
}

void TID3v1Tag::SaveToBuffer(uint8_t* b, size_t size) {
    if (size < ID3v1Size) throw EID3Error("TID3v1Tag.Save: Buffer too small");
    std::memcpy(b, "TAG", 3);
    writeField(b + 3, 30, Title);
    writeField(b + 33, 30, Artist);
    writeField(b + 63, 30, Album);
    writeField(b + 93, 4, Year);
    writeField(b + 97, 30, Comment);
    // The comment has already written bytes 125 and 126. With a track, byte 125 becomes 0 and byte
    // 126 the track truncated to one byte; SetField and SetTrack keep those bytes free by limiting
    // the comment to 28 characters.
    if (!NoTrack) {
        b[125] = 0;
        b[126] = static_cast<uint8_t>(Track);
    }
    b[127] = static_cast<uint8_t>(Genre);
    Modified = false;
}

void TID3v1Tag::SaveToStream(int fd) {
    uint8_t block[ID3v1Size];
    SaveToBuffer(block, sizeof block);
    // Writes at the current offset, then moves the offset past the tag, since pwrite does not move
    // it.
    const int64_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0) fail("ID3v1 tag");
    writeExact(fd, block, ID3v1Size, here, "ID3v1 tag");
    ::lseek(fd, here + ID3v1Size, SEEK_SET);
}

void TID3v1Tag::SaveToFile(const std::string& fileName) {
    Fd f(::open(fileName.c_str(), O_RDWR | O_CLOEXEC));
    if (f.fd < 0) fail(fileName);
    const int64_t size = fileSize(f.fd, fileName);
    int64_t at = size;
    // An existing tag is overwritten in place; otherwise the block is appended at the end.
    if (size >= ID3v1Size) {
        uint8_t head[3];
        readExact(f.fd, head, 3, size - ID3v1Size, fileName);
        if (std::memcmp(head, "TAG", 3) == 0) at = size - ID3v1Size;
    }
    uint8_t block[ID3v1Size];
    SaveToBuffer(block, sizeof block);
    writeExact(f.fd, block, ID3v1Size, at, fileName);
    // fsync puts the tag on disk before returning, and a failure there throws.
    if (::fsync(f.fd) != 0) fail(fileName);
}

void TID3v1Tag::RemoveFromFile(const std::string& fileName) {
    Fd f(::open(fileName.c_str(), O_RDWR | O_CLOEXEC));
    if (f.fd < 0) fail(fileName);
    // Exclusive: nobody else may be writing the file while it shrinks.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) fail(fileName);
    const int64_t size = fileSize(f.fd, fileName);
    // With no tag at the end there is nothing to remove.
    if (size < ID3v1Size) return;
    uint8_t head[3];
    readExact(f.fd, head, 3, size - ID3v1Size, fileName);
    if (std::memcmp(head, "TAG", 3) != 0) return;
    // Cutting off the last 128 bytes removes the tag.
    if (::ftruncate(f.fd, size - ID3v1Size) != 0) fail(fileName);
}
