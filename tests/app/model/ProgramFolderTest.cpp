/*
 * Checks how the per-user program folder is found and filled. PrepareProgramFolder copies each
 * default file the home folder lacks, the Project subfolder included, and leaves files already
 * there untouched. TONALIS_HOME overrides the folder's location, and the installed defaults must
 * hold all three files.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/model/ProgramFolder.h"
#include "settings/AtomicFile.h"
#include "support/TempFolder.h"

namespace {

TEST(ProgramFolder, LacksAreFilledFromTheDefaultsAndNothingIsOverwritten) {
    TempFolder defaults, home;
    std::filesystem::create_directories(defaults / "Project");
    WriteText(defaults / "Equalizer.dat", "[Default]\r\n");
    WriteText(defaults / "Equalizer.cob", "Default\r\n");
    WriteText(defaults / "Project" / "Default.prj", "[Setup]\r\n");
    WriteText(home / "Equalizer.cob", "Mine\r\n");

    PrepareProgramFolder(home.Path(), defaults.Path());
    EXPECT_EQ(*AtomicFile::Read(home / "Equalizer.cob"), "Mine\r\n");
    EXPECT_EQ(*AtomicFile::Read(home / "Equalizer.dat"), "[Default]\r\n");
    EXPECT_EQ(*AtomicFile::Read(home.Path() / "Project" / "Default.prj"), "[Setup]\r\n");
}

TEST(ProgramFolder, HomeVariableWinsAndAnUncreatableFolderRaises) {
    TempFolder home;
    ::setenv("TONALIS_HOME", home.Path().c_str(), 1);
    EXPECT_EQ(ProgramFolderPath(), home.Path());
    ::unsetenv("TONALIS_HOME");

    WriteText(home / "file", "x");
    // A path below a regular file cannot be made into a folder, so preparation throws instead of
    // going on.
    EXPECT_THROW(PrepareProgramFolder(home / "file" / "sub", home.Path()), EProgramFolderError);
}

TEST(ProgramFolder, InstalledDefaultsHoldThePresetsAndTheDefaultProject) {
    const auto defaults = InstalledDefaultsFolder();
    EXPECT_TRUE(std::filesystem::exists(defaults / "Equalizer.dat"));
    EXPECT_TRUE(std::filesystem::exists(defaults / "Equalizer.cob"));
    EXPECT_TRUE(std::filesystem::exists(defaults / "Project" / "Default.prj"));
}

} // namespace
