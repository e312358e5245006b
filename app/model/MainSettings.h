#pragma once
// The main program's per-user values under HKEY_CURRENT_USER\Kelmora\Sonavel 2016 and the dialog
// folders of "Equalizer.dat": who reads them when, with which default, and the order in which the
// main window writes them at close. Reads never fail (a missing value or one of another type gives
// the default); registry writes lose their errors; profile-file writes raise ESettingsError.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/model/ProjectFile.h"

inline constexpr std::string_view MainKeyPath = "Kelmora\\Sonavel 2016";
constexpr int DesignWidth = 1023;
constexpr int DesignHeight = 758;
inline constexpr std::string_view DefaultSkin = "skins\\mxskin56.skn";

struct WindowPlacement {
    int top = 0;
    int left = 0;
    int width = DesignWidth;
    int height = DesignHeight;
    bool operator==(const WindowPlacement&) const = default;
};

// "top", "left", "wide", "hei".
WindowPlacement ReadMainPlacement();
// "skin", as stored (relative to the program folder, backslashes possible).
std::string ReadSkin();
void WriteSkin(std::string_view skin);
// "Presets": the preset manager's selected index.
int ReadPresetIndex();
void WritePresetIndex(int index);

// What the main window applies to its devices at show; each default is the current value.
struct DeviceSettings {
    int DeviceIdOut = -1;
    int CBModeOut = 2; // 0 cmWindow, 1 cmCallback, 2 cmThread
    int DeviceIdIn = -1;
    int CBModeIn = 2;
    int Samplerate = 44100;
    int crosst = 0; // the mix list's cross-over choice
    bool operator==(const DeviceSettings&) const = default;
};
DeviceSettings ReadDeviceSettings(const DeviceSettings& current);

struct CheckSettings {
    bool AutoEq = true;
    bool Comp = true;
    bool Accurate = false; // the accurate equalizer in the real-time chain
};
CheckSettings ReadCheckSettings(const CheckSettings& current);

// The initial folders of the audio open dialogs and the wave save dialog, stored in
// "Equalizer.dat" ([OpenDlg] and [SaveDlg] InitialDir); the user's home folder by default.
struct DialogFolders {
    std::string open;
    std::string save;
};
DialogFolders ReadDialogFolders(const std::filesystem::path& programFolder);

// Everything the main window writes when it closes.
struct CloseTimeState {
    DeviceSettings devices;
    CheckSettings checks;
    std::string openDialogFolder;    // the main open dialog
    std::string mixOpenDialogFolder; // the mix list's open dialog; written second, so it wins
    std::string saveDialogFolder;
    AnalyserSettings analyser;
    int playerTop = 0;
    int playerLeft = 0;
    WindowPlacement main;
};

// The close-time order: registry "DeviceID out", "CBMode out", "DeviceID in", "CBMode in",
// "Samplerate", "crosst", "AutoEq", "Comp",
// "Accurate"; "Equalizer.dat" [OpenDlg] (main, then mix list) and
// [SaveDlg]; "Default.prj"'s analyser keys; registry "wtop", "wleft", "top", "left", "wide", "hei".
// A failed profile write raises "Unable to write to %s" and the later steps (the window
// positions among them) are not done.
void WriteCloseTimeSettings(const std::filesystem::path& programFolder, const CloseTimeState& state);
