/*
 * Reads and writes the analyser's [AnaSetup] section and the [Setup] section of project files.
 * Each analyser key is a table entry pointing at either a bool or an int member of
 * AnalyserSettings, so one pair of template loops serves every operation. Each operation has its
 * own key list, which fixes the keys it touches and their order. Missing values read as the
 * defaults of freshly constructed settings; writes go through ProfileFile::Update.
 */
#include "app/model/ProjectFile.h"

#include <string>
#include <system_error>

#include "settings/ProfileFile.h"

namespace {
constexpr const char* Ana = "AnaSetup";
constexpr const char* Setup = "Setup";

// One key of the analyser section and where it lives in the settings.
struct AnalyserKey {
    // In every entry below exactly one of flag and number is set; the loops take the bool path
    // when flag is set, else the int path.
    const char* name;
    bool AnalyserSettings::*flag;
    int AnalyserSettings::*number;
};
constexpr AnalyserKey keyDFS{"ckbDFS", &AnalyserSettings::ckbDFS, nullptr};
constexpr AnalyserKey keyDAS{"ckbDAS", &AnalyserSettings::ckbDAS, nullptr};
constexpr AnalyserKey keySPI{"ckbSPI", &AnalyserSettings::ckbSPI, nullptr};
constexpr AnalyserKey keyDM{"SliderDM", nullptr, &AnalyserSettings::SliderDM};
constexpr AnalyserKey keyOL{"Ol_Levl", nullptr, &AnalyserSettings::Ol_Levl};
constexpr AnalyserKey keyLS{"SpinLS", nullptr, &AnalyserSettings::SpinLS};
constexpr AnalyserKey keyD{"SpinD", nullptr, &AnalyserSettings::SpinD};
constexpr AnalyserKey keyLevel{"Level", nullptr, &AnalyserSettings::Level};
constexpr AnalyserKey keySS{"SpinSS", nullptr, &AnalyserSettings::SpinSS};
constexpr AnalyserKey keyNP{"SpinNP", nullptr, &AnalyserSettings::SpinNP};
constexpr AnalyserKey keyLow{"cb_low", nullptr, &AnalyserSettings::cb_low};
constexpr AnalyserKey keyMid{"cb_mid", nullptr, &AnalyserSettings::cb_mid};
constexpr AnalyserKey keyTop{"cb_top", nullptr, &AnalyserSettings::cb_top};

// The orders of the operations.
// Read at show and written at close.
constexpr AnalyserKey everyKey[] = {keyDFS,   keyDAS, keySPI, keyDM,  keyOL,  keyLS, keyD,
                                    keyLevel, keySS,  keyNP,  keyLow, keyMid, keyTop};
constexpr AnalyserKey saveAsDefault[] = {keyDFS,   keyDAS, keySPI, keyDM, keyOL,
                                         keyLevel, keyLS,  keyD,   keySS, keyNP};
constexpr AnalyserKey saveProjectFile[] = {keyDFS, keyDAS, keySPI, keyLevel, keyDM,
                                           keyOL,  keyLS,  keyD,   keySS,    keyNP};
constexpr AnalyserKey loadProject[] = {keyDFS,   keyDAS, keySPI, keyDM, keyOL,
                                       keyLevel, keyLS,  keyD,   keySS, keyNP};

template <size_t N>
void readKeys(const ProfileFile& file, const AnalyserKey (&keys)[N], AnalyserSettings& into) {
    // Missing keys take the values of a default-constructed AnalyserSettings, not what `into` held
    // before.
    static const AnalyserSettings defaults;
    for (const AnalyserKey& key : keys) {
        if (key.flag)
            into.*key.flag = file.ReadBool(Ana, key.name, defaults.*key.flag);
        else
            into.*key.number = file.ReadInteger(Ana, key.name, defaults.*key.number);
    }
}

template <size_t N>
void writeKeys(ProfileDocument& doc, const AnalyserKey (&keys)[N], const AnalyserSettings& from) {
    for (const AnalyserKey& key : keys) {
        if (key.flag)
            doc.SetValue(Ana, key.name, from.*key.flag ? "1" : "0");
        else
            doc.SetValue(Ana, key.name, std::to_string(from.*key.number));
    }
}
} // namespace

std::filesystem::path ProjectFolder(const std::filesystem::path& programFolder) {
    return programFolder / "Project";
}

std::filesystem::path DefaultProjectFile(const std::filesystem::path& programFolder) {
    return ProjectFolder(programFolder) / "Default.prj";
}

bool MakeProjectFolder(const std::filesystem::path& programFolder) {
    std::error_code error;
    const auto folder = ProjectFolder(programFolder);
    if (std::filesystem::is_directory(folder, error)) return true;
    // Makes only the last folder level, so it returns false when the program folder itself is
    // missing; an existing folder returns true.
    return std::filesystem::create_directory(folder, error) && !error;
}

void ReadProjectAtShow(const std::filesystem::path& path, AnalyserSettings& analyser, BandSetup& setup) {
    const ProfileFile file(path);
    // Reads all thirteen analyser keys and Q, fAn and fEnd, but not Auto; LoadProject reads Auto
    // but not the three cb_ keys.
    readKeys(file, everyKey, analyser);
    // Setup values missing from the file take BandSetup's defaults, not the values setup held
    // before.
    const BandSetup defaults;
    setup.Q = file.ReadInteger(Setup, "Q", defaults.Q);
    setup.fAn = file.ReadInteger(Setup, "fAn", defaults.fAn);
    setup.fEnd = file.ReadInteger(Setup, "fEnd", defaults.fEnd);
}

void LoadProject(const std::filesystem::path& path, AnalyserSettings& analyser, BandSetup& setup) {
    const ProfileFile file(path);
    readKeys(file, loadProject, analyser);
    const BandSetup defaults;
    setup.Auto = file.ReadBool(Setup, "Auto", defaults.Auto);
    setup.Q = file.ReadInteger(Setup, "Q", defaults.Q);
    setup.fAn = file.ReadInteger(Setup, "fAn", defaults.fAn);
    setup.fEnd = file.ReadInteger(Setup, "fEnd", defaults.fEnd);
}

void WriteProjectAtClose(const std::filesystem::path& path, const AnalyserSettings& analyser) {
    ProfileFile file(path);
    // Only the analyser section is written at close; [Setup] stays as it is in the file.
    file.Update([&](ProfileDocument& doc) { writeKeys(doc, everyKey, analyser); });
}

void SaveProject(const std::filesystem::path& path, const AnalyserSettings& analyser, const BandSetup& setup,
                 ProjectSave kind) {
    ProfileFile file(path);
    file.Update([&](ProfileDocument& doc) {
        // The two kinds write the same ten analyser keys, with Level in a different place in the
        // order.
        if (kind == ProjectSave::AsDefault)
            writeKeys(doc, saveAsDefault, analyser);
        else
            writeKeys(doc, saveProjectFile, analyser);
        // Both kinds always write the four [Setup] keys, in the order Auto, Q, fAn, fEnd.
        doc.SetValue(Setup, "Auto", setup.Auto ? "1" : "0");
        doc.SetValue(Setup, "Q", std::to_string(setup.Q));
        doc.SetValue(Setup, "fAn", std::to_string(setup.fAn));
        doc.SetValue(Setup, "fEnd", std::to_string(setup.fEnd));
    });
}
