#pragma once
// Named slider presets: the 31 fader positions of each preset in "Equalizer.dat" (one section a
// preset) and the preset manager's list of names in "Equalizer.cob" (one a line, CR LF). Both live
// in the program folder and are re-read on every call, since another program may change them.

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/BandLayout.h"

class EPresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using FaderPositions = std::array<int, BandCount>;

class PresetStore {
public:
    explicit PresetStore(std::filesystem::path programFolder);

    std::filesystem::path DataFile() const { return folder_ / "Equalizer.dat"; }
    std::filesystem::path ListFile() const { return folder_ / "Equalizer.cob"; }

    // The names of "Equalizer.cob" in order (a missing file is an empty list).
    std::vector<std::string> ReadList() const;
    // Replaces "Equalizer.cob" whole.
    void WriteList(const std::vector<std::string>& names) const;

    // "Fader1".."Fader31" of the preset's section; missing ones read 0, values are clamped to the
    // sliders' -12..12.
    FaderPositions Load(std::string_view name) const;
    bool Exists(std::string_view name) const;
    // Appends the name to the list (also when it is there already), writes the list, then the
    // positions into the preset's section. A name the files cannot hold (empty, line breaks,
    // brackets) raises "Invalid preset name".
    void Save(std::string_view name, const FaderPositions& positions) const;
    // Removes the list entry at index and writes the list; the data section stays in the file.
    // An index outside the list raises "List index out of bounds (%d)".
    void DeleteAt(int index) const;

    static bool IsValidName(std::string_view name);

private:
    std::filesystem::path folder_;
};
