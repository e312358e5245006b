// The tag layer on its own: what it does with conflicting tags, an output tagged twice, and an
// output it cannot write. (Every job's outputs are checked in tests/app/jobs/TagCarryTest.cpp.)

#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/tags/SongTags.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// SetUp makes a tagless tone a.wav with sox and copies it to b.wav. Each test therefore has a
// source and an output holding the same audio, and needs sox on the path.
class SongTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("sox -q -n -r 8000 -b 16 -c 1 '" + (folder / "a.wav").string() +
                               "' synth 0.05 sine 440 && cp '" + (folder / "a.wav").string() + "' '" +
                               (folder / "b.wav").string() + "'")
                                  .c_str()),
                  0);
    }

    // Lists the RIFF chunk ids in order as "id|". It starts at offset 12 and steps over each chunk
    // plus its pad byte.
    static std::string chunkIds(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::string ids;
        for (size_t at = 12; at + 8 <= bytes.size();) {
            uint32_t size;
            std::memcpy(&size, bytes.data() + at + 4, 4);
            ids += bytes.substr(at, 4) + "|";
            at += 8 + size + (size & 1);
        }
        return ids;
    }

    TempFolder folder;
};

TEST_F(SongTagsTest, TheID3v2ValueWinsAndTheDifferingINFOValueIsNamed) {
    const fs::path source = folder / "a.wav", output = folder / "b.wav";
    {
        TagLib::RIFF::WAV::File wav(source.c_str(), false);
        wav.ID3v2Tag()->setTitle("From ID3");
        wav.InfoTag()->setTitle("From INFO");
        wav.InfoTag()->setArtist("Only in INFO");
        ASSERT_TRUE(wav.save(TagLib::RIFF::WAV::File::AllTags));
    }
    // CarryTags returns the values the output cannot keep. The INFO title differs from the ID3v2
    // one and loses, while the INFO-only artist is carried.
    const std::vector<std::string> lost = CarryTags(source, output, TagTarget::Riff);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "TITLE \"From INFO\" (INFO)");
    EXPECT_EQ(TagLossNote(output, lost), "b.wav: its tags cannot hold TITLE \"From INFO\" (INFO)");
    EXPECT_EQ(TagLossNote(output, {}), "");

    TagLib::RIFF::WAV::File wav(output.c_str(), false);
    EXPECT_EQ(wav.ID3v2Tag()->title(), "From ID3");
    EXPECT_EQ(wav.ID3v2Tag()->artist(), "Only in INFO");
    // The winning ID3v2 values are written to both tags of the output.
    EXPECT_EQ(wav.InfoTag()->title(), "From ID3");
    EXPECT_EQ(wav.InfoTag()->artist(), "Only in INFO");
}

TEST_F(SongTagsTest, TaggingTwiceLeavesOneTagOfEachKind) {
    const fs::path source = folder / "a.wav", output = folder / "b.wav";
    {
        TagLib::RIFF::WAV::File wav(source.c_str(), false);
        wav.ID3v2Tag()->setTitle("Once");
        ASSERT_TRUE(wav.save(TagLib::RIFF::WAV::File::ID3v2));
    }
    CarryTags(source, output, TagTarget::Riff);
    const std::string first = chunkIds(output);
    // A second carry rewrites the tags in place, so no extra LIST or id3 chunk appears.
    CarryTags(source, output, TagTarget::Riff);
    EXPECT_EQ(chunkIds(output), first);
    EXPECT_EQ(first, "fmt |data|LIST|id3 |");
    const SongTags tags = ReadSongTags(output);
    // ReadSongTags reports ID3v2 version 4 with just the one title frame.
    EXPECT_EQ(tags.ID3v2Version, 4);
    ASSERT_EQ(tags.Frames.size(), 1u);
    EXPECT_EQ(tags.Frames[0].Id, "TIT2");
    EXPECT_EQ(tags.Frames[0].Text, "Once");
}

TEST_F(SongTagsTest, AnOutputThatCannotBeWrittenRaises) {
    // An output file that does not exist raises ETagError for both targets.
    EXPECT_THROW(CarryTags(folder / "a.wav", folder / "missing.wav", TagTarget::Riff), ETagError);
    EXPECT_THROW(CarryTags(folder / "a.wav", folder / "missing.mp3", TagTarget::BareMp3), ETagError);
    // A source without tags gives none and names nothing.
    EXPECT_TRUE(CarryTags(folder / "a.wav", folder / "b.wav", TagTarget::Riff).empty());
    EXPECT_EQ(ReadSongTags(folder / "b.wav").ID3v2Version, 0);
    // With nothing to carry, neither a LIST nor an id3 chunk is added.
    EXPECT_EQ(chunkIds(folder / "b.wav"), "fmt |data|");
}

} // namespace
