/*
 * Checks the project files written from the analyser settings and the band setup.
 * WriteProjectAtClose stores only [AnaSetup] with the three colours. Both SaveProject modes add a
 * [Setup] section but leave the colours out, and each of the three writes orders its keys
 * differently. LoadProject fills both structures from a file. ReadProjectAtShow falls back to the
 * defaults for a missing file and does not take Auto from the file. unusualAnalyser chooses
 * distinct values so that a missing or swapped key shows up.
 */
#include <gtest/gtest.h>

#include "app/model/ProjectFile.h"
#include "settings/SettingsError.h"
#include "support/TempFolder.h"

namespace {

AnalyserSettings unusualAnalyser() {
    AnalyserSettings a;
    a.ckbDFS = false;
    a.ckbDAS = true;
    a.ckbSPI = false;
    a.SliderDM = 1;
    a.Ol_Levl = 4;
    a.SpinLS = -40;
    a.SpinD = 3;
    a.Level = 90;
    a.SpinSS = 2;
    a.SpinNP = 5;
    // Colours are written in decimal: 0x00ff00 is 65280, 0x00ffff is 65535 and 0x0000ff is 255.
    a.cb_low = 0x00ff00;
    a.cb_mid = 0x00ffff;
    a.cb_top = 0x0000ff;
    return a;
}

TEST(ProjectFile, EachWriteHasItsOwnKeysInItsOwnOrder) {
    const AnalyserSettings a = unusualAnalyser();
    // Written as Auto=0, Q=9, fAn=40, fEnd=16000, the order setupSection expects.
    const BandSetup setup{false, 9, 40, 16000};
    const std::string setupSection = "[Setup]\r\nAuto=0\r\nQ=9\r\nfAn=40\r\nfEnd=16000\r\n";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        std::string expected;
    } cases[] = {
        {"at close", [&](const auto& f) { WriteProjectAtClose(f, a); },
         "[AnaSetup]\r\nckbDFS=0\r\nckbDAS=1\r\nckbSPI=0\r\nSliderDM=1\r\nOl_Levl=4\r\nSpinLS=-40\r\nSpinD="
         "3\r\n"
         "Level=90\r\nSpinSS=2\r\nSpinNP=5\r\ncb_low=65280\r\ncb_mid=65535\r\ncb_top=255\r\n"},
        {"save as default", [&](const auto& f) { SaveProject(f, a, setup, ProjectSave::AsDefault); },
         "[AnaSetup]\r\nckbDFS=0\r\nckbDAS=1\r\nckbSPI=0\r\nSliderDM=1\r\nOl_Levl=4\r\nLevel=90\r\nSpinLS=-"
         "40\r\n"
         "SpinD=3\r\nSpinSS=2\r\nSpinNP=5\r\n\r\n" +
             setupSection},
        {"save project file", [&](const auto& f) { SaveProject(f, a, setup, ProjectSave::ProjectFile); },
         "[AnaSetup]\r\nckbDFS=0\r\nckbDAS=1\r\nckbSPI=0\r\nLevel=90\r\nSliderDM=1\r\nOl_Levl=4\r\nSpinLS=-"
         "40\r\n"
         "SpinD=3\r\nSpinSS=2\r\nSpinNP=5\r\n\r\n" +
             setupSection},
    };
    // Each case writes into its own fresh folder, so no case can read a file left by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.write(folder / "p.prj");
        EXPECT_EQ(ReadText(folder / "p.prj"), c.expected);
    }
}

TEST(ProjectFile, SavedProjectLoadsBackWithoutTheColours) {
    TempFolder folder;
    AnalyserSettings saved = unusualAnalyser();
    SaveProject(folder / "mine.prj", saved, BandSetup{false, 12, 30, 18000}, ProjectSave::ProjectFile);

    AnalyserSettings loaded; // colours 3, 5, 7 as the window had them
    BandSetup setup;
    LoadProject(folder / "mine.prj", loaded, setup);
    EXPECT_EQ(setup, (BandSetup{false, 12, 30, 18000}));
    // The saved file holds no colours, so LoadProject keeps the loaded struct's 3, 5 and 7; the
    // expected value copies them before comparing.
    saved.cb_low = 3;
    saved.cb_mid = 5;
    saved.cb_top = 7;
    EXPECT_EQ(loaded, saved);
}

TEST(ProjectFile, ShowReadsEverythingButAutoWithTheTableDefaults) {
    TempFolder folder;
    AnalyserSettings analyser = unusualAnalyser();
    BandSetup setup{false, 1, 2, 3};
    // Even over non-default inputs, a missing file resets the analyser to AnalyserSettings{} and
    // the setup to Q 6 from 20 to 20000 Hz.
    ReadProjectAtShow(folder / "missing.prj", analyser, setup);
    EXPECT_EQ(analyser, AnalyserSettings{});
    EXPECT_EQ(setup, (BandSetup{false, 6, 20, 20000}));

    WriteText(folder / "Default.prj", "[AnaSetup]\r\ncb_low=255\r\n[Setup]\r\nAuto=1\r\nQ=10\r\n");
    ReadProjectAtShow(folder / "Default.prj", analyser, setup);
    EXPECT_EQ(analyser.cb_low, 255);
    // The file says Auto=1, yet Auto stays false while Q is still read.
    EXPECT_FALSE(setup.Auto);
    EXPECT_EQ(setup.Q, 10);
}

TEST(ProjectFile, ProjectFolderIsMadeWhenMissingAndWritesIntoAMissingFolderFail) {
    TempFolder folder;
    const auto file = DefaultProjectFile(folder.Path());
    try {
        // The Project subfolder does not exist yet, so the write throws ESettingsError naming the
        // file.
        WriteProjectAtClose(file, {});
        FAIL() << "wrote into a missing folder";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file.string());
    }
    EXPECT_TRUE(MakeProjectFolder(folder.Path()));
    // A second call also returns true: a folder that already exists counts as success.
    EXPECT_TRUE(MakeProjectFolder(folder.Path()));
    SaveProject(file, {}, {}, ProjectSave::AsDefault);
    EXPECT_TRUE(std::filesystem::exists(file));

    TempFolder blocked;
    WriteText(blocked / "Project", "a file where the folder should be");
    // A file in the folder's place makes MakeProjectFolder return false rather than throw.
    EXPECT_FALSE(MakeProjectFolder(blocked.Path()));
}

} // namespace
