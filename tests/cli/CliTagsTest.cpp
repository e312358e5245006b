// The tag side of tonalis-cli run as a program: info shows the ID3v2 frames and pictures, tag
// leaves the ID3v2 tag alone while it writes or removes the ID3v1 tag, and a job names what its
// output cannot hold once.

#include <gtest/gtest.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/CliRunner.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Restarts each search one character after the last match, so overlapping matches are all counted,
// for example count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CliTags : public ::testing::Test {
protected:
    // Needs sox and lame on the PATH: a 0.3 s 440 Hz stereo tone is written to tone.wav and
    // encoded to song.mp3, and any non-zero status fails the setup.
    void SetUp() override {
        const fs::path song = folder / "song.mp3";
        ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 -c 2 '" + (folder / "tone.wav").string() +
                               "' synth 0.3 sine 440 && lame --silent -b 128 '" +
                               (folder / "tone.wav").string() + "' '" + song.string() + "'")
                                  .c_str()),
                  0);
        // Opened without reading audio properties, since only the tag is changed; ID3v2Tag(true)
        // creates the tag when the encoder wrote none.
        TagLib::MPEG::File file(song.c_str(), false);
        TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(true);
        // Longer than the 30 bytes an ID3v1 title field can hold and not ASCII, so truncation and
        // UTF-8 handling both show in the output.
        tag.setTitle(TagLib::String("Ünïcödé title well beyond thirty characters", TagLib::String::UTF8));
        tag.setArtist("Artist");
        auto* size = new TagLib::ID3v2::TextIdentificationFrame("TSIZ", TagLib::String::Latin1);
        size->setText("1234"); // a frame ID3v2.4 no longer has
        tag.addFrame(size);
        // The picture data is 300 bytes of 'x', not a real image; the tests only check that its
        // type, MIME type, size and description are reported.
        auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setMimeType("image/png");
        picture->setDescription("cover");
        picture->setPicture(TagLib::ByteVector(300, 'x'));
        tag.addFrame(picture);
        // Saves only the ID3v2 tag as version 2.3 and strips every other tag, so the file starts
        // out with no ID3v1 tag.
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3));
    }
    // Runs the program inside the test folder, so bare names like song.mp3 resolve there, with the
    // environment that PrivateFoldersIn builds for that folder.
    CliRun cli(const std::string& arguments) {
        return RunCli(arguments, folder.Path(), PrivateFoldersIn(folder.Path()));
    }
    TempFolder folder;
};

TEST_F(CliTags, InfoShowsTheID3v2FramesAndPictures) {
    const CliRun text = cli("info song.mp3");
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line : {"id3v2-version: 2.3\n", "TIT2: Ünïcödé title well beyond thirty characters\n",
                             "TPE1: Artist\n", "APIC[cover]: Front Cover, image/png, 300 bytes\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;

    const CliRun json = cli("info song.mp3 --json");
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON is matched as printed, indentation and key order included; type-code 3 is the ID3v2
    // number for a front cover.
    for (const char* part :
         {"\"id3v2\": {\n    \"version\": \"2.3\"",
          "{\"id\": \"TIT2\", \"text\": \"Ünïcödé title well beyond",
          "{\"type\": \"Front Cover\", \"type-code\": 3, \"mime\": \"image/png\", \"size\": 300, "
          "\"description\": \"cover\"}"})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << json.out;
}

TEST_F(CliTags, TagWritesAndRemovesID3v1AndLeavesID3v2Intact) {
    const std::string original = ReadText(folder / "song.mp3");
    const CliRun written = cli("tag song.mp3 --title Short --track 4");
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string tagged = ReadText(folder / "song.mp3");
    // An ID3v1 tag is 128 bytes at the end of the file, starting with "TAG", so the only change
    // allowed is those bytes appended.
    ASSERT_EQ(tagged.size(), original.size() + 128);
    EXPECT_TRUE(tagged.compare(0, original.size(), original) == 0) << "everything before the ID3v1 tag stays";
    EXPECT_EQ(tagged.compare(original.size(), 3, "TAG"), 0);
    // The ID3v2 title keeps its full Unicode text even though the ID3v1 title was set to Short.
    EXPECT_NE(cli("info song.mp3").out.find("TIT2: Ünïcödé title"), std::string::npos);

    ASSERT_EQ(cli("tag song.mp3 --remove").status, 0);
    // Removing the ID3v1 tag must give back the file byte for byte, with nothing left behind at
    // the end.
    EXPECT_TRUE(ReadText(folder / "song.mp3") == original);
}

TEST_F(CliTags, AJobNamesWhatItsOutputCannotHoldOnce) {
    const CliRun run = cli("refresh song.mp3 --no-plugin --wav --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    // The warning must appear once for the output file and name the frame only once, even though
    // the job may meet it at several stages.
    EXPECT_EQ(count(run.err, "song_EQ.Wav: its tags cannot hold TSIZ (ID3v2.3 frame)\n"), 1u) << run.err;
    EXPECT_EQ(count(run.err, "TSIZ"), 1u) << run.err;
    const CliRun info = cli("info song_EQ.Wav");
    // The picture and the title still come through into the WAV's tags, the title as the INFO
    // field INAM.
    EXPECT_NE(info.out.find("APIC[cover]: Front Cover, image/png, 300 bytes\n"), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("INAM: Ünïcödé title"), std::string::npos) << info.out;
}

} // namespace
