#pragma once
// Finds files by name masks, folder, size, time and attributes: the batch window's search and
// `tonalis-cli batch`. RunFileSearch works on the calling thread; FileSearch runs it on a thread
// of its own and delivers every event on the main thread, in order.
//
// Attributes on Linux: archive = a regular file, read-only = the owner may not write it,
// hidden = the name starts with '.', system = neither a regular file nor a folder (devices,
// pipes, sockets), directory = a folder. Without an exact match a file is found when each of its
// hidden, system and directory attributes is selected (read-only and archive never exclude);
// with an exact match its attributes must be exactly the selected ones.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum FileAttribute : unsigned {
    FileAttrArchive = 1,
    FileAttrReadOnly = 2,
    FileAttrHidden = 4,
    FileAttrSystem = 8,
    FileAttrDirectory = 16,
};

enum class FileTimeKind { Created, Modified, Accessed };

struct FileSearchCriteria {
    std::string Masks = "*.mp3;*.wav"; // separated by ';', '*' and '?' wildcards, any letter case
    std::filesystem::path Location;
    bool Subfolders = false;
    unsigned Attributes = FileAttrArchive;
    bool ExactAttributes = false;
    uint64_t MinSize = 0; // bytes; 0 is no limit
    uint64_t MaxSize = 0;
    FileTimeKind TimeKind = FileTimeKind::Created;
    std::optional<std::chrono::system_clock::time_point> Before;
    std::optional<std::chrono::system_clock::time_point> After;
};

struct FoundFile {
    std::filesystem::path Folder;
    std::string Name;
    unsigned Attributes = 0;
    uint64_t Size = 0;
    std::chrono::system_clock::time_point LastWrite;

    std::filesystem::path Path() const { return Folder / Name; }
};

struct FileSearchEvents {
    std::function<void()> OnSearchBegin;
    std::function<void(const std::filesystem::path&)> OnFolderChange;
    std::function<void(const FoundFile&)> OnFileMatch;
    std::function<void(bool aborted)> OnSearchFinish;
};

// Whether a name matches one of the masks.
bool MatchesFileMask(const std::string& name, const std::string& masks);

// Searches on the calling thread; `abort` is polled between entries. Folders that cannot be read
// are skipped; symbolic links to folders are not followed.
void RunFileSearch(const FileSearchCriteria& criteria, const FileSearchEvents& events,
                   const std::atomic<bool>& abort);

class FileSearch {
public:
    FileSearch() = default;
    ~FileSearch(); // aborts and joins
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    FileSearchEvents Events;

    // Starts a search on its own thread (a running one is aborted first). Main thread only.
    void Start(const FileSearchCriteria& criteria);
    void Abort() { abort_ = true; }
    bool Busy() const { return busy_; }
    bool Aborted() const { return aborted_; }

private:
    void join();

    std::thread thread_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> aborted_{false};
};
