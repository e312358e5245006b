// TMMCDAFile: ".cda" names, loading a track of a generated image, the device settings, the file
// information with CD-Text, playing through the component, and its place in the registry.

#include <gtest/gtest.h>

#include <cstring>

#include "CdTestSupport.h"
#include "files/base/FileClassRegistry.h"
#include "files/cd/MMCDAFile.h"
#include "settings/Registry.h"

namespace {

class MMCDAFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips every test here when CdImages could not make the images.
        if (CdImages().folder.empty()) GTEST_SKIP() << "sox is missing";
    }
};

// The letter is the name's first character in upper case; the index is the number after "Track"
// minus one. "Track100" gives 99, "Track1" and "Track00" give 0, a number with a non-digit or no
// number gives -1, a folder before the file name is allowed, and an empty name gives letter 0.
TEST(CdaNames, DriveLetterAndTrackIndexComeFromTheName) {
    struct Case {
        const char* name;
        char letter;
        int index;
    };
    const Case cases[] = {
        {"D:\\Track01.cda", 'D', 0},  {"E:\\Track10.cda", 'E', 9},     {"d:/Track01.cda", 'D', 0},
        {"F:\\Track99.CDA", 'F', 98}, {"D:\\Track100.cda", 'D', 99},   {"D:\\Track1.cda", 'D', 0},
        {"D:\\Track00.cda", 'D', 0},  {"D:\\Track1x.cda", 'D', -1},    {"D:\\Track.cda", 'D', -1},
        {"D:\\Tr.cda", 'D', -1},      {"e:\\cd\\Track03.cda", 'E', 2}, {"", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CdaTrackName parsed = ParseCdaName(c.name);
        EXPECT_EQ(parsed.DriveLetter, c.letter);
        EXPECT_EQ(parsed.TrackIndex, c.index);
    }
}

TEST(CdaNames, TheClassAnswersFromTheNameAlone) {
    // Only the name is checked: forward slashes and upper-case letters are accepted, and no drive
    // is needed.
    EXPECT_TRUE(TMMCDAFile::ClassIsFileOfType("D:\\Track01.cda"));
    EXPECT_TRUE(TMMCDAFile::ClassIsFileOfType("x:/TRACK01.CDA"));
    EXPECT_FALSE(TMMCDAFile::ClassIsFileOfType("D:\\Track01.wav"));
    EXPECT_EQ(TMMCDAFile::ClassFilterText(), "Digital Audio File (*.cda)|*.cda");
    EXPECT_EQ(TMMCDAFile::ClassFileType(), ftCDA);
}

// In the process registry the CD class has priority 4 and sits after the MPEG class and before the
// wave class; a ".cda" name is found by name alone.
TEST(CdaRegistry, CDTracksAreTriedBetweenMpegAndWave) {
    const auto entries = FileClasses().Entries();
    int cda = -1, wave = -1, mpeg = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string name = entries[i].FileClass->ClassName();
        if (name == "TMMCDAFile") {
            cda = static_cast<int>(i);
            EXPECT_EQ(entries[i].Priority, 4);
        }
        if (name == "TMMWaveFile") wave = static_cast<int>(i);
        if (name == "TMMMPEGFile") mpeg = static_cast<int>(i);
    }
    ASSERT_GE(cda, 0);
    EXPECT_LT(mpeg, cda);
    EXPECT_LT(cda, wave);
    EXPECT_EQ(FileClasses().FindClassFor("D:\\Track01.cda"), &FileClassOf<TMMCDAFile>());
}

// A wrong suffix raises "This is not a valid CDA file"; an unknown drive, a track past the disc's
// three or a name without a number raise "Unable to load CDA file". After the throw the file is
// still empty and has no name.
TEST_F(MMCDAFileTest, NamesThatCannotBeLoadedRaiseTheirTexts) {
    ScopedCdImages scope({CdImages().disc});
    const char letter = DriveLetterOf(CdImages().disc);
    ASSERT_NE(letter, 0);
    struct Case {
        std::string name;
        const char* text;
    };
    const Case cases[] = {
        {std::string(1, letter) + ":\\Track01.wav", "This is not a valid CDA file"},
        {"Z:\\Track01.cda", "Unable to load CDA file"},                         // no such drive
        {CdaName(letter, 4), "Unable to load CDA file"},                        // 3 tracks only
        {std::string(1, letter) + ":\\TrackXY.cda", "Unable to load CDA file"}, // no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMMCDAFile file;
        try {
            file.SetFileName(c.name);
            ADD_FAILURE() << "the name was taken";
        } catch (const EMMAudioError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_TRUE(file.IsEmpty());
        EXPECT_EQ(file.GetFileName(), "");
    }
}

TEST_F(MMCDAFileTest, TrackTenOfTheSecondDriveIsIndexNine) {
    ScopedCdImages scope({CdImages().disc, CdImages().ten});
    const char letter = DriveLetterOf(CdImages().ten);
    // A real CD drive would take 'D' and move the images' letters on, so the test only runs when
    // ten.cue is at 'E'.
    if (letter != 'E') GTEST_SKIP() << "a CD drive takes a letter before the images";
    TMMCDAFile file;
    file.SetFileName("E:\\Track10.cda");
    EXPECT_EQ(file.Reader().DriveLetter(), 'E');
    EXPECT_EQ(file.Reader().DeviceName(), CdImages().ten);
    EXPECT_EQ(file.TrackIndex(), 9);
    EXPECT_EQ(file.Reader().StartSector(), 135);
    // 15 sectors at 75 per second are 0.2 s.
    EXPECT_EQ(file.GetTime(), 200); // 15 sectors
}

// The Type and Speed values under the device's key are read when a track is loaded and written
// back by WriteDeviceSettings; the block ends the file before the values are read back.
TEST_F(MMCDAFileTest, LoadingReadsTheDeviceSettings) {
    ScopedCdImages scope({CdImages().disc});
    const char letter = DriveLetterOf(CdImages().disc);
    const std::string key = "Software\\Brannock\\CDAFile\\Devices\\" + CdImages().disc;
    WriteReg(RegistryRoot::CurrentUser, key, "Type", static_cast<int>(dtSONY));
    WriteReg(RegistryRoot::CurrentUser, key, "Speed", 8);
    {
        TMMCDAFile file;
        file.SetFileName(CdaName(letter, 1));
        EXPECT_EQ(file.Reader().DeviceType(), dtSONY);
        EXPECT_EQ(file.Reader().Speed(), 8);
        file.Reader().SetDeviceType(dtPLEXTOR);
        file.Reader().SetSpeed(-1);
        file.WriteDeviceSettings();
    }
    // The default -5 only shows when a value is absent, so the checks prove the written values
    // were stored.
    EXPECT_EQ(ReadReg(RegistryRoot::CurrentUser, key, "Type", -5), static_cast<int>(dtPLEXTOR));
    EXPECT_EQ(ReadReg(RegistryRoot::CurrentUser, key, "Speed", -5), -1);
}

TEST_F(MMCDAFileTest, FileInformationTakesTheCDTextOfEveryTrack) {
    ScopedCdImages scope({CdImages().disc});
    const char letter = DriveLetterOf(CdImages().disc);
    struct Case {
        int track;
        int64_t ms;
        const char* title;
        const char* artist;
        const char* album;
    };
    // Times come from sector counts at 75 per second: 150 sectors are 2000 ms, 113 are 1506.67
    // rounded to 1507, 75 are 1000.
    const Case cases[] = {
        {1, 2000, "Low Tone", "Sine Player", "Tone Disc"},
        {2, 1507, "High Tone", "Other Player", "Tone Disc"},
        {3, 1000, "Track 03", "", ""}, // the CD-Text names no third track
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        TMMFileInfo info;
        ASSERT_TRUE(FileClassOf<TMMCDAFile>().GetFileInfo(CdaName(letter, c.track), info));
        EXPECT_EQ(info.FileType, ftCDA);
        EXPECT_EQ(info.PlayTime, c.ms);
        EXPECT_EQ(info.Title, c.title);
        EXPECT_EQ(info.Artist, c.artist);
        EXPECT_EQ(info.Album, c.album);
        // Every track reports genre 12 and bit rate 0.
        EXPECT_EQ(info.Genre, 12);
        EXPECT_EQ(info.BitRate, 0);
    }
    // Without CD-Text every track is "Track NN".
    ScopedCdImages plain({CdImages().ten});
    TMMFileInfo info;
    // Track 7 of the ten image, which has no CD-Text.
    ASSERT_TRUE(FileClassOf<TMMCDAFile>().GetFileInfo(CdaName(DriveLetterOf(CdImages().ten), 7), info));
    EXPECT_EQ(info.Title, "Track 07");
    EXPECT_EQ(info.Album, "");
    // An unknown drive makes GetFileInfo return false.
    EXPECT_FALSE(FileClassOf<TMMCDAFile>().GetFileInfo("Z:\\Track01.cda", info));
}

TEST_F(MMCDAFileTest, ATrackPlaysThroughTheComponent) {
    ScopedCdImages scope({CdImages().disc});
    TMMCDAFile file;
    int changes = 0;
    file.OnChange = [&](TMMComponent*) { ++changes; };
    const std::string name = CdaName(DriveLetterOf(CdImages().disc), 2);
    file.SetFileName(name);
    // Setting the same name again fires no second change.
    file.SetFileName(name);
    EXPECT_EQ(changes, 1);
    // A block is one CD sector of 2352 bytes, and the format is 16-bit stereo at 44100 Hz.
    EXPECT_EQ(file.GetBlockBytes(), 2352);
    const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);
    EXPECT_TRUE(IsSameWaveFormat(file.PWaveFormat(), &cd));
    // The reader's output is the file itself.
    EXPECT_EQ(file.Reader().Output(), &file);

    // 1000 ms are 75 sectors, so the bytes read below lack the first 75 * 2352 bytes of track 2.
    file.SetPositionMs(1000);
    file.Opened();
    file.Started();
    std::vector<uint8_t> got;
    std::vector<uint8_t> data(6000);
    TMMAudioBuffer header{};
    header.lpData = data.data();
    bool more = true;
    // Each call fills at most 6000 bytes and sets `more` while data is left; the length and count
    // are reset before every call.
    while (more) {
        header.dwBufferLength = 6000;
        header.dwBytesRecorded = 0;
        more = false;
        file.BufferLoad(&header, more);
        got.insert(got.end(), data.begin(), data.begin() + header.dwBytesRecorded);
        // Stops the test should the loop fail to end.
        ASSERT_LT(got.size(), 10u << 20);
    }
    // After the last block the position equals the track length of 1507 ms.
    EXPECT_EQ(file.GetPositionMs(), 1507);
    file.Stopped();
    file.Closed();
    const std::vector<uint8_t>& ref = CdImages().tracks[1];
    ASSERT_EQ(got.size(), ref.size() - 75 * 2352);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin() + 75 * 2352));

    // The drive stays locked while a track is loaded.
    EXPECT_EQ(CDDriveLockCount(CdImages().disc), 1);
    // An empty name unloads the track, fires the second change and releases the drive lock.
    file.SetFileName("");
    EXPECT_TRUE(file.IsEmpty());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(CDDriveLockCount(CdImages().disc), 0);
}

} // namespace
