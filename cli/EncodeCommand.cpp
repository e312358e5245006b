// tonalis-cli encode: a WAV file to MP3, through a trigger-driven chain (WAV reader → trigger →
// MP3 encoder), as the file tools run it.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/jobs/EncodeJob.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/tags/SongTags.h"

namespace {

constexpr const char* Usage =
    "Usage: tonalis-cli encode IN.wav [OUT] [--bitrate KBPS] [--vbr Q] [--mono] [--wav-wrapped] [--force]\n"
    "\n"
    "Encodes a 16-bit PCM WAV file to MP3. OUT defaults to IN with its extension replaced by\n"
    "'.Mp3' (song.wav gives song.Mp3); an existing OUT is only replaced with --force, and the\n"
    "source itself never. Any other WAVE file convert reads is taken too: PCM wider than 16\n"
    "bits is reduced to 16 with TPDF dither (said on stderr), other codecs are decoded.\n"
    "\n"
    "  --bitrate KBPS   constant bit rate, 8 to 320 kbit/s (default 128); with --vbr the\n"
    "                   lowest rate the encoder may use (default 32)\n"
    "  --vbr Q          variable bit rate of quality Q, 0 (best) to 9\n"
    "  --mono           mix a stereo source down to one channel\n"
    "  --wav-wrapped    write the MP3 stream inside a RIFF/WAVE file\n"
    "  --force          replace an existing OUT\n"
    "  --quiet          no progress bar\n"
    "\n"
    "Ctrl-C stops the encoding; the file written so far is closed and valid.\n";

int fail(const std::string& message) {
    return CliFail("encode", message);
}

int encode(int argc, char** argv) {
    std::vector<std::string> files;
    long long bitrate = -1, vbr = -1;
    bool mono = false, wrapped = false, force = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tonalis-cli encode: %s needs a value\n", option);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--bitrate") {
            const char* text = value("--bitrate");
            if (!text) return 2;
            const auto v = CliParseInteger(text);
            if (!v || *v < 8 || *v > 320) {
                std::fprintf(stderr, "tonalis-cli encode: --bitrate must be 8 to 320, not '%s'\n", text);
                return 2;
            }
            bitrate = *v;
        } else if (arg == "--vbr") {
            const char* text = value("--vbr");
            if (!text) return 2;
            const auto v = CliParseInteger(text);
            if (!v || *v < 0 || *v > 9) {
                std::fprintf(stderr, "tonalis-cli encode: --vbr must be 0 to 9, not '%s'\n", text);
                return 2;
            }
            vbr = *v;
        } else if (arg == "--mono") {
            mono = true;
        } else if (arg == "--wav-wrapped") {
            wrapped = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli encode: unknown option '%s'\n", arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || files.size() > 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    EncodeOptions options;
    options.Source = files[0];
    if (files.size() == 2) options.Destination = files[1];
    options.Bitrate = static_cast<int>(bitrate);
    options.VbrQuality = static_cast<int>(vbr);
    options.Mono = mono;
    options.WavWrapped = wrapped;
    options.Overwrite = force;

    CliProgress progress("Encoding " + options.Source.filename().string());
    options.Progress = [&](int64_t done, int64_t total) {
        if (!quiet) progress.update(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
        return !CliInterruptGuard::Requested();
    };
    CliInterruptGuard interruptGuard;
    int status = 0;
    try {
        const EncodeResult result = EncodeFile(options);
        progress.finish();
        if (result.Stopped) {
            std::fprintf(stderr, "tonalis-cli encode: interrupted; '%s' holds what was encoded until then\n",
                         result.Written.c_str());
            status = 130;
        } else {
            std::printf("%s\n", result.Written.c_str());
        }
        if (result.DitheredFrom)
            std::fprintf(stderr, "tonalis-cli encode: %d-bit samples reduced to 16 bits with TPDF dither\n",
                         result.DitheredFrom);
        if (const std::string note = TagLossNote(result.Written, result.TagsNotCarried); !note.empty())
            std::fprintf(stderr, "tonalis-cli encode: %s\n", note.c_str());
    } catch (const std::exception& e) {
        progress.finish();
        status = fail(e.what());
    }
    return status;
}

CliCommandRegistration registration{
    {"encode",
     "  encode IN.wav [OUT] [--bitrate KBPS] [--vbr Q] [--mono] [--wav-wrapped] [--force]\n"
     "                     encode a WAV file to MP3 (OUT defaults to IN.Mp3)\n",
     encode}};

} // namespace
