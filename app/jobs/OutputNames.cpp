/*
 * Derives output, work and destination paths from a source path by editing only its file-name
 * part. It also tells whether two names reach the same file.
 */
#include "app/jobs/OutputNames.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The file-name part without its last extension ("a.b.mp3" -> "a.b"; ".hidden" stays whole).
std::string baseName(const fs::path& file) {
    const std::string name = file.filename().string();
    const size_t dot = name.rfind('.');
    // A leading dot is part of the name, not an extension.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

fs::path RefreshOutputName(const fs::path& source, bool mp3) {
    return source.parent_path() / (baseName(source) + (mp3 ? "_EQ.Mp3" : "_EQ.Wav"));
}

fs::path EncodeOutputName(const fs::path& source) {
    return source.parent_path() / (baseName(source) + ".Mp3");
}

fs::path NormalizeOutputName(const fs::path& source) {
    // The source's extension is kept, unlike in the names built from baseName.
    return source.parent_path() / ("norm_" + source.filename().string());
}

fs::path BatchDestinationName(const fs::path& folder, const fs::path& workFile) {
    std::string name = workFile.filename().string();
    const std::string suffix = "_EQ.Mp3";
    // The suffix check is case-sensitive: "song_eq.mp3" becomes "song_eq_EQ.Mp3".
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        name = baseName(workFile) + suffix;
    return folder / name;
}

fs::path WorkFileName(const fs::path& file) {
    return file.parent_path() / ("." + file.filename().string() + ".part");
}

bool HasEqualizedMarker(const fs::path& file) {
    std::string name = file.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The marker may appear anywhere in the name, so "live_equinox.mp3" counts as marked.
    return name.find("_eq") != std::string::npos;
}

bool IsSameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // When both exist, equivalent compares the files themselves, so links and different spellings
    // of one file match. Otherwise the names are compared after resolving them against the current
    // directory and the parts that exist.
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    return fs::weakly_canonical(fs::absolute(a), error) == fs::weakly_canonical(fs::absolute(b), error);
}
