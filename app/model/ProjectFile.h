#pragma once
// Project files ("*.prj" in the program folder's "Project" folder; "Default.prj" is the default
// project): the analyser's display settings and the band setup. Each operation reads or writes
// its own set of keys in its own order, so a file written by one can be compared key by key.

#include <filesystem>

struct AnalyserSettings {
    bool ckbDFS = true; // "Display Frequency Scale"
    bool ckbDAS = true; // "Display Amplitude Scale"
    bool ckbSPI = true; // "Show Peak Info"
    int SliderDM = 3;   // display mode switch
    int Ol_Levl = 2;    // "OL Led Clipping"
    int SpinLS = -60;   // "Level Scaler (db)"
    int SpinD = 7;      // "Decay (speed)"
    int Level = 81;     // "Level && RMS OL Point"
    int SpinSS = 1;     // "Vertical Spacing"
    int SpinNP = 1;     // "Number of Peaks"
    int cb_low = 3;     // bar colours, as colour values
    int cb_mid = 5;
    int cb_top = 7;
    bool operator==(const AnalyserSettings&) const = default;
};

struct BandSetup {
    bool Auto = true; // automatic correction
    int Q = 6;
    int fAn = 20;
    int fEnd = 20000;
    bool operator==(const BandSetup&) const = default;
};

std::filesystem::path ProjectFolder(const std::filesystem::path& programFolder);
std::filesystem::path DefaultProjectFile(const std::filesystem::path& programFolder);

// The project-folder step before a save: the folder exists afterwards, or false when it could not
// be made (the caller says "Can't create directory" and goes on; the write then fails).
bool MakeProjectFolder(const std::filesystem::path& programFolder);

// At show: every analyser key (colours included), then Q, fAn and fEnd. `setup.Auto` stays: the
// check box's state comes from the registry at show.
void ReadProjectAtShow(const std::filesystem::path& file, AnalyserSettings& analyser, BandSetup& setup);
// "&Load Project File": the analyser keys without the colours, then the whole setup.
void LoadProject(const std::filesystem::path& file, AnalyserSettings& analyser, BandSetup& setup);

// Writes raise ESettingsError "Unable to write to %s"; nothing is written then.
// At close: every analyser key, colours last; no setup.
void WriteProjectAtClose(const std::filesystem::path& file, const AnalyserSettings& analyser);
enum class ProjectSave { AsDefault, ProjectFile };
// "Save as default" and "&Save Project File": ten analyser keys (no colours, each in its own
// order), then Auto, Q, fAn, fEnd.
void SaveProject(const std::filesystem::path& file, const AnalyserSettings& analyser, const BandSetup& setup,
                 ProjectSave kind);
