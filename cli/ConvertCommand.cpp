// tonalis-cli convert: decodes an audio file to a 16-bit PCM WAVE file.

#include <cstdio>
#include <string>

#include "app/jobs/ConvertJob.h"
#include "cli/AudioFileCli.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

// The command takes the shared audio-file options from WithAudioFileOptions plus its own --quiet
// flag, and ReadAudioFileOptions below reads them back from the parsed arguments.
const CliSyntax syntax{
    "convert",
    "Usage: tonalis-cli convert IN OUT.wav [options] [--quiet]\n"
    "\n"
    "Decodes IN (a WAVE file of PCM of 8 to 64 bits, IEEE float, A-law, mu-law,\n"
    "IMA or Microsoft ADPCM or GSM 6.10 data, also extensible, RIFX and RF64\n"
    "files) into OUT, a 16-bit PCM WAVE file of the same channels and\n"
    "rate. An existing OUT is replaced only once the new file is complete; on\n"
    "any error or Ctrl-C no OUT is left behind. Shows a progress bar on a terminal.\n"
    "IN may also be an MPEG file (MP3, MP2, or MPEG data in a WAVE file).\n",
    WithAudioFileOptions({{"--quiet", CliKind::Flag, "", "no progress bar"}}),
    "",
};

int convert(int argc, char** argv) {
    int status = 0;
    // Parse returns no arguments when the run should end here, for example after --help or an
    // unknown option, and leaves the exit code in status.
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    if (arguments->Positional.size() != 2) return syntax.Wrong("give IN and OUT.wav (see --help)");
    const std::string& source = arguments->Positional[0];
    const std::string& target = arguments->Positional[1];
    const bool quiet = arguments->Has("--quiet");
    AudioFileOptions options = ReadAudioFileOptions(*arguments);
    CliInterruptGuard interruptGuard;
    CliProgress progress("converting");
    // The callback runs for every progress report, even with --quiet, because its return value
    // from KeepGoing is how ConvertFile learns that Ctrl-C or SIGTERM was requested.
    options.Progress = [&](uint64_t done, uint64_t total) {
        if (!quiet) progress.update(done, total);
        return CliInterruptGuard::KeepGoing();
    };
    try {
        const ConvertResult result = ConvertFile(source, target, options);
        progress.finish();
        std::printf("wrote %s\n", target.c_str());
        // A tag-loss note goes to stderr through CliFail, but its return value is dropped, so the
        // conversion still exits 0.
        if (const std::string note = TagLossNote(target, result.TagsNotCarried); !note.empty())
            CliFail("convert", note);
    } catch (const EMMError& e) {
        progress.finish();
        // A nonzero status from the interrupt guard means the exception came from an interrupted
        // run, so that case is reported and returned before the ordinary error path. Only EMMError
        // is caught here.
        if (const int interrupted = CliInterruptGuard::ExitStatus()) {
            CliFail("convert", "interrupted; nothing written");
            return interrupted;
        }
        return CliFail("convert", e.what());
    }
    return 0;
}

CliCommandRegistration registration{
    {"convert",
     "  convert IN OUT.wav decode a WAVE file of any codec the codec service reads\n"
     "                     to a 16-bit PCM WAVE file\n",
     convert}};

} // namespace
