/*
 * Walks a folder tree depth-first. Each entry is statted with statx, its kind and mode are mapped
 * onto attribute bits, and names that match the masks and criteria are reported through
 * FileSearchEvents. A folder's own entries are reported in the order the directory yields them;
 * its real subfolders are searched after that, in sorted order. FileSearch runs the walk on one
 * worker thread and wraps every event in a dispatcher post keyed by itself, so Events, busy_ and
 * aborted_ are handled on the main thread. Start and the destructor abort, join and drop pending
 * posts first.
 */
#include "app/jobs/FileSearch.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "stream/MainThreadDispatcher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Letters compare case-insensitively and '?' takes any one character. After a mismatch, the latest
// '*' absorbs one more character and matching resumes: "*.mp3" against "a.b.mp3" retries twice,
// then matches at the second '.'.
bool globMatch(const char* pattern, const char* text) {
    // Iterative '*' matching with one backtrack point: linear enough for file names.
    const char* star = nullptr;
    // This is the text position the latest '*' restarts from.
    const char* resume = nullptr;
    while (*text) {
        if (*pattern == '?' || (*pattern && *pattern != '*' &&
                                std::tolower(static_cast<unsigned char>(*pattern)) ==
                                    std::tolower(static_cast<unsigned char>(*text)))) {
            ++pattern;
            ++text;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "song*" matches "song".
    while (*pattern == '*')
        ++pattern;
    return !*pattern;
}

// Joins seconds and nanoseconds into a system_clock time point.
Clock::time_point toTimePoint(const struct statx_timestamp& t) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

struct Entry {
    unsigned attributes = 0;
    uint64_t size = 0;
    Clock::time_point created, modified, accessed;
};

bool inspect(const fs::path& path, const std::string& name, Entry& entry) {
    // With AT_SYMLINK_NOFOLLOW this describes a link itself; the birth time is asked for but may
    // be absent from stx_mask.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    const mode_t mode = info.stx_mode;
    if (S_ISLNK(mode)) {
        // A link counts as what it points to, but a link to a folder is never entered.
        struct stat target {};
        // A link whose target cannot be statted is skipped.
        if (::stat(path.c_str(), &target) != 0) return false;
        // Only the mode and size come from the target; the times stay the link's own.
        info.stx_mode = target.st_mode;
        info.stx_size = target.st_size;
    }
    const mode_t kind = info.stx_mode & S_IFMT;
    if (kind == S_IFREG)
        entry.attributes |= FileAttrArchive;
    else if (kind == S_IFDIR)
        entry.attributes |= FileAttrDirectory;
    else
        entry.attributes |= FileAttrSystem;
    // Read-only depends only on the owner's write bit.
    if (!(info.stx_mode & S_IWUSR)) entry.attributes |= FileAttrReadOnly;
    if (!name.empty() && name[0] == '.') entry.attributes |= FileAttrHidden;
    // Size is 0 for anything but a regular file, so any MinSize excludes folders.
    entry.size = kind == S_IFREG ? info.stx_size : 0;
    entry.modified = toTimePoint(info.stx_mtime);
    entry.accessed = toTimePoint(info.stx_atime);
    // Without a birth time, the creation time falls back to the modified time.
    entry.created = (info.stx_mask & STATX_BTIME) ? toTimePoint(info.stx_btime) : entry.modified;
    return true;
}

bool attributesMatch(unsigned attributes, const FileSearchCriteria& criteria) {
    if (criteria.ExactAttributes) return attributes == criteria.Attributes;
    const unsigned special = FileAttrHidden | FileAttrSystem | FileAttrDirectory;
    // Only hidden, system and directory bits can exclude. With the default Archive selection, a
    // hidden file (Archive|Hidden) fails, while a read-only file (Archive|ReadOnly) passes.
    return (attributes & special & ~criteria.Attributes) == 0;
}

bool criteriaMatch(const Entry& entry, const FileSearchCriteria& criteria) {
    if (!attributesMatch(entry.attributes, criteria)) return false;
    // A limit of 0 is off; both limits are inclusive.
    if (criteria.MinSize && entry.size < criteria.MinSize) return false;
    if (criteria.MaxSize && entry.size > criteria.MaxSize) return false;
    const Clock::time_point when = criteria.TimeKind == FileTimeKind::Created    ? entry.created
                                   : criteria.TimeKind == FileTimeKind::Modified ? entry.modified
                                                                                 : entry.accessed;
    // Both time bounds are exclusive: a time equal to Before or After fails.
    if (criteria.Before && !(when < *criteria.Before)) return false;
    if (criteria.After && !(when > *criteria.After)) return false;
    return true;
}

void searchFolder(const fs::path& folder, const FileSearchCriteria& criteria, const FileSearchEvents& events,
                  const std::atomic<bool>& abort) {
    if (abort) return;
    if (events.OnFolderChange) events.OnFolderChange(folder);
    std::error_code error;
    // Unreadable folders end here silently, without reporting any entries.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    std::vector<fs::path> subfolders;
    // An error while stepping ends this folder, keeping what was already reported.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (abort) return;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        Entry entry;
        if (!inspect(path, name, entry)) continue;
        // is_directory follows links, so is_symlink is needed to avoid entering linked folders.
        // The errors these calls raise are cleared so they do not end the loop.
        const bool realFolder = it->is_directory(error) && !it->is_symlink(error);
        error.clear();
        // Subfolders are queued whether or not their names match the masks.
        if (realFolder && criteria.Subfolders) subfolders.push_back(path);
        if (MatchesFileMask(name, criteria.Masks) && criteriaMatch(entry, criteria) && events.OnFileMatch) {
            FoundFile found{folder, name, entry.attributes, entry.size, entry.modified};
            events.OnFileMatch(found);
        }
    }
    // Sorting makes the walk order independent of how the directory lists its entries.
    std::sort(subfolders.begin(), subfolders.end());
    for (const auto& sub : subfolders)
        searchFolder(sub, criteria, events, abort);
}

} // namespace

bool MatchesFileMask(const std::string& name, const std::string& masks) {
    size_t start = 0;
    // The <= lets the piece after the last ';' be checked, so " *.mp3 ; *.WAV" matches "Song.wav".
    // Blank pieces, and empty masks, match nothing.
    while (start <= masks.size()) {
        size_t end = masks.find(';', start);
        if (end == std::string::npos) end = masks.size();
        std::string mask = masks.substr(start, end - start);
        const size_t first = mask.find_first_not_of(" \t");
        const size_t last = mask.find_last_not_of(" \t");
        if (first != std::string::npos) {
            mask = mask.substr(first, last - first + 1);
            if (globMatch(mask.c_str(), name.c_str())) return true;
        }
        start = end + 1;
    }
    return false;
}

void RunFileSearch(const FileSearchCriteria& criteria, const FileSearchEvents& events,
                   const std::atomic<bool>& abort) {
    // Begin and finish are reported even when abort is already set.
    if (events.OnSearchBegin) events.OnSearchBegin();
    searchFolder(criteria.Location, criteria, events, abort);
    if (events.OnSearchFinish) events.OnSearchFinish(abort.load());
}

FileSearch::~FileSearch() {
    abort_ = true;
    join();
    // Pending posts are dropped after the join, so no queued event reaches this object once it is
    // gone.
    MainThreadDispatcher::Instance().RemovePosts(this);
}

void FileSearch::join() {
    if (thread_.joinable()) thread_.join();
}

void FileSearch::Start(const FileSearchCriteria& criteria) {
    // A running search is stopped and its undelivered events dropped before the flags are reset
    // for the new one.
    abort_ = true;
    join();
    MainThreadDispatcher::Instance().RemovePosts(this);
    abort_ = false;
    aborted_ = false;
    busy_ = true;
    // The criteria are copied into the thread, so the caller's copy may go away.
    thread_ = std::thread([this, criteria] {
        pthread_setname_np(pthread_self(), "file search");
        auto& dispatcher = MainThreadDispatcher::Instance();
        FileSearchEvents posting;
        posting.OnSearchBegin = [this, &dispatcher] {
            dispatcher.Post(this, [this] {
                if (Events.OnSearchBegin) Events.OnSearchBegin();
            });
        };
        posting.OnFolderChange = [this, &dispatcher](const fs::path& folder) {
            // The folder and the found file are copied into each post, because the worker's values
            // go out of scope.
            dispatcher.Post(this, [this, folder] {
                if (Events.OnFolderChange) Events.OnFolderChange(folder);
            });
        };
        posting.OnFileMatch = [this, &dispatcher](const FoundFile& found) {
            dispatcher.Post(this, [this, found] {
                if (Events.OnFileMatch) Events.OnFileMatch(found);
            });
        };
        posting.OnSearchFinish = [this, &dispatcher](bool aborted) {
            dispatcher.Post(this, [this, aborted] {
                // Busy stays true until the finish event itself is delivered on the main thread.
                aborted_ = aborted;
                busy_ = false;
                if (Events.OnSearchFinish) Events.OnSearchFinish(aborted);
            });
        };
        RunFileSearch(criteria, posting, abort_);
    });
}
