// tonalis-cli encode: a WAV file to MP3, through a trigger-driven chain (WAV reader → trigger →
// MP3 encoder), as the file tools run it.

#include <cstdio>
#include <string>

#include "app/jobs/EncodeJob.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

// --bitrate and --vbr have no default (the nullptr), so Integer returns nothing when they are
// absent. A value outside 8..320 or 0..9 is rejected with the given message.
const CliSyntax syntax{
    "encode",
    "Usage: tonalis-cli encode IN.wav [OUT] [--bitrate KBPS] [--vbr Q] [--mono] [--wav-wrapped] [--force]\n"
    "\n"
    "Encodes a 16-bit PCM WAV file to MP3. OUT defaults to IN with its extension replaced by\n"
    "'.Mp3' (song.wav gives song.Mp3); an existing OUT is only replaced with --force, and the\n"
    "source itself never. Any other WAVE file convert reads is taken too: PCM wider than 16\n"
    "bits is reduced to 16 with TPDF dither (said on stderr), other codecs are decoded.\n",
    {
        {"--bitrate", CliKind::Integer, "KBPS",
         "constant bit rate, 8 to 320 kbit/s (default 128); with --vbr the\n"
         "lowest rate the encoder may use (default 32)",
         8, 320, nullptr, "--bitrate must be 8 to 320, not '%s'"},
        {"--vbr", CliKind::Integer, "Q", "variable bit rate of quality Q, 0 (best) to 9", 0, 9, nullptr,
         "--vbr must be 0 to 9, not '%s'"},
        {"--mono", CliKind::Flag, "", "mix a stereo source down to one channel"},
        {"--wav-wrapped", CliKind::Flag, "", "write the MP3 stream inside a RIFF/WAVE file"},
        {"--force", CliKind::Flag, "", "replace an existing OUT"},
        {"--quiet", CliKind::Flag, "", "no progress bar"},
    },
    "\n"
    "Ctrl-C (or SIGTERM) stops the encoding; the file written so far is closed and valid.\n",
};

int encode(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    const auto& files = arguments->Positional;
    // Zero files or more than two are rejected with an empty message, leaving the text to Wrong.
    if (files.empty() || files.size() > 2) return syntax.Wrong("");
    EncodeOptions options;
    options.Source = files[0];
    if (files.size() == 2) options.Destination = files[1];
    // An option that was not given is passed on as -1, so EncodeFile receives -1 for both an
    // absent --bitrate and an absent --vbr.
    options.Bitrate = static_cast<int>(arguments->Integer("--bitrate").value_or(-1));
    options.VbrQuality = static_cast<int>(arguments->Integer("--vbr").value_or(-1));
    options.Mono = arguments->Has("--mono");
    options.WavWrapped = arguments->Has("--wav-wrapped");
    options.Overwrite = arguments->Has("--force");
    const bool quiet = arguments->Has("--quiet");

    CliInterruptGuard interruptGuard;
    // The progress label uses only the source's file name, so /music/song.wav shows as "Encoding
    // song.wav".
    CliProgress progress("Encoding " + options.Source.filename().string());
    // The job reports signed counts, which are cast to the unsigned ones CliProgress takes.
    options.Progress = [&](int64_t done, int64_t total) {
        if (!quiet) progress.update(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
        return CliInterruptGuard::KeepGoing();
    };
    try {
        const EncodeResult result = EncodeFile(options);
        progress.finish();
        // Unlike convert, a stopped encode keeps its partial output; the guard's status replaces
        // the 0 returned for a completed run.
        if (result.Stopped) {
            CliFail("encode",
                    "interrupted; '" + result.Written.string() + "' holds what was encoded until then");
            status = CliInterruptGuard::ExitStatus();
        } else {
            std::printf("%s\n", result.Written.c_str());
        }
        // DitheredFrom is 0 when no reduction happened; otherwise it holds the source's bit depth,
        // for example 24, which prints "24-bit samples reduced to 16 bits with TPDF dither".
        if (result.DitheredFrom)
            CliFail("encode",
                    std::to_string(result.DitheredFrom) + "-bit samples reduced to 16 bits with TPDF dither");
        // Tag-loss and dither notes go to stderr through CliFail, but neither changes status.
        if (const std::string note = TagLossNote(result.Written, result.TagsNotCarried); !note.empty())
            CliFail("encode", note);
    } catch (const std::exception& e) {
        progress.finish();
        status = CliFail("encode", e.what());
        // An exception thrown after Ctrl-C returns the guard's interrupt status instead of
        // CliFail's.
        if (const int interrupted = CliInterruptGuard::ExitStatus()) status = interrupted;
    }
    return status;
}

CliCommandRegistration registration{
    {"encode",
     "  encode IN.wav [OUT] [--bitrate KBPS] [--vbr Q] [--mono] [--wav-wrapped] [--force]\n"
     "                     encode a WAV file to MP3 (OUT defaults to IN.Mp3)\n",
     encode}};

} // namespace
