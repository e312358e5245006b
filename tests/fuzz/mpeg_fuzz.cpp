// libFuzzer target for the MPEG frame header reader and the ID3v1 tag parser: any bytes as the
// start of a stream and as a tag. Violated invariants abort.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/id3/ID3v1Tag.h"
#include "files/mpeg/MpegFrameHeader.h"

namespace {

void require(bool condition, const char* what) {
    // Printing and then aborting makes libFuzzer record the input as a crash.
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void checkHeaders(const uint8_t* data, size_t size) {
    // Tries each of the first 64 offsets that still leave the four header bytes inside the data.
    for (size_t at = 0; at + 4 <= size && at < 64; ++at) {
        MpegFrameInfo info;
        if (!ParseMpegFrameHeader(data + at, size - at, info)) continue;
        require(info.Layer >= 1 && info.Layer <= 3, "layer");
        require(info.Version == 1 || info.Version == 2 || info.Version == 25, "version");
        require(info.SampleRate >= 8000 && info.SampleRate <= 48000, "rate");
        require(info.FrameBytes > 4 && info.FrameBytes <= 2881, "frame length");
        require(info.Channels() == 1 || info.Channels() == 2, "channels");
    }
    MpegFrameInfo first;
    const int64_t found = FindMpegFrames(data, size, 3, &first);
    // -1 means no run was found; any other value must be an offset inside the data.
    require(found >= -1 && found < static_cast<int64_t>(size), "run offset");
    if (found >= 0) {
        MpegFrameInfo again;
        const uint8_t* head = data + found;
        // When the header at the reported offset parses on its own, its frame length must match
        // the one FindMpegFrames reported.
        if (ParseMpegFrameHeader(head, size - static_cast<size_t>(found), again)) {
            require(again.FrameBytes == first.FrameBytes, "first header reported");
        } else {
            // A free-format run: a frame sync with bit-rate index 0, its length found from the
            // next sync.
            require(head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[2] >> 4) == 0,
                    "run starts on a header");
            require(first.FrameBytes >= 4 && found + first.FrameBytes <= static_cast<int64_t>(size),
                    "free-format frame inside the data");
        }
    }
}

// Tag text is Latin-1 on disk and UTF-8 in memory: a field's limit counts characters.
size_t characters(const std::string& text) {
    size_t n = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string firstCharacters(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t n = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == count) break;
    return text.substr(0, at);
}

void checkTag(const uint8_t* data, size_t size) {
    TID3v1Tag tag;
    tag.ParseTag(data, size);
    // A tag is found exactly when ID3v1Size bytes are present and they begin with "TAG".
    require(tag.HasTag == (size >= ID3v1Size && std::memcmp(data, "TAG", 3) == 0), "tag marker");
    if (!tag.HasTag) return;
    require(characters(tag.Title) <= 30 && characters(tag.Artist) <= 30 && characters(tag.Album) <= 30,
            "field lengths");
    require(characters(tag.Year) <= 4 && characters(tag.Comment) <= 30, "year and comment lengths");
    require(tag.Track >= 0 && tag.Track <= 255 && tag.Genre >= 0 && tag.Genre <= 255, "numbers");
    // NoTrack must hold exactly when the track number is 0.
    require(tag.NoTrack == (tag.Track == 0), "track layout");
    // What is written reads back the same.
    uint8_t block[ID3v1Size];
    // Saves the parsed tag and parses it again, so every field must survive a round trip.
    tag.SaveToBuffer(block, sizeof block);
    TID3v1Tag back;
    back.ParseTag(block, sizeof block);
    require(back.HasTag && back.Title == tag.Title && back.Artist == tag.Artist && back.Album == tag.Album &&
                back.Year == tag.Year && back.Track == tag.Track && back.Genre == tag.Genre &&
                back.GenreName == tag.GenreName,
            "tag round trip");
    // With a track number, the track byte takes the comment's last two bytes on disk, so only 28
    // characters come back.
    require(tag.NoTrack ? back.Comment == tag.Comment : back.Comment == firstCharacters(tag.Comment, 28),
            "comment round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkHeaders(data, size);
    checkTag(data, size);
    // Also parses the last ID3v1Size bytes as a tag, since an ID3v1 tag sits at the end of a file.
    if (size > ID3v1Size) checkTag(data + size - ID3v1Size, ID3v1Size);
    return 0;
}
