// tonalis-cli refresh: runs files through the equalizer, the automatic correction and the enhancer
// plug-in at full speed into song_EQ.Mp3 (or song_EQ.Wav) beside each file.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/jobs/RefreshJob.h"
#include "app/model/PresetStore.h"
#include "app/model/ProgramFolder.h"
#include "cli/BandGainOption.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

void printHelp() {
    std::printf(
        "Usage: tonalis-cli refresh FILE... [--preset NAME] [--layout default|subwoofer|noise|speech]\n"
        "                           [--bands START END Q] [--gain BAND=DB ...] [--auto-correct]\n"
        "                           [--accurate] [--no-plugin] [--wav] [--force] [--quiet]\n"
        "\n"
        "Runs each file (WAV, MP3, MP2, CD track) through the 31-band equalizer and the enhancer\n"
        "plug-in at full speed and writes song_EQ.Mp3 (MPEG audio at 320 kbit/s in a WAV file)\n"
        "or, with --wav, song_EQ.Wav beside it. The bands are those the main window starts with\n"
        "(20 to 20000 Hz, quality 6) unless --layout or --bands says otherwise; --preset loads a\n"
        "saved preset's gains and --gain sets single bands on top (BAND 1 to 31 as the sliders,\n"
        "DB a whole number from -12 to 12). --auto-correct lets the automatic correction move the\n"
        "bands while the file is written. --accurate uses the accurate equalizer, whose response\n"
        "follows a smooth curve through the slider gains. An existing output is replaced only with\n"
        "--force.\n"
        "Samples wider than 16 bits are reduced to 16 with TPDF dither (said in the output);\n"
        "files of more than 2 channels or rates outside 4000-100000 Hz are refused.\n");
}

int run(int argc, char** argv) {
    RefreshOptions options;
    std::vector<std::string> files;
    std::string preset;
    std::vector<const char*> gains;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        } else if (arg == "--preset" && hasValue) {
            preset = argv[++i];
        } else if (arg == "--layout" && hasValue) {
            const std::string name = argv[++i];
            if (name == "default")
                options.Layout = FactoryLayoutParameters(FactoryLayout::Default);
            else if (name == "subwoofer")
                options.Layout = FactoryLayoutParameters(FactoryLayout::Subwoofer);
            else if (name == "noise")
                options.Layout = FactoryLayoutParameters(FactoryLayout::NoiseField);
            else if (name == "speech")
                options.Layout = FactoryLayoutParameters(FactoryLayout::SpeechLevel);
            else {
                std::fprintf(stderr, "tonalis-cli refresh: unknown layout '%s'\n", name.c_str());
                return 2;
            }
        } else if (arg == "--bands" && i + 3 < argc) {
            const auto start = CliParseInteger(argv[i + 1]);
            const auto end = CliParseInteger(argv[i + 2]);
            const auto q = CliParseInteger(argv[i + 3]);
            if (!start || !end || !q || *start < 1 || *start > 22000 || *end < 1 || *end > 22000 ||
                *start >= *end || *q < 3 || *q > 99) {
                std::fprintf(
                    stderr,
                    "tonalis-cli refresh: --bands wants START < END (1 to 22000 Hz) and Q (3 to 99)\n");
                return 2;
            }
            options.Layout = {static_cast<int>(*start), static_cast<int>(*end), static_cast<int>(*q)};
            i += 3;
        } else if (arg == "--gain") {
            while (i + 1 < argc && std::strchr(argv[i + 1], '=') && argv[i + 1][0] != '-')
                gains.push_back(argv[++i]);
        } else if (arg == "--auto-correct") {
            options.AutoCorrect = true;
        } else if (arg == "--accurate") {
            options.Accurate = true;
        } else if (arg == "--no-plugin") {
            options.UsePlugin = false;
        } else if (arg == "--wav") {
            options.Mp3 = false;
        } else if (arg == "--force") {
            options.Overwrite = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli refresh: unknown option '%s' (see --help)\n", arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "tonalis-cli refresh: no FILE given (see --help)\n");
        return 2;
    }
    try {
        PrepareProgramFolder();
        if (!preset.empty()) {
            PresetStore store(ProgramFolderPath());
            if (!store.Exists(preset)) {
                std::fprintf(stderr, "tonalis-cli refresh: no preset named '%s'\n", preset.c_str());
                return 2;
            }
            options.Gains = store.Load(preset);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tonalis-cli refresh: %s\n", error.what());
        return 1;
    }
    for (const char* gain : gains)
        if (!CliParseBandGain("refresh", gain, options.Gains)) return 2;

    int failures = 0;
    for (const auto& file : files) {
        options.Source = file;
        CliProgress progress(quiet ? "" : "Refreshing " + file);
        options.Progress = [&](int64_t done, int64_t total) {
            if (!quiet) progress.update(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
            return true;
        };
        try {
            const RefreshResult result = RefreshFile(options);
            progress.finish();
            if (result.DitheredFrom)
                std::printf("%s: %d-bit samples reduced to 16 bits with TPDF dither\n", file.c_str(),
                            result.DitheredFrom);
            std::printf("wrote %s\n", result.Written.c_str());
            if (const std::string note = TagLossNote(result.Written, result.TagsNotCarried); !note.empty())
                std::fprintf(stderr, "tonalis-cli refresh: %s\n", note.c_str());
        } catch (const std::exception& error) {
            progress.finish();
            std::fprintf(stderr, "tonalis-cli refresh: %s: %s\n", file.c_str(), error.what());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

CliCommandRegistration registration{
    {"refresh",
     "  refresh FILE... [--preset NAME] [--gain BAND=DB...] [--auto-correct] [--accurate] [--wav]\n"
     "                     equalize and enhance files into song_EQ.Mp3 (or .Wav) beside them\n",
     run}};

} // namespace
