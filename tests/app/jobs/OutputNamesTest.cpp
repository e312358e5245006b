/*
 * Pins down the output names each job derives from a source path, the test for the _EQ marker, and
 * IsSameFile on real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include "app/jobs/OutputNames.h"
#include "support/TempFolder.h"

namespace {

TEST(OutputNames, OnlyTheFileNamePartLosesItsExtension) {
    struct Case {
        const char* source;
        const char* refreshMp3;
        const char* refreshWav;
        const char* encoded;
    } cases[] = {
        {"/music/a.mp3", "/music/a_EQ.Mp3", "/music/a_EQ.Wav", "/music/a.Mp3"},
        {"/music/x.wav", "/music/x_EQ.Mp3", "/music/x_EQ.Wav", "/music/x.Mp3"},
        {"/music/song", "/music/song_EQ.Mp3", "/music/song_EQ.Wav", "/music/song.Mp3"},
        {"/my.music/song", "/my.music/song_EQ.Mp3", "/my.music/song_EQ.Wav", "/my.music/song.Mp3"},
        {"/music/a.b.flac", "/music/a.b_EQ.Mp3", "/music/a.b_EQ.Wav", "/music/a.b.Mp3"},
        {"/music/live.aiff", "/music/live_EQ.Mp3", "/music/live_EQ.Wav", "/music/live.Mp3"},
    };
    // Only the last extension of the file name goes: a.b.flac keeps a.b, and dots in folder names
    // stay.
    for (const auto& c : cases) {
        EXPECT_EQ(RefreshOutputName(c.source, true), c.refreshMp3);
        EXPECT_EQ(RefreshOutputName(c.source, false), c.refreshWav);
        EXPECT_EQ(EncodeOutputName(c.source), c.encoded);
    }
    EXPECT_EQ(NormalizeOutputName("/music/a.wav"), "/music/norm_a.wav");
    EXPECT_EQ(BatchDestinationName("/out", "/in/a_EQ.Mp3"), "/out/a_EQ.Mp3");
    // A name that already carries _EQ keeps it; any other name gets _EQ and .Mp3, as refresh does.
    EXPECT_EQ(BatchDestinationName("/out", "/in/a.mp3"), "/out/a_EQ.Mp3");
}

TEST(OutputNames, EqualizedMarkerIsLookedForInTheFileNameOnly) {
    EXPECT_TRUE(HasEqualizedMarker("/music/live_EQ.wav"));
    EXPECT_TRUE(HasEqualizedMarker("/music/live_eq.mp3"));
    EXPECT_FALSE(HasEqualizedMarker("/music_eq/live.wav"));
    // The marker is matched without regard to case in the file name only, and equal has no
    // underscore before eq.
    EXPECT_FALSE(HasEqualizedMarker("/music/equal.wav"));
}

TEST(OutputNames, SameFileSeesThroughDotsAndLinks) {
    TempFolder folder;
    WriteText(folder / "a.wav", "x");
    std::filesystem::create_symlink(folder / "a.wav", folder / "link.wav");
    EXPECT_TRUE(IsSameFile(folder / "a.wav", folder.Path() / "." / "a.wav"));
    EXPECT_TRUE(IsSameFile(folder / "a.wav", folder / "link.wav"));
    EXPECT_FALSE(IsSameFile(folder / "a.wav", folder / "b.wav"));
    // Neither new.wav nor the sub folder exists, so this match comes from the paths themselves
    // rather than from the files.
    EXPECT_TRUE(IsSameFile(folder / "new.wav", folder.Path() / "sub" / ".." / "new.wav"));
}

} // namespace
