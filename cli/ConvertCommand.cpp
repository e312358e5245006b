// tonalis-cli convert: decodes an audio file to a 16-bit PCM WAVE file.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/jobs/ConvertJob.h"
#include "cli/AudioFileCli.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

int convert(int argc, char** argv) {
    std::vector<std::string> paths;
    bool quiet = false;
    AudioFileOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quiet")) {
            quiet = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("Usage: tonalis-cli convert IN OUT.wav [options] [--quiet]\n"
                        "\n"
                        "Decodes IN (a WAVE file of PCM of 8 to 64 bits, IEEE float, A-law, mu-law,\n"
                        "IMA or Microsoft ADPCM or GSM 6.10 data, also extensible, RIFX and RF64\n"
                        "files) into OUT, a 16-bit PCM WAVE file of the same channels and\n"
                        "rate. An existing OUT is replaced only once the new file is complete; on\n"
                        "any error no OUT is left behind. Shows a progress bar on a terminal.\n"
                        "IN may also be an MPEG file (MP3, MP2, or MPEG data in a WAVE file).\n"
                        "\n"
                        "Options (any file IN):\n%s",
                        AudioFileOptionsHelp);
            return 0;
        }
        std::string optionError;
        if (const int used = ParseAudioFileOption(i, argc, argv, options, optionError); used != 0) {
            if (used > 0) continue;
            std::fprintf(stderr, "tonalis-cli convert: %s\n", optionError.c_str());
            return 2;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "tonalis-cli convert: unknown option '%s'\n", argv[i]);
            return 2;
        }
        paths.emplace_back(argv[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "tonalis-cli convert: give IN and OUT.wav (see --help)\n");
        return 2;
    }
    CliProgress progress("converting");
    options.Progress = [&](uint64_t done, uint64_t total) {
        if (!quiet) progress.update(done, total);
        return true;
    };
    try {
        const ConvertResult result = ConvertFile(paths[0], paths[1], options);
        progress.finish();
        std::printf("wrote %s\n", paths[1].c_str());
        if (const std::string note = TagLossNote(paths[1], result.TagsNotCarried); !note.empty())
            std::fprintf(stderr, "tonalis-cli convert: %s\n", note.c_str());
    } catch (const EMMError& e) {
        progress.finish();
        std::fprintf(stderr, "tonalis-cli convert: %s\n", e.what());
        return 1;
    }
    return 0;
}

CliCommandRegistration registration{
    {"convert",
     "  convert IN OUT.wav decode a WAVE file of any codec the codec service reads\n"
     "                     to a 16-bit PCM WAVE file\n",
     convert}};

} // namespace
