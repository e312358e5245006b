/*
 * Finds the per-user program folder from environment variables and the installed defaults beside
 * the executable, then fills the program folder with the default files it lacks. The no-argument
 * PrepareProgramFolder joins the two lookups. FindPluginLibrary searches the program folder and
 * two places relative to the executable.
 */
#include "app/model/ProgramFolder.h"

#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative value counts as absent, so the caller moves on to the next
// candidate.
fs::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

} // namespace

fs::path ProgramFolderPath() {
    if (const char* home = std::getenv("TONALIS_HOME"); home && *home) return fs::path(home);
    if (auto data = environmentPath("XDG_DATA_HOME"); !data.empty()) return data / "tonalis";
    if (auto home = environmentPath("HOME"); !home.empty()) return home / ".local/share/tonalis";
    return fs::current_path() / "tonalis";
}

fs::path InstalledDefaultsFolder() {
    std::error_code error;
    // /proc/self/exe names the running executable; two parent steps from <prefix>/bin/program
    // reach <prefix>.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = exe.parent_path().parent_path() / "share" / "tonalis";
        if (fs::is_directory(installed, error)) return installed;
    }
    return fs::path(TONALIS_STAGED_SHARE);
}

fs::path PrepareProgramFolder(const fs::path& folder, const fs::path& defaults) {
    std::error_code error;
    fs::create_directories(folder, error);
    // Tests the result rather than create_directories' error, so a folder that already exists
    // passes.
    if (!fs::is_directory(folder)) throw EProgramFolderError("Can't create directory");
    if (!fs::is_directory(defaults, error)) return folder;
    for (auto it = fs::recursive_directory_iterator(defaults, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), defaults, error);
        if (error) break;
        const fs::path target = folder / relative;
        if (it->is_directory(error)) {
            fs::create_directories(target, error);
            error.clear();
        } else if (!fs::exists(fs::symlink_status(target, error))) {
            error.clear();
            fs::copy_file(it->path(), target, fs::copy_options::skip_existing, error);
            error.clear();
        }
    }
    return folder;
}

fs::path PrepareProgramFolder() {
    return PrepareProgramFolder(ProgramFolderPath(), InstalledDefaultsFolder());
}

fs::path FindPluginLibrary(const std::string& fileName) {
    std::error_code error;
    std::vector<fs::path> places{ProgramFolderPath()};
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        places.push_back(exe.parent_path().parent_path() / "lib" / "tonalis" / "plugins");
        places.push_back(exe.parent_path().parent_path() / "plugins");
    }
    // The first place holding a regular file of that name wins.
    for (const auto& place : places)
        if (fs::is_regular_file(place / fileName, error)) return place / fileName;
    return {};
}
