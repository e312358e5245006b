// tonalis-cli refresh: runs files through the equalizer, the automatic correction and the enhancer
// plug-in at full speed into song_EQ.Mp3 (or song_EQ.Wav) beside each file.

#include <cstdio>
#include <string>
#include <vector>

#include "app/jobs/RefreshJob.h"
#include "app/model/PresetStore.h"
#include "app/model/ProgramFolder.h"
#include "cli/BandGainOption.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

// --layout accepts only the four listed names. --bands takes three values, read by parseBands.
const CliSyntax syntax{
    "refresh",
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
    "files of more than 2 channels or rates outside 4000-100000 Hz are refused.\n"
    "Ctrl-C stops the run; the file being written is left out entirely.\n",
    {
        {"--preset", CliKind::Text, "NAME", "start from a saved preset's gains"},
        {"--layout", CliKind::Choice, "LAYOUT", "the bands of a factory layout", 0, 0, nullptr,
         "unknown layout '%s'", "default|subwoofer|noise|speech"},
        {"--bands", CliKind::Text, "START END Q", "bands from START to END Hz of quality Q", 0, 0, nullptr,
         "--bands wants START < END (1 to 22000 Hz) and Q (3 to 99)", "", 3},
        {"--gain", CliKind::Pairs, "BAND=DB...", "set single bands"},
        {"--auto-correct", CliKind::Flag, "", "let the automatic correction move the bands"},
        {"--accurate", CliKind::Flag, "", "use the accurate equalizer"},
        {"--no-plugin", CliKind::Flag, "", "leave the enhancer plug-in out"},
        {"--wav", CliKind::Flag, "", "write song_EQ.Wav (16-bit PCM)"},
        {"--force", CliKind::Flag, "", "replace existing outputs"},
        {"--quiet", CliKind::Flag, "", "no progress bar"},
    },
};

// Bands from START to END Hz of quality Q, checked as the layout dialog checks them.
std::optional<LayoutParameters> parseBands(const std::vector<std::string>& values) {
    // Only the last three values are read, so when --bands is repeated the last triple wins.
    if (values.size() < 3) return std::nullopt;
    const auto start = CliParseInteger(values[values.size() - 3].c_str());
    const auto end = CliParseInteger(values[values.size() - 2].c_str());
    const auto q = CliParseInteger(values[values.size() - 1].c_str());
    // For example, "60 16000 6" is accepted, while "100 100 6" (START not below END) and "60 16000
    // 2" (Q below 3) are refused.
    if (!start || !end || !q || *start < 1 || *start > 22000 || *end < 1 || *end > 22000 || *start >= *end ||
        *q < 3 || *q > 99)
        return std::nullopt;
    return LayoutParameters{static_cast<int>(*start), static_cast<int>(*end), static_cast<int>(*q)};
}

// Options are built from the flags first, then the preset and the --gain pairs are applied to the
// gains, and then each file is refreshed in turn with the same options, only Source changing.
int run(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    RefreshOptions options;
    // The Choice kind has already refused other names, so anything that is not subwoofer, noise or
    // speech here is "default".
    if (const auto layout = arguments->Text("--layout")) {
        options.Layout = FactoryLayoutParameters(*layout == "subwoofer" ? FactoryLayout::Subwoofer
                                                 : *layout == "noise"   ? FactoryLayout::NoiseField
                                                 : *layout == "speech"  ? FactoryLayout::SpeechLevel
                                                                        : FactoryLayout::Default);
    }
    // --bands is applied after --layout, so it replaces a layout given with it.
    if (arguments->Has("--bands")) {
        const auto bands = parseBands(arguments->All("--bands"));
        if (!bands) return syntax.Wrong("--bands wants START < END (1 to 22000 Hz) and Q (3 to 99)");
        options.Layout = *bands;
    }
    options.AutoCorrect = arguments->Has("--auto-correct");
    options.Accurate = arguments->Has("--accurate");
    options.UsePlugin = !arguments->Has("--no-plugin");
    options.Mp3 = !arguments->Has("--wav");
    options.Overwrite = arguments->Has("--force");
    const bool quiet = arguments->Has("--quiet");
    const auto& files = arguments->Positional;
    // This check comes after the option checks, so a bad --bands is reported even without files.
    if (files.empty()) return syntax.Wrong("no FILE given (see --help)");
    try {
        PrepareProgramFolder();
        // The preset is loaded before the --gain pairs are applied, so single bands are set on top
        // of its gains.
        if (const auto preset = arguments->Text("--preset")) {
            PresetStore store(ProgramFolderPath());
            // An unknown preset is a usage error, raised before any file is touched.
            if (!store.Exists(*preset)) return syntax.Wrong("no preset named '" + *preset + "'");
            options.Gains = store.Load(*preset);
        }
    } catch (const std::exception& error) {
        return CliFail("refresh", error.what());
    }
    // A bad pair stops with usage status 2 before any file is processed.
    for (const auto& gain : arguments->All("--gain"))
        if (!CliParseBandGain("refresh", gain.c_str(), options.Gains)) return 2;

    // One guard covers the whole run; a Ctrl-C stops the current job through KeepGoing and keeps
    // the next file from starting.
    CliInterruptGuard interruptGuard;
    CliFailures failures("refresh");
    for (const auto& file : files) {
        if (CliInterruptGuard::Requested()) break;
        options.Source = file;
        // An empty title is used with --quiet, and the callback below then skips the updates.
        CliProgress progress(quiet ? "" : "Refreshing " + file);
        // The job calls this with its done and total counts; returning false after Ctrl-C asks it
        // to stop.
        options.Progress = [&](int64_t done, int64_t total) {
            if (!quiet) progress.update(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
            return CliInterruptGuard::KeepGoing();
        };
        try {
            // A failure throws; it is recorded and the loop goes on with the next file.
            const RefreshResult result = RefreshFile(options);
            progress.finish();
            // DitheredFrom is the source bit depth (for example 24) when dithering took place, and
            // 0 otherwise.
            if (result.DitheredFrom)
                std::printf("%s: %d-bit samples reduced to 16 bits with TPDF dither\n", file.c_str(),
                            result.DitheredFrom);
            std::printf("wrote %s\n", result.Written.c_str());
            // TagLossNote is empty when all tags were carried over. The note goes through CliFail
            // only for its message; its return value is dropped, so the exit status stays
            // unchanged.
            if (const std::string note = TagLossNote(result.Written, result.TagsNotCarried); !note.empty())
                CliFail("refresh", note);
        } catch (const std::exception& error) {
            // The progress line is finished before the failure is recorded, so the message starts
            // on its own line.
            progress.finish();
            failures.Add(file, error.what());
        }
    }
    // The exit status is derived from the failures collected over all files.
    return failures.ExitStatus();
}

// This static object registers "refresh" with its summary and entry function.
CliCommandRegistration registration{
    {"refresh",
     "  refresh FILE... [--preset NAME] [--gain BAND=DB...] [--auto-correct] [--accurate] [--wav]\n"
     "                     equalize and enhance files into song_EQ.Mp3 (or .Wav) beside them\n",
     run}};

} // namespace
