// tonalis-cli devices: the sound input and output devices.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "devices/WaveService.h"

namespace {

// One row of the listing, gathered before anything is printed. direction points at the "in" or
// "out" literal, and an empty kind or alsa is left out of the JSON.
struct DeviceLine {
    const char* direction;
    TMMDeviceId id;
    std::string name;
    std::string kind;
    std::string alsa;
};

const CliSyntax syntax{
    "devices",
    "Usage: tonalis-cli devices [--json]\n"
    "\n"
    "Lists the sound input devices, then the output devices, one a line as\n"
    "'in ID NAME' or 'out ID NAME'. ID -1 is the system default device.\n",
    {{"--json", CliKind::Flag, "",
      "the same as a JSON list of {\"direction\", \"id\", \"name\",\n"
      "\"kind\", \"alsa\"}: kind is default, server-source, server-monitor,\n"
      "server-sink, card or configured-pcm; alsa is the ALSA name that opens it"}},
};

int listDevices(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    // Any positional word is reported as an unknown option, because the command takes nothing but
    // --json.
    if (!arguments->Positional.empty())
        return syntax.Wrong("unknown option '" + arguments->Positional[0] + "'");
    const bool json = arguments->Has("--json");

    auto service = DefaultWaveService();
    std::vector<DeviceLine> lines;
    // Inputs are walked before outputs, so both the text and the JSON output list every input
    // device first.
    for (auto [direction, label] :
         {std::pair{WaveDirection::In, "in"}, std::pair{WaveDirection::Out, "out"}}) {
        const int count = service->DeviceCount(direction);
        // A direction with a zero or negative count is skipped entirely; if both are skipped,
        // lines stays empty.
        if (count <= 0) continue;
        // Ids start at MapperId, so the default-device entry comes before the numbered devices up
        // to count - 1.
        for (TMMDeviceId id = MapperId; id < count; ++id) {
            WaveDeviceCaps caps;
            const MMRESULT result = service->GetCaps(direction, id, caps);
            // One unreadable device ends the whole command with status 1. Nothing reaches stdout,
            // because printing only starts after both loops.
            if (result != MMSYSERR_NOERROR) {
                std::fprintf(stderr, "tonalis-cli devices: cannot read %s device %d: %s\n",
                             direction == WaveDirection::In ? "input" : "output", id,
                             WaveErrorMessage(*service, result).c_str());
                return 1;
            }
            lines.push_back({label, id, caps.productName, caps.kind, caps.address});
        }
    }

    if (json) {
        std::printf("[");
        for (size_t i = 0; i < lines.size(); ++i) {
            const DeviceLine& line = lines[i];
            // A comma goes before every element except the first. Two devices print as "[\n
            // {...},\n  {...}\n]".
            std::printf("%s\n  {\"direction\": \"%s\", \"id\": %d, \"name\": %s", i ? "," : "",
                        line.direction, line.id, CliJsonString(line.name).c_str());
            if (!line.kind.empty()) std::printf(", \"kind\": %s", CliJsonString(line.kind).c_str());
            if (!line.alsa.empty()) std::printf(", \"alsa\": %s", CliJsonString(line.alsa).c_str());
            std::printf("}");
        }
        // With no lines, this prints "[]", so --json still produces a valid list.
        std::printf("%s]\n", lines.empty() ? "" : "\n");
    } else {
        for (const auto& line : lines)
            std::printf("%s %d %s\n", line.direction, line.id, line.name.c_str());
    }
    // The warning goes to stderr only, and the exit status stays 0 even when no device is found.
    if (lines.empty()) std::fprintf(stderr, "tonalis-cli devices: no sound devices found\n");
    return 0;
}

CliCommandRegistration registration{
    {"devices",
     "  devices [--json]   list the sound input devices, then the output devices:\n"
     "                     one a line as 'in ID NAME' or 'out ID NAME', where ID is the\n"
     "                     device id the components take (-1 is the system default)\n",
     listDevices}};

} // namespace
