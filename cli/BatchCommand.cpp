// tonalis-cli batch: finds MP3 and WAV files in a folder and runs each through the enhancer
// plug-in into song_EQ.Mp3 in a destination folder, keeping its ID3v1 tag; several at once.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/jobs/BatchJob.h"
#include "app/jobs/FileSearch.h"
#include "app/model/ProgramFolder.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Ctrl-C cancels the run cleanly (no work file left behind) instead of killing it mid-write.
class InterruptGuard {
public:
    InterruptGuard() {
        interrupted = 0;
        previous_ = std::signal(SIGINT, onInterrupt);
    }
    ~InterruptGuard() { std::signal(SIGINT, previous_); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*previous_)(int);
};

void printHelp() {
    std::printf("Usage: tonalis-cli batch DIR [--dest DIR] [--mask \"*.mp3;*.wav\"] [--recursive]\n"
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
                "order; a failed or interrupted file leaves nothing behind.\n");
}

int run(int argc, char** argv) {
    BatchOptions options;
    options.Jobs = 0;
    // The trigger rests a millisecond after each buffer; large buffers keep that rest out of the run.
    options.BufferSize = 1 << 18;
    options.Overwrite = false;
    FileSearchCriteria criteria;
    std::string folder, destination;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        } else if (arg == "--dest" && hasValue) {
            destination = argv[++i];
        } else if (arg == "--mask" && hasValue) {
            criteria.Masks = argv[++i];
        } else if (arg == "--recursive") {
            criteria.Subfolders = true;
        } else if (arg == "--bitrate" && hasValue) {
            const auto rate = CliParseInteger(argv[++i]);
            const auto& rates = BatchBitRates();
            if (!rate || std::find(rates.begin(), rates.end(), *rate) == rates.end()) {
                std::fprintf(stderr,
                             "tonalis-cli batch: --bitrate wants one of 320 256 224 192 160 128 112 96 80 64 "
                             "56 48 40 32\n");
                return 2;
            }
            options.BitRate = static_cast<int>(*rate);
        } else if (arg == "--jobs" && hasValue) {
            const auto jobs = CliParseInteger(argv[++i]);
            if (!jobs || *jobs < 1 || *jobs > 256) {
                std::fprintf(stderr, "tonalis-cli batch: --jobs wants a number from 1 to 256\n");
                return 2;
            }
            options.Jobs = static_cast<int>(*jobs);
        } else if (arg == "--no-plugin") {
            options.UsePlugin = false;
        } else if (arg == "--force") {
            options.Overwrite = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli batch: unknown option or missing value '%s' (see --help)\n",
                         arg.c_str());
            return 2;
        } else if (folder.empty()) {
            folder = arg;
        } else {
            std::fprintf(stderr, "tonalis-cli batch: more than one DIR given (see --help)\n");
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "tonalis-cli batch: no DIR given (see --help)\n");
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "tonalis-cli batch: %s is not a folder\n", folder.c_str());
        return 1;
    }
    options.Destination = destination.empty() ? folder : destination;
    if (!std::filesystem::is_directory(options.Destination, error)) {
        std::fprintf(stderr, "tonalis-cli batch: the destination %s is not a folder\n",
                     options.Destination.c_str());
        return 1;
    }

    criteria.Location = folder;
    FileSearchEvents events;
    events.OnFileMatch = [&](const FoundFile& file) { options.Files.push_back(file.Path()); };
    const std::atomic<bool> never{false};
    RunFileSearch(criteria, events, never);
    std::sort(options.Files.begin(), options.Files.end());
    if (options.Files.empty()) {
        std::fprintf(stderr, "tonalis-cli batch: no files matching \"%s\" in %s\n", criteria.Masks.c_str(),
                     folder.c_str());
        return 1;
    }

    InterruptGuard interruptGuard;
    BatchResult result;
    {
        CliProgress progress(quiet ? ""
                                   : "Restoring " + std::to_string(options.Files.size()) +
                                         (options.Files.size() == 1 ? " file" : " files"));
        const uint64_t total = options.Files.size() * 1000;
        options.Progress = [&](double done) {
            if (!quiet) progress.update(static_cast<uint64_t>(done * 1000), total);
            return interrupted == 0;
        };
        try {
            PrepareProgramFolder();
            result = RunBatch(options);
        } catch (const std::exception& e) {
            progress.finish();
            std::fprintf(stderr, "tonalis-cli batch: %s\n", e.what());
            return 1;
        }
    }
    int failures = 0, cancelled = 0;
    for (const auto& file : result.Files) {
        if (file.Ok) {
            if (file.DitheredFrom)
                std::printf("%s: %d-bit samples reduced to 16 bits with TPDF dither\n", file.Source.c_str(),
                            file.DitheredFrom);
            std::printf("wrote %s\n", file.Written.c_str());
            if (const std::string note = TagLossNote(file.Written, file.TagsNotCarried); !note.empty())
                std::fprintf(stderr, "tonalis-cli batch: %s\n", note.c_str());
        } else if (result.Cancelled && file.Error == "Cancelled") {
            ++cancelled;
        } else {
            std::fprintf(stderr, "tonalis-cli batch: %s: %s\n", file.Source.c_str(), file.Error.c_str());
            ++failures;
        }
    }
    if (!quiet) std::printf("%s\n", result.StatusText.c_str());
    if (result.Cancelled)
        std::fprintf(stderr, "tonalis-cli batch: interrupted, %d files not written\n", cancelled);
    return failures || result.Cancelled ? 1 : 0;
}

CliCommandRegistration registration{
    {"batch",
     "  batch DIR [--dest DIR] [--mask \"*.mp3;*.wav\"] [--recursive] [--bitrate KBPS] [--jobs N]\n"
     "                     run found files through the enhancer into song_EQ.Mp3, keeping their tags\n",
     run}};

} // namespace
