#pragma once
// The program folder: where presets, projects, skins, help pages and the plug-ins' INI files live.
// It is per user: $TONALIS_HOME when set, else $XDG_DATA_HOME/tonalis, else
// ~/.local/share/tonalis. At each start the files it lacks are copied from the installed defaults
// (<prefix>/share/tonalis beside the program, or the source tree's share/tonalis when the program
// runs from its build tree); files the user already has are never touched.

#include <filesystem>
#include <stdexcept>
#include <string>

class EProgramFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder's path; nothing is created.
std::filesystem::path ProgramFolderPath();

// The installed defaults: <exe>/../share/tonalis when it exists, else the staged source copy.
std::filesystem::path InstalledDefaultsFolder();

// Makes the folder and copies every default file it lacks (subfolders included). Raises
// "Can't create directory" when the folder cannot be made; files that cannot be copied are left
// out, the program runs on without them.
std::filesystem::path PrepareProgramFolder();
std::filesystem::path PrepareProgramFolder(const std::filesystem::path& folder,
                                           const std::filesystem::path& defaults);

// A plug-in library by file name: the program folder first, then <prefix>/lib/tonalis/plugins,
// then the build tree's plugins/ beside the program's folder. Empty when none exists.
std::filesystem::path FindPluginLibrary(const std::string& fileName);
