/*
 * Tests TID3v1Tag in several ways. It parses 128-byte blocks made by block() and trims text
 * fields. It checks the genre tables, the field limits and the Modified flag. It saves to a buffer
 * and converts between Latin-1 and UTF-8. It also saves, appends and removes a tag in a real file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "files/id3/ID3v1Tag.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lays out "TAG" at 0 and the title from byte 3. It fills the 30-byte comment at 97 with 'c', then
// overwrites comment bytes 125 and 126 and sets the genre byte 127.
std::vector<uint8_t> block(const char* title, uint8_t b125, uint8_t b126, uint8_t genre) {
    std::vector<uint8_t> b(128, 0);
    std::memcpy(b.data(), "TAG", 3);
    std::memcpy(b.data() + 3, title, std::strlen(title));
    std::memset(b.data() + 97, 'c', 30);
    b[125] = b125;
    b[126] = b126;
    b[127] = genre;
    return b;
}

TEST(TID3v1Tag, ParsesBothVersions) {
    // Byte 125 zero with a nonzero byte 126 is version 1.1, giving track 7 and a 28-character
    // comment. A nonzero byte 125 makes it 1.0 with all 30 comment characters. Both zero still
    // reads as 1.0, but the comment stops at the zero after 28 characters.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool noTrack;
        int track;
        size_t commentLength;
    } cases[] = {
        {"1.1 with track", block("Song", 0, 7, 17), false, 7, 28},
        {"1.0: byte 125 set wins over byte 126", block("Song", 'x', 'y', 17), true, 0, 30},
        {"1.1 marker without track is 1.0", block("Song", 0, 0, 17), true, 0, 28},
    };
    for (const auto& c : cases) {
        TID3v1Tag tag;
        tag.ParseTag(c.data.data(), c.data.size());
        EXPECT_TRUE(tag.HasTag) << c.name;
        EXPECT_EQ(tag.Title, "Song") << c.name;
        EXPECT_EQ(tag.NoTrack, c.noTrack) << c.name;
        EXPECT_EQ(tag.Track, c.track) << c.name;
        EXPECT_EQ(tag.Comment.size(), c.commentLength) << c.name;
        EXPECT_EQ(tag.GenreName, "Rock") << c.name;
    }
}

TEST(TID3v1Tag, TextFieldsStripPaddingAndStopAtZero) {
    // Trailing spaces and the tab are stripped from the title. The artist at byte 33 ends at its
    // embedded zero.
    auto b = block("Title   \t ", 0, 0, 0);
    std::memcpy(b.data() + 33, "Art\0ist", 7);
    TID3v1Tag tag;
    tag.ParseTag(b.data(), 128);
    EXPECT_EQ(tag.Title, "Title");
    EXPECT_EQ(tag.Artist, "Art");
}

TEST(TID3v1Tag, GenreNames) {
    // ID3GenreName and MpegGenreName are separate lookups with their own spellings and ranges.
    // Both give an empty name past their end, and so does a parsed genre byte of 200.
    EXPECT_EQ(ID3GenreNames().size(), 148u);
    EXPECT_EQ(ID3GenreName(0), "Blues");
    EXPECT_EQ(ID3GenreName(140), "Contemporary Ch?");
    EXPECT_EQ(ID3GenreName(147), "Synthpop");
    EXPECT_EQ(ID3GenreName(200), "");
    EXPECT_EQ(MpegGenreName(40), "Alt. Rock");
    EXPECT_EQ(MpegGenreName(123), "A capella");
    EXPECT_EQ(MpegGenreName(17), "Rock");
    EXPECT_EQ(MpegGenreName(126), "");
    auto b = block("x", 0, 0, 200);
    TID3v1Tag tag;
    tag.ParseTag(b.data(), 128);
    EXPECT_EQ(tag.GenreName, "");
}

TEST(TID3v1Tag, FieldsAreCutAndMarkModified) {
    TID3v1Tag tag;
    // With a track set, the comment (field 5) is cut to 28 characters and the year (field 3) to
    // four.
    tag.SetTrack(3);
    tag.SetField(5, std::string(30, 'c'));
    EXPECT_EQ(tag.Comment.size(), 28u);
    tag.SetField(3, "19999");
    EXPECT_EQ(tag.Year, "1999");
    tag.Modified = false;
    // Setting an empty, already empty field leaves Modified false, while SetGenre sets it.
    tag.SetField(1, "");
    EXPECT_FALSE(tag.Modified);
    tag.SetGenre(13);
    EXPECT_TRUE(tag.Modified);
    EXPECT_EQ(tag.GenreName, "Pop");
}

TEST(TID3v1Tag, SaveWritesSpacePaddedBlock) {
    TID3v1Tag tag;
    tag.SetField(1, "Hi");
    tag.SetTrack(9);
    tag.SetGenre(8);
    // One byte short of the 128 a tag needs, so SaveToBuffer throws.
    uint8_t small[127];
    try {
        tag.SaveToBuffer(small, sizeof small);
        FAIL();
    } catch (const EID3Error& e) {
        EXPECT_STREQ(e.what(), "TID3v1Tag.Save: Buffer too small");
    }
    uint8_t b[128];
    tag.SaveToBuffer(b, sizeof b);
    // Unused text bytes are written as spaces. A zero at 125 with the track at 126 marks 1.1, and
    // saving clears Modified.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), "TAGHi");
    EXPECT_EQ(b[5], ' ');
    EXPECT_EQ(b[32], ' ');
    EXPECT_EQ(b[125], 0);
    EXPECT_EQ(b[126], 9);
    EXPECT_EQ(b[127], 8);
    EXPECT_FALSE(tag.Modified);
}

// The tag's text is Latin-1 both ways: the fields hold UTF-8, a character Latin-1 cannot hold is
// stored and shown as '?', and the length limits count characters, not UTF-8 bytes.
TEST(TID3v1Tag, TextIsLatin1InTheTagAndUtf8InTheFields) {
    // Each tag byte above 0x7F comes back as a two-byte UTF-8 sequence in the field.
    const auto read = block("Bj\xF6rk \xE9t\xE9", 0, 0, 0);
    TID3v1Tag tag;
    tag.ParseTag(read.data(), read.size());
    EXPECT_EQ(tag.Title, "Bj\xC3\xB6rk \xC3\xA9t\xC3\xA9");

    struct Case {
        const char* text;
        const char* stored; // the first bytes of the field
        const char* shown;
    } const cases[] = {
        {"Zo\xC3\xAB", "Zo\xEB ", "Zo\xC3\xAB"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "?? ", "??"},                       // outside Latin-1
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xE9 ? ", "caf\xC3\xA9 ?"}, // a four-byte character
        {"raw \xF6", "raw \xF6 ", "raw \xC3\xB6"},                       // not UTF-8: a Latin-1 byte already
    };
    for (const Case& c : cases) {
        TID3v1Tag t;
        t.SetField(1, c.text);
        EXPECT_EQ(t.Title, c.shown) << c.text;
        uint8_t b[128];
        t.SaveToBuffer(b, sizeof b);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + 3, std::strlen(c.stored)), c.stored) << c.text;
    }
    // Thirty characters fit, though they take sixty UTF-8 bytes.
    std::string accents;
    // 31 two-byte characters are given, and only the first 30 (60 bytes) are kept.
    for (int i = 0; i < 31; ++i)
        accents += "\xC3\xA9";
    TID3v1Tag t;
    t.SetField(1, accents);
    EXPECT_EQ(t.Title, accents.substr(0, 60));
}

TEST(TID3v1Tag, FileSaveReplacesOrAppendsAndRemoveCuts) {
    TempFolder dir;
    const auto file = dir / "song.mp3";
    // 127 bytes with no tag. Saving appends 128 bytes (255 in all), and the second save replaces
    // that tag in place.
    writeFile(file, std::vector<uint8_t>(127, 0xAA));

    TID3v1Tag tag;
    tag.LoadFromFile(file);
    EXPECT_FALSE(tag.HasTag);
    tag.SetField(1, "First");
    tag.SaveToFile(file);
    EXPECT_EQ(fs::file_size(file), 255u);
    tag.SetField(1, "Second");
    tag.SaveToFile(file); // overwrites, no second tag
    EXPECT_EQ(fs::file_size(file), 255u);

    TID3v1Tag back;
    back.LoadFromFile(file);
    EXPECT_TRUE(back.HasTag);
    EXPECT_EQ(back.Title, "Second");

    // Removing cuts the file back to its original 127 bytes, and a second remove finds no tag.
    back.RemoveFromFile(file);
    EXPECT_EQ(readFile(file), std::vector<uint8_t>(127, 0xAA));
    back.RemoveFromFile(file); // no tag: unchanged
    EXPECT_EQ(fs::file_size(file), 127u);

    // Loading a file that does not exist throws instead of reporting no tag.
    EXPECT_THROW(back.LoadFromFile(dir / "missing.mp3"), std::system_error);
}

} // namespace
