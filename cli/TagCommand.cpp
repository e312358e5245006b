// tonalis-cli tag: reads or writes the ID3v1 tag at the end of audio files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/id3/ID3v1Tag.h"

namespace {

// Each optional is set only when its option was given, so unset fields are left as they are in the
// file.
struct TagEdits {
    std::optional<std::string> title, artist, album, year, comment;
    std::optional<int> track, genre;
    bool remove = false;
    // This is true when there is anything to write, which decides between editing and only
    // printing.
    bool any() const { return title || artist || album || year || comment || track || genre || remove; }
};

// The cast to unsigned char keeps bytes above 127 valid for std::tolower.
std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A genre by number (0 ... 255) or by one of the list's names, in any case.
std::optional<int> parseGenre(const char* text) {
    // A number outside 0 to 255 is refused at once, without trying the names. Otherwise the genre
    // list is searched first and then the MPEG table, both ignoring case.
    if (auto n = CliParseInteger(text))
        return (*n >= 0 && *n <= 255) ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
    const auto& names = ID3GenreNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == lower(text)) return static_cast<int>(i);
    for (int i = 0; i <= 125; ++i) // the MPEG table's spellings ("Alt. Rock", ...)
        if (lower(MpegGenreName(i)) == lower(text)) return i;
    return std::nullopt;
}

// With json, one object per file is printed on one line. Otherwise the path is printed as a
// heading only when several files are given.
void printTag(const std::string& path, const TID3v1Tag& tag, bool json, bool several) {
    if (json) {
        // Text fields are quoted through CliJsonString. A file without a tag gets only the "file"
        // and "tag" keys.
        std::printf("{\"file\": %s, \"tag\": %s", CliJsonString(path).c_str(), tag.HasTag ? "true" : "false");
        if (tag.HasTag)
            std::printf(", \"title\": %s, \"artist\": %s, \"album\": %s, \"year\": %s, \"comment\": %s, "
                        "\"track\": %d, \"genre\": %d, \"genre-name\": %s",
                        CliJsonString(tag.Title).c_str(), CliJsonString(tag.Artist).c_str(),
                        CliJsonString(tag.Album).c_str(), CliJsonString(tag.Year).c_str(),
                        CliJsonString(tag.Comment).c_str(), tag.Track, tag.Genre,
                        CliJsonString(tag.GenreName).c_str());
        std::printf("}\n");
        return;
    }
    if (several) std::printf("%s:\n", path.c_str());
    if (!tag.HasTag) {
        std::printf("no ID3v1 tag\n");
        return;
    }
    std::printf(
        "title: %s\nartist: %s\nalbum: %s\nyear: %s\ncomment: %s\ntrack: %d\ngenre: %d\ngenre-name: %s\n",
        tag.Title.c_str(), tag.Artist.c_str(), tag.Album.c_str(), tag.Year.c_str(), tag.Comment.c_str(),
        tag.Track, tag.Genre, tag.GenreName.c_str());
}

// Copies `path` to a new file beside it and returns the copy's name; the copy has the file's
// permissions.
std::string copyBeside(const std::string& path) {
    // The copy is made with descriptors: the source is checked to be a regular file, a uniquely
    // named file is created beside it and given its permission bits, and the contents are copied
    // in 64 KiB reads; on any failure the copy is removed.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        throw std::runtime_error(path + ": not a regular file");
    }
    // mkstemp replaces the trailing XXXXXX in place and creates the file, so the name is unique
    // and lies in the same directory as the original for the rename later.
    std::string temp = path + ".tag-XXXXXX";
    const int out = mkstemp(temp.data());
    if (out < 0) {
        ::close(in);
        throw std::system_error(errno, std::generic_category(), path + ": cannot create a file beside it");
    }
    std::vector<char> buffer(1 << 16);
    // 07777 keeps the permission bits together with setuid, setgid and sticky.
    bool ok = fchmod(out, st.st_mode & 07777) == 0;
    // A read of 0 is the end of the file, and a failed fchmod skips the loop entirely.
    for (ssize_t n; ok && (n = ::read(in, buffer.data(), buffer.size())) != 0;) {
        if (n < 0) {
            // An interrupted read is retried; any other read error ends the copy as failed.
            ok = errno == EINTR;
            continue;
        }
        // A write may be partial, so the loop writes the rest until all n bytes are out; a write
        // of 0 or less fails the copy.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    // errno is saved here because the close calls below may change it before it is reported.
    const int error = errno;
    ::close(in);
    // A failing close of the copy counts as a failed copy.
    if (::close(out) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        throw std::system_error(error, std::generic_category(), path + ": cannot copy the file");
    }
    // The caller owns the returned file and must rename it into place or unlink it.
    return temp;
}

// The edited file is written as a copy and renamed over the original, so an interrupted run
// leaves the old file as it was.
void writeTag(const std::string& path, TID3v1Tag& tag, const TagEdits& edits) {
    // All edits go to the copy; the original stays untouched until the rename.
    const std::string temp = copyBeside(path);
    try {
        if (edits.remove) {
            tag.RemoveFromFile(temp);
        } else {
            // SetField numbers the fields 1 title, 2 artist, 3 year, 4 album and 5 comment.
            if (edits.track) tag.SetTrack(*edits.track);
            if (edits.title) tag.SetField(1, *edits.title);
            if (edits.artist) tag.SetField(2, *edits.artist);
            if (edits.year) tag.SetField(3, *edits.year);
            if (edits.album) tag.SetField(4, *edits.album);
            if (edits.comment) tag.SetField(5, *edits.comment);
            if (edits.genre) tag.SetGenre(*edits.genre);
            // The tag was loaded from the original before this call, so fields that were not
            // edited are written back with their old values.
            tag.SaveToFile(temp);
        }
        // The copy is synced to disk before the rename, so the replaced file has its contents
        // written out.
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        // The rename replaces the original within one directory. errno comes from whichever of the
        // open, fsync or rename calls failed.
        if (!synced || ::rename(temp.c_str(), path.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), path + ": cannot replace the file");
    } catch (...) {
        ::unlink(temp.c_str());
        // The copy is removed before the error is passed on, so a failed edit leaves no temporary
        // file.
        throw;
    }
}

const CliSyntax syntax{
    "tag",
    "Usage: tonalis-cli tag FILE... [--title T] [--artist A] [--album A] [--year Y]\n"
    "                      [--comment C] [--track N] [--genre NAME|NUMBER] [--remove] [--json]\n"
    "\n"
    "Without options, prints each FILE's ID3v1 tag (title, artist, album, year,\n"
    "comment, track, genre, genre-name) or 'no ID3v1 tag'. With options, sets those\n"
    "fields (other fields keep their values; a file without a tag gets one) or,\n"
    "with --remove, cuts the tag off. Texts are cut to the tag's field lengths\n"
    "(30, year 4; the comment to 28 when a track is set). --track 0 removes the\n"
    "track number. The file is rewritten as a whole and renamed into place, so an\n"
    "interrupted run leaves the old file.\n",
    {
        {"--title", CliKind::Text, "T", "set the title"},
        {"--artist", CliKind::Text, "A", "set the artist"},
        {"--album", CliKind::Text, "A", "set the album"},
        {"--year", CliKind::Text, "Y", "set the year"},
        {"--comment", CliKind::Text, "C", "set the comment"},
        {"--track", CliKind::Integer, "N", "set the track number, 0 to 255", 0, 255, nullptr,
         "--track takes a number from 0 to 255, not '%s'"},
        {"--genre", CliKind::Text, "NAME|NUMBER", "set the genre: a name of the list or 0 to 255"},
        {"--remove", CliKind::Flag, "", "cut the tag off"},
        {"--json", CliKind::Flag, "", "print the tags as JSON, one object a line"},
    },
};

// The options are turned into edits and checked once. Then each file is loaded, edited through a
// copy and reloaded, or only printed, and failures are collected per file.
int tag(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    TagEdits edits;
    const bool json = arguments->Has("--json");
    edits.remove = arguments->Has("--remove");
    edits.title = arguments->Text("--title");
    edits.artist = arguments->Text("--artist");
    edits.album = arguments->Text("--album");
    edits.year = arguments->Text("--year");
    edits.comment = arguments->Text("--comment");
    // The 0 to 255 range has already been enforced by the option's bounds.
    if (const auto track = arguments->Integer("--track")) edits.track = static_cast<int>(*track);
    if (const auto genre = arguments->Text("--genre")) {
        // An unknown genre is a usage error, raised before any file is touched.
        edits.genre = parseGenre(genre->c_str());
        if (!edits.genre)
            return syntax.Wrong("unknown genre '" + *genre + "' (a name of the list or 0 to 255)");
    }
    const auto& files = arguments->Positional;
    if (files.empty()) return syntax.Wrong("no FILE given (see --help)");
    // --remove together with any field to set is refused with status 2.
    if (edits.remove && (edits.title || edits.artist || edits.album || edits.year || edits.comment ||
                         edits.track || edits.genre)) {
        std::fprintf(stderr, "tonalis-cli tag: --remove cannot be combined with fields to set\n");
        return 2;
    }
    CliFailures failures("tag");
    for (const auto& path : files) {
        try {
            TID3v1Tag tag;
            // The existing tag is loaded first so that writeTag keeps the fields not being edited.
            tag.LoadFromFile(path);
            if (edits.any()) {
                writeTag(path, tag, edits);
                // The file is reloaded after the rename so that --json prints what is now on disk.
                tag.LoadFromFile(path);
            }
            // After an edit, the tag is printed only with --json; without edits it is always
            // printed.
            if (!edits.any() || json) printTag(path, tag, json, files.size() > 1);
        } catch (const std::exception& e) {
            failures.Add("", e.what()); // the texts name the file
        }
    }
    // The exit status is derived from the failures collected over all files.
    return failures.ExitStatus();
}

// This static object registers "tag" with its summary and entry function.
CliCommandRegistration registration{
    {"tag",
     "  tag FILE... [...]  read, write (--title, --artist, --album, --year, --comment,\n"
     "                     --track, --genre) or --remove the ID3v1 tag of audio files\n",
     tag}};

} // namespace
