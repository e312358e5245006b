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
#include "cli/CliSupport.h"

namespace {

void printHelp() {
    std::printf("Usage: tonalis-cli presets [list]\n"
                "       tonalis-cli presets show NAME\n"
                "       tonalis-cli presets save NAME [--gain BAND=DB ...]\n"
                "       tonalis-cli presets delete NAME\n"
                "\n"
                "Lists, shows, saves and deletes the equalizer presets of the program folder\n"
                "(\"Equalizer.dat\" and \"Equalizer.cob\"). BAND is 1 to 31 (the sliders from low to\n"
                "high), DB a whole number from -12 to 12; bands not given are 0. Saving a name that\n"
                "is already listed lists it again and replaces its positions; deleting removes the\n"
                "first list entry of that name.\n");
}

int run(int argc, char** argv) {
    const std::string action = argc > 1 ? argv[1] : "list";
    if (action == "--help" || action == "-h") {
        printHelp();
        return 0;
    }
    try {
        PresetStore store(PrepareProgramFolder());
        if (action == "list" && argc <= 2) {
            for (const auto& name : store.ReadList())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        if (action == "show" && argc == 3) {
            if (!store.Exists(argv[2])) {
                std::fprintf(stderr, "tonalis-cli presets: no preset named '%s'\n", argv[2]);
                return 1;
            }
            const FaderPositions positions = store.Load(argv[2]);
            for (int band = 1; band <= BandCount; ++band)
                std::printf("%d=%d\n", band, positions[band - 1]);
            return 0;
        }
        if (action == "save" && argc >= 3) {
            FaderPositions positions{};
            bool inGains = false;
            for (int i = 3; i < argc; ++i) {
                if (!std::strcmp(argv[i], "--gain")) {
                    inGains = true;
                } else if (inGains && std::strchr(argv[i], '=')) {
                    if (!CliParseBandGain("presets", argv[i], positions)) return 2;
                } else {
                    std::fprintf(stderr, "tonalis-cli presets: unknown option '%s'\n", argv[i]);
                    return 2;
                }
            }
            store.Save(argv[2], positions);
            std::printf("saved preset '%s'\n", argv[2]);
            return 0;
        }
        if (action == "delete" && argc == 3) {
            const auto names = store.ReadList();
            const auto it = std::find(names.begin(), names.end(), argv[2]);
            if (it == names.end()) {
                std::fprintf(stderr, "tonalis-cli presets: no preset named '%s'\n", argv[2]);
                return 1;
            }
            store.DeleteAt(static_cast<int>(it - names.begin()));
            std::printf("deleted preset '%s'\n", argv[2]);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tonalis-cli presets: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "tonalis-cli presets: unknown use; see 'tonalis-cli presets --help'\n");
    return 2;
}

CliCommandRegistration registration{{"presets",
                                     "  presets [list|show NAME|save NAME --gain BAND=DB...|delete NAME]\n"
                                     "                     the equalizer presets of the program folder\n",
                                     run}};

} // namespace
