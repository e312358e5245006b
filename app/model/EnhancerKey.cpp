/*
 * Seeds the enhancer plug-in's machine-wide key with twelve DWORD start values, either every time
 * or only when the key cannot be opened.
 */
#include "app/model/EnhancerKey.h"

#include <cstdint>
#include <utility>

#include "settings/RegistryKey.h"

void WriteEnhancerStartValues() {
    static constexpr std::pair<std::string_view, uint32_t> values[] = {
        {"Ambience", 0},         {"Ambience Range", 0},     {"Boosted", 0},    {"Drum Bass", 23},
        {"Drum Bass range", 20}, {"Dry Signal", 100},       {"Harm Bass", 23}, {"Harm Bass range", 18},
        {"Harm Treble", 29},     {"Harm Treble Range", 38}, {"Volume", 53},    {"Window State", 0},
    };
    const RegistryKey key = RegistryKey::Create(RegistryRoot::LocalMachine, EnhancerKeyPath);
    for (const auto& [name, value] : values)
        key.WriteDword(name, value);
}

void EnsureEnhancerStartValues() {
    // Opening the key is the only existence test, so a key that exists but lacks some values is
    // left as it is.
    if (!RegistryKey::Open(RegistryRoot::LocalMachine, EnhancerKeyPath)) WriteEnhancerStartValues();
}
