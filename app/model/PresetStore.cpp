/*
 * Keeps the preset name list in "Equalizer.cob" and each preset's fader values in its own section
 * of "Equalizer.dat". Each call re-reads the files instead of caching them. Save writes the list
 * before the data section, and DeleteAt changes only the list.
 */
#include "app/model/PresetStore.h"

#include <algorithm>

#include "settings/AtomicFile.h"
#include "settings/ProfileFile.h"

PresetStore::PresetStore(std::filesystem::path programFolder) : folder_(std::move(programFolder)) {}

std::vector<std::string> PresetStore::ReadList() const {
    std::vector<std::string> names;
    const auto contents = AtomicFile::Read(ListFile());
    if (!contents) return names; // a missing list is an empty one
    const std::string& text = *contents;
    size_t start = 0;
    // Splits on LF and drops one trailing CR, so both CR LF and LF files read; blank lines are
    // skipped, so "Rock\r\n\r\nJazz" gives Rock and Jazz.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
        start = end + 1;
    }
    return names;
}

void PresetStore::WriteList(const std::vector<std::string>& names) const {
    std::string text;
    for (const auto& name : names)
        text += name + "\r\n";
    // Any exception from the atomic replace becomes an EPresetError with the list file's path.
    try {
        AtomicFile::Replace(ListFile(), text);
    } catch (const std::exception&) {
        throw EPresetError("Unable to write to " + ListFile().string());
    }
}

FaderPositions PresetStore::Load(std::string_view name) const {
    ProfileFile data(DataFile());
    FaderPositions positions{};
    for (int n = 1; n <= BandCount; ++n)
        positions[n - 1] = std::clamp(data.ReadInteger(name, "Fader" + std::to_string(n), 0), -12, 12);
    return positions;
}

bool PresetStore::Exists(std::string_view name) const {
    const auto names = ReadList();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool PresetStore::IsValidName(std::string_view name) {
    if (name.empty()) return false;
    // Blank-only names are refused; line breaks would split a list line and brackets would break
    // the section header.
    if (name.find_first_not_of(" \t") == std::string_view::npos) return false;
    return name.find_first_of("\r\n[]") == std::string_view::npos;
}

void PresetStore::Save(std::string_view name, const FaderPositions& positions) const {
    if (!IsValidName(name)) throw EPresetError("Invalid preset name");
    auto names = ReadList();
    names.emplace_back(name);
    WriteList(names);
    ProfileFile data(DataFile());
    // All 31 values are set inside one Update call on the preset's section.
    data.Update([&](ProfileDocument& document) {
        for (int n = 1; n <= BandCount; ++n)
            document.SetValue(name, "Fader" + std::to_string(n), std::to_string(positions[n - 1]));
    });
}

void PresetStore::DeleteAt(int index) const {
    auto names = ReadList();
    // The index refers to the list as just re-read from the file.
    if (index < 0 || index >= static_cast<int>(names.size()))
        throw EPresetError("List index out of bounds (" + std::to_string(index) + ")");
    names.erase(names.begin() + index);
    WriteList(names);
}
