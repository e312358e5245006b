/*
 * Tests AtomicFile, whose writes go to a temporary beside the target whose name starts with
 * ".<name>.tmp-". Only a committed write replaces the target, and an object dropped without
 * committing removes its temporary. A process killed mid-write leaves the old contents readable
 * and its temporary in place. Replacing through a symbolic link keeps the link and updates the
 * real file with its mode bits unchanged. Read tells a missing path (nullopt) from an unreadable
 * one (throws), and a missing parent folder makes writes throw without creating it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <system_error>

#include "settings/AtomicFile.h"
#include "support/TempFolder.h"

namespace {

// Sorting makes comparisons independent of directory order; dot-prefixed temporaries are listed
// too.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesContentsAndLeavesNoTemporary) {
    TempFolder dir;
    WriteText(dir / "a.dat", "old");
    AtomicFile::Replace(dir / "a.dat", "new contents");
    EXPECT_EQ(ReadText(dir / "a.dat"), "new contents");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"a.dat"});
}

TEST(AtomicFile, UncommittedWriteLeavesTargetAndRemovesTemporary) {
    TempFolder dir;
    WriteText(dir / "a.dat", "old");
    {
        // The object leaves scope without committing, so its destructor must discard the
        // temporary.
        AtomicFile file(dir / "a.dat");
        file.Write("new");
        EXPECT_TRUE(std::filesystem::exists(file.TemporaryPath()));
        EXPECT_TRUE(file.TemporaryPath().filename().string().starts_with(".a.dat.tmp-"));
    }
    EXPECT_EQ(ReadText(dir / "a.dat"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"a.dat"});
}

TEST(AtomicFile, KillBeforeRenameKeepsOldFileReadable) {
    TempFolder dir;
    WriteText(dir / "a.dat", "old");
    // SIGKILL ends the child before any destructor runs, so nothing cleans up the temporary.
    const int status = RunInChild([&] {
        AtomicFile file(dir / "a.dat");
        file.Write("half-done");
        ::raise(SIGKILL);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(AtomicFile::Read(dir / "a.dat"), "old");
    const auto entries = FolderEntries(dir.Path());
    ASSERT_EQ(entries.size(), 2u); // the stray temporary stays beside it
    // The temporary sorts first because '.' precedes 'a'.
    EXPECT_TRUE(entries[0].starts_with(".a.dat.tmp-"));
}

TEST(AtomicFile, KeepsPermissionsAndFollowsSymbolicLinks) {
    TempFolder dir;
    WriteText(dir / "real.ini", "old");
    ::chmod((dir / "real.ini").c_str(), 0640);
    std::filesystem::create_symlink("real.ini", dir / "link.ini");

    AtomicFile::Replace(dir / "link.ini", "new");

    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadText(dir / "real.ini"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFile, ReadTellsMissingFromUnreadable) {
    TempFolder dir;
    EXPECT_EQ(AtomicFile::Read(dir / "missing"), std::nullopt);
    // A path under a missing folder also counts as missing rather than unreadable.
    EXPECT_EQ(AtomicFile::Read(dir / "missing" / "below"), std::nullopt);
    WriteText(dir / "empty", "");
    EXPECT_EQ(AtomicFile::Read(dir / "empty"), "");
    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(AtomicFile::Read(dir / "folder"), std::system_error);
}

TEST(AtomicFile, WriteIntoMissingFolderFails) {
    TempFolder dir;
    EXPECT_THROW(AtomicFile::Replace(dir / "Project" / "Default.prj", "x"), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "Project"));
}

} // namespace
