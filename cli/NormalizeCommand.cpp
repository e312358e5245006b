// tonalis-cli normalize: scales a PCM wave file so that its loudest sample reaches full scale.

#include <cstdio>
#include <cstring>
#include <string>

#include "app/jobs/NormalizeJob.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

void printHelp() {
    std::printf("Usage: tonalis-cli normalize FILE.wav [OUT.wav] [--force] [--quiet]\n"
                "\n"
                "Scans an 8- or 16-bit PCM wave file for its loudest sample and writes a copy in\n"
                "which that sample reaches full scale. OUT defaults to norm_FILE.wav beside the\n"
                "source; an existing OUT is replaced only with --force, and the source never.\n"
                "A file that already reaches full scale (or is silent) is left alone.\n"
                "Any other WAVE file convert reads is decoded to 16 bits first, wider PCM with\n"
                "TPDF dither (said in the output).\n");
}

int run(int argc, char** argv) {
    NormalizeOptions options;
    bool quiet = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            printHelp();
            return 0;
        } else if (!std::strcmp(argv[i], "--force")) {
            options.Overwrite = true;
        } else if (!std::strcmp(argv[i], "--quiet")) {
            quiet = true;
        } else if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "tonalis-cli normalize: unknown option '%s'\n", argv[i]);
            return 2;
        } else if (positional == 0) {
            options.Source = argv[i];
            ++positional;
        } else if (positional == 1) {
            options.Destination = argv[i];
            ++positional;
        } else {
            std::fprintf(stderr, "tonalis-cli normalize: too many file names\n");
            return 2;
        }
    }
    if (positional == 0) {
        std::fprintf(stderr, "tonalis-cli normalize: no file given; see 'tonalis-cli normalize --help'\n");
        return 2;
    }
    CliProgress scanning(quiet ? "" : "Scanning...");
    CliProgress writing(quiet ? "" : "Normalize...");
    options.Progress = [&](int pass, int64_t done, int64_t total) {
        if (quiet) return true;
        if (pass == 1) {
            scanning.update(done, total);
        } else {
            scanning.finish();
            writing.update(done, total);
        }
        return true;
    };
    try {
        const NormalizeResult result = NormalizeFile(options);
        scanning.finish();
        writing.finish();
        if (result.DitheredFrom)
            std::printf("%d-bit samples reduced to 16 bits with TPDF dither\n", result.DitheredFrom);
        std::printf("peak: %d\n", result.Peak.Sample);
        if (!result.Gain) {
            std::printf("gain: none (the file already reaches full scale or is silent); nothing written\n");
            return 0;
        }
        std::printf("gain: %s\n", NormalizeGainText(*result.Gain).c_str());
        std::printf("wrote %s\n", result.Written.c_str());
        if (const std::string note = TagLossNote(result.Written, result.TagsNotCarried); !note.empty())
            std::fprintf(stderr, "tonalis-cli normalize: %s\n", note.c_str());
        return 0;
    } catch (const std::exception& error) {
        scanning.finish();
        writing.finish();
        std::fprintf(stderr, "tonalis-cli normalize: %s: %s\n", options.Source.c_str(), error.what());
        return 1;
    }
}

CliCommandRegistration registration{
    {"normalize",
     "  normalize FILE [OUT]\n"
     "                     scale a PCM wave file to full scale (norm_FILE beside it)\n",
     run}};

} // namespace
