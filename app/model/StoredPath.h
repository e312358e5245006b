#pragma once
// Folder and file names as the settings store them. Values written by older versions use
// backslashes and "c:\" for "no folder chosen yet"; both are read through here.

#include <string>
#include <string_view>

// The stored default folder, written where no folder was chosen yet.
inline constexpr std::string_view StoredDefaultFolder = "c:\\";

// Backslashes become '/'; "c:\" (any letter case, with or without the backslash) becomes the
// user's home folder.
std::string NormaliseStoredPath(std::string_view stored);
