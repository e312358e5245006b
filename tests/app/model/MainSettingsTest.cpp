/*
 * Checks the main window's stored settings. A first start must read the defaults. The close-time
 * write must store each value in a fixed order in the per-user store file and read it back. A
 * failed default-project write must leave the later values unwritten. Before each test the fixture
 * points the registry store at a fresh temporary folder and clears it afterwards, so every test
 * starts with no store file. A second temporary folder serves as the program folder that holds
 * Equalizer.dat and the Project subfolder. storedNames reads names from the raw store file text,
 * so the tests check order as well as values.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/model/MainSettings.h"
#include "app/model/StoredPath.h"
#include "settings/Registry.h"
#include "settings/RegistryStore.h"
#include "settings/SettingsError.h"
#include "support/TempFolder.h"

namespace {

class MainSettings : public ::testing::Test {
protected:
    // The store folder must be set before any Read or Write call so they use the temporary folder;
    // TearDown passes nullopt so later tests do not inherit it.
    void SetUp() override { RegistryStore::SetDefaultFolder(config.Path()); }
    void TearDown() override { RegistryStore::SetDefaultFolder(std::nullopt); }

    // The value names of the main key in the order the store file holds them.
    std::vector<std::string> storedNames() const {
        const std::string text = ReadText(config / "HKCU.reg");
        std::vector<std::string> names;
        // The multiline flag lets ^ match at every line start, so each line of the form "name"=...
        // yields its quoted name while section header lines are skipped.
        const std::regex line("^\"([^\"]*)\"=", std::regex::multiline);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
             ++it)
            names.push_back((*it)[1]);
        return names;
    }

    CloseTimeState someState() const {
        CloseTimeState s;
        s.devices = {3, 2, 1, 0, 48000, 2};
        s.checks = {false, true, true};
        s.openDialogFolder = "/music/main";
        s.mixOpenDialogFolder = "/music/mix";
        s.saveDialogFolder = "/music/out";
        s.playerTop = 11;
        s.playerLeft = 12;
        s.main = {13, 14, 900, 700};
        return s;
    }

    TempFolder config;
    TempFolder program;
};

TEST_F(MainSettings, FirstStartReadsTheDefaults) {
    EXPECT_EQ(ReadMainPlacement(), (WindowPlacement{0, 0, 1023, 758}));
    EXPECT_EQ(ReadSkin(), "skins\\mxskin56.skn");
    EXPECT_EQ(ReadPresetIndex(), 0);
    const DeviceSettings current{-1, 2, -1, 2, 44100, 1};
    EXPECT_EQ(ReadDeviceSettings(current), current);
    const CheckSettings checks = ReadCheckSettings({true, true});
    EXPECT_TRUE(checks.AutoEq);
    EXPECT_TRUE(checks.Comp);
    EXPECT_FALSE(checks.Accurate);
    const DialogFolders folders = ReadDialogFolders(program.Path());
    EXPECT_EQ(folders.open, NormaliseStoredPath("c:\\"));
    EXPECT_EQ(folders.save, NormaliseStoredPath("c:\\"));
    EXPECT_FALSE(std::filesystem::exists(config / "HKCU.reg")); // reading creates nothing
}

TEST_F(MainSettings, CloseWritesEveryValueInItsOrderAndReadsBack) {
    // Without the Project subfolder the default project write throws, as the last fixture test
    // shows.
    std::filesystem::create_directory(program / "Project");
    const CloseTimeState state = someState();
    WriteCloseTimeSettings(program.Path(), state);

    EXPECT_EQ(storedNames(),
              (std::vector<std::string>{"DeviceID out", "CBMode out", "DeviceID in", "CBMode in",
                                        "Samplerate", "crosst", "AutoEq", "Comp", "Accurate", "wtop", "wleft",
                                        "top", "left", "wide", "hei"}));
    EXPECT_EQ(ReadText(program / "Equalizer.dat"),
              "[OpenDlg]\r\nInitialDir=/music/mix\r\n\r\n[SaveDlg]\r\nInitialDir=/music/out\r\n");
    // someState sets no analyser values, so the default project is written with the analyser
    // defaults, whose cb_top is 7.
    EXPECT_NE(ReadText(program / "Project/Default.prj").find("cb_top=7"), std::string::npos);

    EXPECT_EQ(ReadMainPlacement(), state.main);
    EXPECT_EQ(ReadDeviceSettings({}), state.devices);
    // The stored values override the defaults passed in: AutoEq was saved false and wins over
    // true, Accurate was saved true and wins over the false given.
    EXPECT_FALSE(ReadCheckSettings({true, true}).AutoEq);
    EXPECT_TRUE(ReadCheckSettings({true, true, false}).Accurate);
    EXPECT_EQ(ReadReg(RegistryRoot::CurrentUser, MainKeyPath, "wtop", 0), 11);
    EXPECT_EQ(ReadDialogFolders(program.Path()).open, "/music/mix");
}

// Equalizer.dat and the device and check values are written before the project file, and the
// window positions wtop to hei after it, so the throw leaves only the first nine names.
TEST_F(MainSettings, FailedDefaultProjectWriteStopsBeforeTheWindowPositions) {
    const auto project = program / "Project/Default.prj";
    try {
        WriteCloseTimeSettings(program.Path(), someState());
        FAIL() << "no error for the missing project folder";
    } catch (const ESettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + project.string());
    }
    EXPECT_EQ(storedNames(),
              (std::vector<std::string>{"DeviceID out", "CBMode out", "DeviceID in", "CBMode in",
                                        "Samplerate", "crosst", "AutoEq", "Comp", "Accurate"}));
    EXPECT_TRUE(std::filesystem::exists(program / "Equalizer.dat"));
}

TEST(StoredPath, BackslashesAndTheOldDefaultFolderAreNormalised) {
    const char* home = std::getenv("HOME");
    // "c:\\" maps to HOME, or to "/" when HOME is unset or empty, and the drive letter's case does
    // not matter.
    EXPECT_EQ(NormaliseStoredPath("c:\\"), home && *home ? home : "/");
    EXPECT_EQ(NormaliseStoredPath("C:\\"), NormaliseStoredPath("c:\\"));
    EXPECT_EQ(NormaliseStoredPath("skins\\mxskin56.skn"), "skins/mxskin56.skn");
    EXPECT_EQ(NormaliseStoredPath("/home/me/Music"), "/home/me/Music");
}

} // namespace
