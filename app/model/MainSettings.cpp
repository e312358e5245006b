/*
 * Reads and writes the main program's per-user registry values and the dialog folders kept in the
 * program folder's "Equalizer.dat". The helpers fix the root and key path, so each public function
 * names only value names and defaults. WriteCloseTimeSettings writes in a fixed order: the device
 * and check values, then the profile file, then the project file, then the window positions.
 */
#include "app/model/MainSettings.h"

#include "app/model/StoredPath.h"
#include "settings/ProfileFile.h"
#include "settings/Registry.h"

namespace {
constexpr RegistryRoot HKCU = RegistryRoot::CurrentUser;

int readInt(std::string_view name, int defaultValue) {
    return ReadReg(HKCU, MainKeyPath, name, defaultValue);
}
bool readBool(std::string_view name, bool defaultValue) {
    return ReadReg(HKCU, MainKeyPath, name, defaultValue);
}
void write(std::string_view name, int value) {
    WriteReg(HKCU, MainKeyPath, name, value);
}
void write(std::string_view name, bool value) {
    WriteReg(HKCU, MainKeyPath, name, value);
}

std::filesystem::path dataFile(const std::filesystem::path& programFolder) {
    return programFolder / "Equalizer.dat";
}
} // namespace

WindowPlacement ReadMainPlacement() {
    return {readInt("top", 0), readInt("left", 0), readInt("wide", DesignWidth),
            readInt("hei", DesignHeight)};
}

std::string ReadSkin() {
    return ReadReg(HKCU, MainKeyPath, "skin", DefaultSkin);
}
void WriteSkin(std::string_view skin) {
    WriteReg(HKCU, MainKeyPath, "skin", skin);
}

int ReadPresetIndex() {
    return readInt("Presets", 0);
}
void WritePresetIndex(int index) {
    write("Presets", index);
}

// Each value falls back to the caller's current one, so a missing entry leaves what the window
// already uses unchanged.
DeviceSettings ReadDeviceSettings(const DeviceSettings& current) {
    DeviceSettings s;
    s.DeviceIdOut = readInt("DeviceID out", current.DeviceIdOut);
    s.CBModeOut = readInt("CBMode out", current.CBModeOut);
    s.crosst = readInt("crosst", current.crosst);
    s.DeviceIdIn = readInt("DeviceID in", current.DeviceIdIn);
    s.CBModeIn = readInt("CBMode in", current.CBModeIn);
    s.Samplerate = readInt("Samplerate", current.Samplerate);
    return s;
}

CheckSettings ReadCheckSettings(const CheckSettings& current) {
    return {readBool("AutoEq", current.AutoEq), readBool("Comp", current.Comp),
            readBool("Accurate", current.Accurate)};
}

// A missing key gives StoredDefaultFolder, and both stored values and defaults pass through
// NormaliseStoredPath.
DialogFolders ReadDialogFolders(const std::filesystem::path& programFolder) {
    const ProfileFile file(dataFile(programFolder));
    return {NormaliseStoredPath(file.ReadString("OpenDlg", "InitialDir", StoredDefaultFolder)),
            NormaliseStoredPath(file.ReadString("SaveDlg", "InitialDir", StoredDefaultFolder))};
}

void WriteCloseTimeSettings(const std::filesystem::path& programFolder, const CloseTimeState& state) {
    const DeviceSettings& d = state.devices;
    write("DeviceID out", d.DeviceIdOut);
    write("CBMode out", d.CBModeOut);
    write("DeviceID in", d.DeviceIdIn);
    write("CBMode in", d.CBModeIn);
    write("Samplerate", d.Samplerate);
    write("crosst", d.crosst);
    write("AutoEq", state.checks.AutoEq);
    write("Comp", state.checks.Comp);
    write("Accurate", state.checks.Accurate);

    // Both dialog folders go to the same [OpenDlg] key, so the file keeps the mix list's folder,
    // which is written second.
    ProfileFile data(dataFile(programFolder));
    data.WriteString("OpenDlg", "InitialDir", state.openDialogFolder);
    data.WriteString("OpenDlg", "InitialDir", state.mixOpenDialogFolder);
    data.WriteString("SaveDlg", "InitialDir", state.saveDialogFolder);

    // If this or a profile write above throws, the position values below are never written and
    // keep their earlier stored values.
    WriteProjectAtClose(DefaultProjectFile(programFolder), state.analyser);

    // The player and main window positions come last of all the writes.
    write("wtop", state.playerTop);
    write("wleft", state.playerLeft);
    write("top", state.main.top);
    write("left", state.main.left);
    write("wide", state.main.width);
    write("hei", state.main.height);
}
