/*
 * Exercises the preset store, which keeps two files in one folder: a list file with one name per
 * CRLF line, and Equalizer.dat, an INI-style file with a section per preset and keys Fader1 to
 * Fader31. Saving appends the name to the list and overwrites the section. Loading finds the
 * section without regard to case, and deleting changes only the list. ramp builds distinct fader
 * sets, so a loaded set can be matched to the save it came from.
 */
#include <gtest/gtest.h>

#include "app/model/PresetStore.h"
#include "settings/AtomicFile.h"
#include "support/TempFolder.h"

namespace {

// (i + offset) % 25 - 12 keeps each position within -12..12; with offset 0, band 0 is -12, band 24
// is 12 and band 25 wraps back to -12.
FaderPositions ramp(int offset) {
    FaderPositions positions{};
    for (int i = 0; i < BandCount; ++i)
        positions[i] = (i + offset) % 25 - 12;
    return positions;
}

TEST(PresetStore, SaveAppendsTheNameEvenWhenPresentAndOverwritesTheData) {
    TempFolder folder;
    PresetStore store(folder.Path());
    store.Save("Rock", ramp(0));
    store.Save("Jazz", ramp(3));
    store.Save("Rock", ramp(7));
    EXPECT_EQ(store.ReadList(), (std::vector<std::string>{"Rock", "Jazz", "Rock"}));
    // Every name ends with CRLF, the last one included.
    EXPECT_EQ(*AtomicFile::Read(store.ListFile()), "Rock\r\nJazz\r\nRock\r\n");
    EXPECT_EQ(store.Load("Rock"), ramp(7));
    EXPECT_EQ(store.Load("Jazz"), ramp(3));
}

TEST(PresetStore, MissingSectionsAndKeysLoadAsZeroAndValuesAreClamped) {
    TempFolder folder;
    WriteText(folder / "Equalizer.dat", "[Odd]\r\nFader1=5\r\nFader2=40\r\nFader3=junk\r\n");
    PresetStore store(folder.Path());
    const FaderPositions odd = store.Load("odd"); // section names ignore case
    // Fader1 maps to index 0; Fader2=40 is clamped to 12, while the unreadable Fader3 and the
    // absent Fader31 load as 0.
    EXPECT_EQ(odd[0], 5);
    EXPECT_EQ(odd[1], 12);
    EXPECT_EQ(odd[2], 0);
    EXPECT_EQ(odd[30], 0);
    EXPECT_EQ(store.Load("Nowhere"), FaderPositions{});
    EXPECT_TRUE(store.ReadList().empty());
}

TEST(PresetStore, NamesDifferingInCaseShareOneSection) {
    TempFolder folder;
    PresetStore store(folder.Path());
    store.Save("Live", ramp(1));
    store.Save("LIVE", ramp(2));
    EXPECT_EQ(store.Load("live"), ramp(2));
    EXPECT_EQ(store.ReadList(), (std::vector<std::string>{"Live", "LIVE"}));
}

TEST(PresetStore, DeleteRemovesTheListEntryButKeepsTheData) {
    TempFolder folder;
    PresetStore store(folder.Path());
    store.Save("A", ramp(1));
    store.Save("B", ramp(2));
    store.DeleteAt(0);
    EXPECT_EQ(store.ReadList(), std::vector<std::string>{"B"});
    EXPECT_FALSE(store.Exists("A"));
    EXPECT_EQ(store.Load("A"), ramp(1));
    // After the deletion only index 0 exists, so 1 and -1 are both out of range.
    EXPECT_THROW(store.DeleteAt(1), EPresetError);
    EXPECT_THROW(store.DeleteAt(-1), EPresetError);
}

TEST(PresetStore, NamesTheFilesCannotHoldAreRefusedBeforeAnythingIsWritten) {
    TempFolder folder;
    PresetStore store(folder.Path());
    // Empty and blank names, line breaks, carriage returns and square brackets are refused, and no
    // file is created.
    for (const char* name : {"", "   ", "two\nlines", "a]b", "[x", "cr\r"}) {
        EXPECT_THROW(store.Save(name, ramp(0)), EPresetError) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(store.ListFile()));
    EXPECT_FALSE(std::filesystem::exists(store.DataFile()));
}

TEST(PresetStore, ShippedPresetsLoad) {
    // The shipped presets are read from the folder the build passes in as
    // TONALIS_STAGED_SHARE_FOR_TESTS.
    PresetStore store(TONALIS_STAGED_SHARE_FOR_TESTS);
    const auto names = store.ReadList();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Default");
    EXPECT_EQ(store.Load("Default"), FaderPositions{});
    for (const auto& name : names) {
        for (int position : store.Load(name)) {
            EXPECT_GE(position, -12);
            EXPECT_LE(position, 12);
        }
    }
}

} // namespace
