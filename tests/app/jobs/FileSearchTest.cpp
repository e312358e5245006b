/*
 * Checks file searching: mask matching on its own, then RunFileSearch run synchronously over a
 * small temporary tree, and finally the threaded FileSearch, which hands its events to the main
 * thread. The find helper runs a search to the end and collects every match as a path relative to
 * the search location, so results compare as sets of names such as sub/c.mp3. The event tests set
 * the FileSearchEvents callbacks directly to see folders, matches, the finish flag and an abort.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <set>

#include "app/jobs/FileSearch.h"
#include "stream/MainThreadDispatcher.h"
#include "support/TempFolder.h"

namespace {

// The abort flag is never set, so the search runs to the end; a set ignores the order of matches.
std::set<std::string> find(const FileSearchCriteria& criteria) {
    std::set<std::string> names;
    FileSearchEvents events;
    events.OnFileMatch = [&](const FoundFile& file) {
        names.insert(std::filesystem::relative(file.Path(), criteria.Location).string());
    };
    std::atomic<bool> abort{false};
    RunFileSearch(criteria, events, abort);
    return names;
}

TEST(FileSearch, MasksIgnoreCaseAndSeparateAtSemicolons) {
    // Matching ignores case, allows a space after a semicolon and must cover the whole name; ?
    // stands for exactly one character, and an empty mask list matches nothing.
    struct Case {
        const char* name;
        const char* masks;
        bool match;
    } cases[] = {
        {"Song.MP3", "*.mp3;*.wav", true},
        {"a.wav", "*.mp3; *.wav", true},
        {"a.wave", "*.mp3;*.wav", false},
        {"a.mp3.txt", "*.mp3", false},
        {"track1.wav", "track?.wav", true},
        {"track10.wav", "track?.wav", false},
        {"anything", "*", true},
        {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFileMask(c.name, c.masks), c.match) << c.name << " " << c.masks;
}

class SearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The sizes 3000, 100 and 5000 serve the size limits; locked.mp3 is made read-only with
        // mode 0444, and sub/loop links back to the top folder.
        std::filesystem::create_directories(root / "sub" / "deeper");
        WriteText(root / "a.mp3", std::string(3000, 'x'));
        WriteText(root / "b.WAV", std::string(100, 'x'));
        WriteText(root / "notes.txt", "x");
        WriteText(root / ".hidden.mp3", "x");
        WriteText(root.Path() / "sub" / "c.mp3", std::string(5000, 'x'));
        WriteText(root.Path() / "sub" / "deeper" / "d.wav", "x");
        WriteText(root / "locked.mp3", "x");
        ::chmod((root / "locked.mp3").c_str(), 0444);
        std::filesystem::create_directory_symlink(root.Path(), root.Path() / "sub" / "loop");
    }
    TempFolder root;
    // Only the location is set; the first test shows the defaults: the top folder only, .mp3 and
    // .wav in any case, and no hidden file.
    FileSearchCriteria criteria() const {
        FileSearchCriteria c;
        c.Location = root.Path();
        return c;
    }
};

TEST_F(SearchTree, FindsByMaskInOneFolderOrTheWholeTree) {
    auto c = criteria();
    EXPECT_EQ(find(c), (std::set<std::string>{"a.mp3", "b.WAV", "locked.mp3"}));
    c.Subfolders = true;
    EXPECT_EQ(find(c),
              (std::set<std::string>{"a.mp3", "b.WAV", "locked.mp3", "sub/c.mp3", "sub/deeper/d.wav"}));
}

TEST_F(SearchTree, AttributesSizesAndTimesLimitTheResult) {
    auto c = criteria();
    // Adding the hidden attribute brings in .hidden.mp3; with ExactAttributes, only the file with
    // exactly archive and read-only, locked.mp3, is kept.
    c.Attributes = FileAttrArchive | FileAttrHidden;
    EXPECT_EQ(find(c), (std::set<std::string>{"a.mp3", "b.WAV", "locked.mp3", ".hidden.mp3"}));
    c.Attributes = FileAttrArchive | FileAttrReadOnly;
    c.ExactAttributes = true;
    EXPECT_EQ(find(c), std::set<std::string>{"locked.mp3"});

    c = criteria();
    // Only a.mp3, at 3000 bytes, reaches 1024; below 1024 are b.WAV at 100 bytes and locked.mp3 at
    // 1.
    c.MinSize = 1024;
    EXPECT_EQ(find(c), std::set<std::string>{"a.mp3"});
    c.MinSize = 0;
    c.MaxSize = 1024;
    EXPECT_EQ(find(c), (std::set<std::string>{"b.WAV", "locked.mp3"}));

    c = criteria();
    c.TimeKind = FileTimeKind::Modified;
    // Every file was written moments ago, so none was modified before an hour ago, and all three
    // default matches were modified after it.
    c.Before = std::chrono::system_clock::now() - std::chrono::hours(1);
    EXPECT_TRUE(find(c).empty());
    c.Before.reset();
    c.After = std::chrono::system_clock::now() - std::chrono::hours(1);
    EXPECT_EQ(find(c).size(), 3u);
}

TEST_F(SearchTree, FoldersAreReportedAndAnAbortEndsTheSearch) {
    auto c = criteria();
    c.Subfolders = true;
    std::vector<std::filesystem::path> folders;
    FileSearchEvents events;
    events.OnFolderChange = [&](const std::filesystem::path& folder) { folders.push_back(folder); };
    std::atomic<bool> abort{false};
    // Starts true, so the check below proves that OnSearchFinish ran with false.
    bool finishedAborted = true;
    events.OnSearchFinish = [&](bool aborted) { finishedAborted = aborted; };
    RunFileSearch(c, events, abort);
    EXPECT_EQ(folders.size(), 3u); // the symbolic link back to the top is not entered
    EXPECT_FALSE(finishedAborted);

    int matches = 0;
    events.OnFileMatch = [&](const FoundFile&) {
        // The flag set at the first match stops the search before a second is reported, and the
        // finish reports the abort.
        if (++matches == 1) abort = true;
    };
    RunFileSearch(c, events, abort);
    EXPECT_EQ(matches, 1);
    EXPECT_TRUE(finishedAborted);
}

TEST_F(SearchTree, ThreadedSearchDeliversEventsOnTheMainThread) {
    FileSearch search;
    std::vector<std::string> names;
    bool finished = false;
    bool allOnMain = true;
    search.Events.OnFileMatch = [&](const FoundFile& file) {
        allOnMain = allOnMain && MainThreadDispatcher::Instance().IsMainThread();
        names.push_back(file.Name);
    };
    search.Events.OnSearchFinish = [&](bool) { finished = true; };
    search.Start(criteria());
    // Each check processes pending main-thread work, which is where the events run, until the
    // finish has arrived or ten seconds pass.
    EXPECT_TRUE(MainThreadDispatcher::Instance().WaitServing(
        [&] {
            MainThreadDispatcher::Instance().ProcessPending();
            return finished;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_FALSE(search.Busy());
}

} // namespace
