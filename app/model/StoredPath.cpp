/*
 * Converts a stored folder name for use here: the "c:" forms of the no-folder value become the
 * home folder, and other paths get forward slashes.
 */
#include "app/model/StoredPath.h"

#include <algorithm>
#include <cstdlib>

std::string NormaliseStoredPath(std::string_view stored) {
    if (stored == "c:\\" || stored == "C:\\" || stored == "c:" || stored == "C:" || stored == "c:/" ||
        stored == "C:/") {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME falls back to the root folder.
        return home && *home ? home : "/";
    }
    std::string path(stored);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
