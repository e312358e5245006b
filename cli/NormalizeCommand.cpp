// tonalis-cli normalize: scales a PCM wave file so that its loudest sample reaches full scale.

#include <cstdio>
#include <string>

#include "app/jobs/NormalizeJob.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

// With one file name, the copy goes to norm_FILE.wav beside the source, as the job decides.
const CliSyntax syntax{
    "normalize",
    "Usage: tonalis-cli normalize FILE.wav [OUT.wav] [--force] [--quiet]\n"
    "\n"
    "Scans an 8- or 16-bit PCM wave file for its loudest sample and writes a copy in\n"
    "which that sample reaches full scale. OUT defaults to norm_FILE.wav beside the\n"
    "source; an existing OUT is replaced only with --force, and the source never.\n"
    "A file that already reaches full scale (or is silent) is left alone.\n"
    "Any other WAVE file convert reads is decoded to 16 bits first, wider PCM with\n"
    "TPDF dither (said in the output). Ctrl-C leaves no OUT behind.\n",
    {{"--force", CliKind::Flag, "", "replace an existing OUT"},
     {"--quiet", CliKind::Flag, "", "no progress bar"}},
};

int run(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    const auto& files = arguments->Positional;
    if (files.empty()) return syntax.Wrong("no file given; see 'tonalis-cli normalize --help'");
    if (files.size() > 2) return syntax.Wrong("too many file names");
    NormalizeOptions options;
    options.Source = files[0];
    if (files.size() == 2) options.Destination = files[1];
    options.Overwrite = arguments->Has("--force");
    const bool quiet = arguments->Has("--quiet");

    CliInterruptGuard interruptGuard;
    // Both bars exist even with --quiet, under empty labels, so the finish calls below always have
    // an object to act on.
    CliProgress scanning(quiet ? "" : "Scanning...");
    CliProgress writing(quiet ? "" : "Normalize...");
    // Pass 1 is the scan. Every callback of a later pass first finishes the scanning bar, so
    // finish is called there once per report.
    options.Progress = [&](int pass, int64_t done, int64_t total) {
        if (!quiet && pass == 1) {
            scanning.update(done, total);
        } else if (!quiet) {
            scanning.finish();
            writing.update(done, total);
        }
        return CliInterruptGuard::KeepGoing();
    };
    CliFailures failures("normalize");
    try {
        const NormalizeResult result = NormalizeFile(options);
        // Both bars are finished whichever passes ran.
        scanning.finish();
        writing.finish();
        if (result.DitheredFrom)
            std::printf("%d-bit samples reduced to 16 bits with TPDF dither\n", result.DitheredFrom);
        std::printf("peak: %d\n", result.Peak.Sample);
        // No gain means nothing was written, and the command returns 0 before any failure is
        // recorded.
        if (!result.Gain) {
            std::printf("gain: none (the file already reaches full scale or is silent); nothing written\n");
            return 0;
        }
        std::printf("gain: %s\n", NormalizeGainText(*result.Gain).c_str());
        std::printf("wrote %s\n", result.Written.c_str());
        // The tag-loss note goes to stderr but is not added to failures, so the exit status stays
        // successful.
        if (const std::string note = TagLossNote(result.Written, result.TagsNotCarried); !note.empty())
            CliFail("normalize", note);
    } catch (const std::exception& error) {
        scanning.finish();
        writing.finish();
        // The failure is recorded under the source path, and the exit status is then taken from
        // failures.
        failures.Add(options.Source.string(), error.what());
    }
    return failures.ExitStatus();
}

CliCommandRegistration registration{
    {"normalize",
     "  normalize FILE [OUT]\n"
     "                     scale a PCM wave file to full scale (norm_FILE beside it)\n",
     run}};

} // namespace
