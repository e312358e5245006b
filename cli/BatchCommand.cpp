// tonalis-cli batch: finds MP3 and WAV files in a folder and runs each through the enhancer
// plug-in into song_EQ.Mp3 in a destination folder, keeping its ID3v1 tag; several at once.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/jobs/BatchJob.h"
#include "app/jobs/FileSearch.h"
#include "app/model/ProgramFolder.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

// In the option table --bitrate takes only the '|'-separated values, and --jobs takes a whole
// number from 1 to 256.
const CliSyntax syntax{
    "batch",
    "Usage: tonalis-cli batch DIR [--dest DIR] [--mask \"*.mp3;*.wav\"] [--recursive]\n"
    "                         [--bitrate KBPS] [--jobs N] [--no-plugin] [--force] [--quiet]\n"
    "\n"
    "Finds the files in DIR whose names match the masks (separated by ';', any letter case;\n"
    "hidden files are skipped), runs each through the compressor, limiter and enhancer\n"
    "plug-in (or, with --no-plugin, unchanged) into an MP3 file at KBPS kbit/s (320, 256,\n"
    "224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40 or 32; default 192) and writes it to the\n"
    "destination folder (default DIR) as song_EQ.Mp3 with the source's ID3v1 tag. With\n"
    "--recursive the subfolders are searched too; their outputs all go to the one\n"
    "destination folder. --jobs runs N files at once (default: the number of cores).\n"
    "An existing output is replaced only with --force, a source never; a file that would\n"
    "write where an earlier file of the run writes is left out. Files are done in name\n"
    "order; a failed or interrupted file leaves nothing behind.\n",
    {
        {"--dest", CliKind::Text, "DIR", "the destination folder (default DIR)"},
        {"--mask", CliKind::Text, "MASKS", "the names to find (default \"*.mp3;*.wav\")"},
        {"--recursive", CliKind::Flag, "", "search the subfolders too"},
        {"--bitrate", CliKind::Choice, "KBPS", "the MP3 bit rate (default 192)", 0, 0, nullptr,
         "--bitrate wants one of 320 256 224 192 160 128 112 96 80 64 56 48 40 32",
         "320|256|224|192|160|128|112|96|80|64|56|48|40|32"},
        {"--jobs", CliKind::Integer, "N", "files at once (default: the number of cores)", 1, 256, nullptr,
         "--jobs wants a number from 1 to 256"},
        {"--no-plugin", CliKind::Flag, "", "write the files unchanged"},
        {"--force", CliKind::Flag, "", "replace existing outputs"},
        {"--quiet", CliKind::Flag, "", "no progress bar and no status line"},
    },
};

// The order is: parse, check DIR, fill BatchOptions, check both folders, search, sort, run the
// batch, report each file.
int run(int argc, char** argv) {
    int status = 0;
    // When Parse yields nothing, status already holds the exit code to return.
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    if (arguments->Positional.empty()) return syntax.Wrong("no DIR given (see --help)");
    if (arguments->Positional.size() > 1) return syntax.Wrong("more than one DIR given (see --help)");
    BatchOptions options;
    // When --jobs is not given this is 0, which the help text presents as one job per core.
    options.Jobs = static_cast<int>(arguments->Integer("--jobs").value_or(0));
    // The trigger rests a millisecond after each buffer; large buffers keep that rest out of the run.
    options.BufferSize = 1 << 18;
    options.Overwrite = arguments->Has("--force");
    options.UsePlugin = !arguments->Has("--no-plugin");
    // Without --bitrate, BitRate keeps the value BatchOptions starts with.
    if (const auto rate = arguments->Integer("--bitrate")) options.BitRate = static_cast<int>(*rate);
    FileSearchCriteria criteria;
    // Without --mask, criteria.Masks keeps its own starting value.
    if (const auto masks = arguments->Text("--mask")) criteria.Masks = *masks;
    criteria.Subfolders = arguments->Has("--recursive");
    const std::string folder = arguments->Positional[0];
    const std::string destination = arguments->Text("--dest").value_or("");
    const bool quiet = arguments->Has("--quiet");
    std::error_code error;
    // The error_code overload reports a path that cannot be examined as "not a folder" instead of
    // throwing.
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "tonalis-cli batch: %s is not a folder\n", folder.c_str());
        return 1;
    }
    // A missing --dest and an empty one both fall back to DIR.
    options.Destination = destination.empty() ? folder : destination;
    if (!std::filesystem::is_directory(options.Destination, error)) {
        std::fprintf(stderr, "tonalis-cli batch: the destination %s is not a folder\n",
                     options.Destination.c_str());
        return 1;
    }

    criteria.Location = folder;
    FileSearchEvents events;
    // Every match is appended; since `never` is never set, the search always runs to its end.
    events.OnFileMatch = [&](const FoundFile& file) { options.Files.push_back(file.Path()); };
    const std::atomic<bool> never{false};
    RunFileSearch(criteria, events, never);
    // Sorting by path gives the name order the usage text promises.
    std::sort(options.Files.begin(), options.Files.end());
    if (options.Files.empty()) {
        std::fprintf(stderr, "tonalis-cli batch: no files matching \"%s\" in %s\n", criteria.Masks.c_str(),
                     folder.c_str());
        return 1;
    }

    // The guard lives for the whole run; the Progress callback passes on its KeepGoing() answer.
    CliInterruptGuard interruptGuard;
    BatchResult result;
    {
        // With --quiet the progress title is empty.
        CliProgress progress(quiet ? ""
                                   : "Restoring " + std::to_string(options.Files.size()) +
                                         (options.Files.size() == 1 ? " file" : " files"));
        // The batch reports progress counted in files, scaled by 1000: with 4 files, 2.5 files
        // done becomes update(2500, 4000).
        const uint64_t total = options.Files.size() * 1000;
        options.Progress = [&](double done) {
            if (!quiet) progress.update(static_cast<uint64_t>(done * 1000), total);
            return CliInterruptGuard::KeepGoing();
        };
        // The progress line is finished before an exception's message is printed, so the message
        // gets a line of its own; the exit status is then 1.
        try {
            PrepareProgramFolder();
            result = RunBatch(options);
        } catch (const std::exception& e) {
            progress.finish();
            std::fprintf(stderr, "tonalis-cli batch: %s\n", e.what());
            return 1;
        }
    }
    CliFailures failures("batch");
    int cancelled = 0;
    // Written files print a dither note and their path; files stopped by the interruption are only
    // counted; every other failure goes to failures.
    for (const auto& file : result.Files) {
        if (file.Ok) {
            if (file.DitheredFrom)
                std::printf("%s: %d-bit samples reduced to 16 bits with TPDF dither\n", file.Source.c_str(),
                            file.DitheredFrom);
            std::printf("wrote %s\n", file.Written.c_str());
            if (const std::string note = TagLossNote(file.Written, file.TagsNotCarried); !note.empty())
                CliFail("batch", note);
        } else if (result.Cancelled && file.Error == "Cancelled") {
            ++cancelled;
        } else {
            failures.Add(file.Source.string(), file.Error);
        }
    }
    if (!quiet) std::printf("%s\n", result.StatusText.c_str());
    if (result.Cancelled) {
        CliFail("batch", "interrupted, " + std::to_string(cancelled) + " files not written");
        // The interrupt guard's exit status is used when it is nonzero, and 1 otherwise.
        return CliInterruptGuard::ExitStatus() ? CliInterruptGuard::ExitStatus() : 1;
    }
    // Without an interruption, the exit status comes from the collected failures.
    return failures.ExitStatus();
}

// A static registration object adds the name, help lines and run to the command table.
CliCommandRegistration registration{
    {"batch",
     "  batch DIR [--dest DIR] [--mask \"*.mp3;*.wav\"] [--recursive] [--bitrate KBPS] [--jobs N]\n"
     "                     run found files through the enhancer into song_EQ.Mp3, keeping their tags\n",
     run}};

} // namespace
