// tonalis-cli presets: the named slider presets of the program folder.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/model/PresetStore.h"
#include "app/model/ProgramFolder.h"
#include "cli/BandGainOption.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"

namespace {

// The only option is --gain, whose BAND=DB pairs are read only by the save action.
const CliSyntax syntax{
    "presets",
    "Usage: tonalis-cli presets [list]\n"
    "       tonalis-cli presets show NAME\n"
    "       tonalis-cli presets save NAME [--gain BAND=DB ...]\n"
    "       tonalis-cli presets delete NAME\n"
    "\n"
    "Lists, shows, saves and deletes the equalizer presets of the program folder\n"
    "(\"Equalizer.dat\" and \"Equalizer.cob\"). BAND is 1 to 31 (the sliders from low to\n"
    "high), DB a whole number from -12 to 12; bands not given are 0. Saving a name that\n"
    "is already listed lists it again and replaces its positions; deleting removes the\n"
    "first list entry of that name.\n",
    {{"--gain", CliKind::Pairs, "BAND=DB...", "the bands to set when saving"}},
};

// The first positional word selects the action. Each action also checks the word count and whether
// --gain is present, and any other combination ends in the usage error at the bottom.
int run(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    const auto& words = arguments->Positional;
    // Giving no words at all means list.
    const std::string action = words.empty() ? "list" : words[0];
    const std::string name = words.size() > 1 ? words[1] : "";
    const bool gains = arguments->Has("--gain");
    try {
        // A failure to prepare the folder or to read or write the preset files throws, and it is
        // reported below with exit status 1.
        PresetStore store(PrepareProgramFolder());
        if (action == "list" && words.size() <= 1 && !gains) {
            for (const auto& name : store.ReadList())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        if (action == "show" && words.size() == 2 && !gains) {
            if (!store.Exists(name)) return CliFail("presets", "no preset named '" + name + "'");
            const FaderPositions positions = store.Load(name);
            // The positions are indexed from 0 and the bands are printed from 1. For example, a
            // first slider at -3 prints "1=-3".
            for (int band = 1; band <= BandCount; ++band)
                std::printf("%d=%d\n", band, positions[band - 1]);
            return 0;
        }
        if (action == "save" && words.size() == 2) {
            // The value initialisation sets every band to 0, so bands not named by --gain are
            // saved as 0.
            FaderPositions positions{};
            for (const auto& gain : arguments->All("--gain"))
                if (!CliParseBandGain("presets", gain.c_str(), positions)) return 2;
            store.Save(name, positions);
            std::printf("saved preset '%s'\n", name.c_str());
            return 0;
        }
        if (action == "delete" && words.size() == 2 && !gains) {
            // Only the first entry with this name is found and deleted by its index, so a name
            // listed twice stays listed once.
            const auto names = store.ReadList();
            const auto it = std::find(names.begin(), names.end(), name);
            if (it == names.end()) return CliFail("presets", "no preset named '" + name + "'");
            store.DeleteAt(static_cast<int>(it - names.begin()));
            std::printf("deleted preset '%s'\n", name.c_str());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tonalis-cli presets: %s\n", error.what());
        return 1;
    }
    // This is reached for an unknown action, a wrong number of words, or --gain with an action
    // other than save.
    return syntax.Wrong("unknown use; see 'tonalis-cli presets --help'");
}

CliCommandRegistration registration{{"presets",
                                     "  presets [list|show NAME|save NAME --gain BAND=DB...|delete NAME]\n"
                                     "                     the equalizer presets of the program folder\n",
                                     run}};

} // namespace
