// The BAND=DB values of `presets save` and `refresh`: BAND 1 to 31 as the sliders, DB a whole
// number from -12 to 12. Header only: the commands include it.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "app/model/PresetStore.h"
#include "cli/CliSupport.h"

// Sets one band from "BAND=DB"; false, with a line on stderr naming `command`, when it is not one.
inline bool CliParseBandGain(const char* command, const char* text, FaderPositions& gains) {
    const char* equals = std::strchr(text, '=');
    if (equals) {
        const auto band = CliParseInteger(std::string(text, equals).c_str());
        const auto db = CliParseInteger(equals + 1);
        if (band && db && *band >= 1 && *band <= BandCount && *db >= -12 && *db <= 12) {
            gains[*band - 1] = static_cast<int>(*db);
            return true;
        }
    }
    std::fprintf(stderr, "tonalis-cli %s: '%s' is not BAND=DB (BAND 1 to 31, DB -12 to 12)\n", command, text);
    return false;
}
