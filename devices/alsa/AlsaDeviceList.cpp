/*
 * Builds the ALSA device list for one direction. An environment list, when set, replaces the whole
 * search. Otherwise the sound server's sinks or sources come first if the server answers, or else
 * the pulse and pipewire PCMs when they open. Then one entry per card device, found through the
 * control interfaces, then every remaining hinted PCM that fits the direction and opens. The
 * mapper comes from TONALIS_ALSA_DEFAULT, else the server's default device, else "default".
 * StillThere checks a server device against a fresh read of the server.
 */
#include "devices/alsa/AlsaDeviceList.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "devices/alsa/AlsaPcm.h"
#include "devices/pulse/PulseServerDevices.h"

namespace {

// One entry of ALSA's PCM name hints.
struct Hint {
    std::string name;
    std::string description;
    std::string ioid; // "Input", "Output" or empty for both
};

// A DESC hint may span several lines; only the first is kept. Null gives an empty string.
std::string firstLine(const char* text) {
    if (!text) return {};
    std::string line(text);
    if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    return line;
}

std::vector<Hint> readHints() {
    std::vector<Hint> hints;
    void** list = nullptr;
    // Card -1 asks ALSA for the hints of every card. A failure gives an empty list rather than an
    // error.
    if (snd_device_name_hint(-1, "pcm", &list) < 0 || !list) return hints;
    for (void** entry = list; *entry; ++entry) {
        char* name = snd_device_name_get_hint(*entry, "NAME");
        char* desc = snd_device_name_get_hint(*entry, "DESC");
        char* ioid = snd_device_name_get_hint(*entry, "IOID");
        // Entries without a NAME are skipped. ALSA returns malloc'd strings, so they are copied
        // first and freed on every path; free accepts null.
        if (name) hints.push_back({name, firstLine(desc), ioid ? ioid : ""});
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(list);
    return hints;
}

// A hint without an IOID serves both directions.
bool hintFits(const Hint& hint, WaveDirection direction) {
    if (hint.ioid.empty()) return true;
    return hint.ioid == (direction == WaveDirection::In ? "Input" : "Output");
}

// The test really opens the PCM, so a busy or broken device fails here and is left out of the
// list.
bool opensIn(const std::string& name, WaveDirection direction) {
    snd_pcm_t* pcm = nullptr;
    if (OpenAlsaPcm(name, direction, &pcm) != MMSYSERR_NOERROR) return false;
    snd_pcm_close(pcm);
    return true;
}

// Looks up the full name first, then the part before ':'. For example, "plughw:CARD=X,DEV=0" falls
// back to the "plughw" hint, and with no description at all the PCM name itself is returned.
std::string describe(const std::string& pcm, const std::vector<Hint>& hints) {
    const std::string base = pcm.substr(0, pcm.find(':'));
    for (const auto& want : {pcm, base})
        for (const auto& hint : hints)
            if (hint.name == want && !hint.description.empty()) return hint.description;
    return pcm;
}

// The variable for one direction takes precedence over the shared TONALIS_ALSA_DEVICES.
const char* overrideFor(WaveDirection direction) {
    if (const char* own =
            std::getenv(direction == WaveDirection::In ? "TONALIS_ALSA_INPUTS" : "TONALIS_ALSA_OUTPUTS"))
        return own;
    return std::getenv("TONALIS_ALSA_DEVICES");
}

// The `<=` also handles the segment after the last ';'. Names are trimmed of spaces and tabs, and
// empty ones are dropped, so " a ; ;b;" gives ["a", "b"].
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

bool isServerPcm(const std::string& name) {
    return name == "pulse" || name == "pipewire";
}

// The mapper, another name for it, or a view of a card listed on its own.
bool leftOut(const std::string& name) {
    // rfind(..., 0) == 0 tests for a prefix, so "sysdefault" and "sysdefault:CARD=..." are both
    // left out; names containing CARD= are left out because addCardDevices lists cards itself.
    return name == "null" || name == "default" || name.rfind("sysdefault", 0) == 0 ||
           name.find("CARD=") != std::string::npos;
}

// The JACK bridge is tried only while a JACK server runs: without one, libjack prints its own
// complaints on stderr at every try. A server keeps its socket in /dev/shm: "jack_NAME_UID_0"
// (JACK 2) or inside "jack-UID/" (JACK 1); "jack_db-UID" is only a leftover of any client.
bool jackServerRuns() {
    // Compiled once; regex_match must match the whole file name, so "jack_db-UID" does not count.
    static const std::regex socket(R"(jack_.+_[0-9]+_[0-9]+|jack-[0-9]+)");
    // With an error_code, a missing or unreadable /dev/shm yields no entries instead of throwing.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (std::regex_match(entry.path().filename().string(), socket)) return true;
    return false;
}

// One device per card device of the direction, found through the cards' control interfaces, so a
// device held by the sound server is still listed (its open then says it is busy).
void addCardDevices(WaveDirection direction, std::vector<AlsaDevice>& devices) {
    const auto stream = direction == WaveDirection::Out ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    // If an allocation fails its pointer stays null, and the loop condition then lists no cards.
    snd_ctl_card_info_malloc(&cardInfo);
    snd_pcm_info_malloc(&pcmInfo);
    int card = -1;
    // snd_card_next sets card to -1 after the last card, which ends the loop.
    while (cardInfo && pcmInfo && snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* control = nullptr;
        // A card whose control cannot be opened is skipped; there is nothing to close for it.
        if (snd_ctl_open(&control, ("hw:" + std::to_string(card)).c_str(), 0) < 0) continue;
        if (snd_ctl_card_info(control, cardInfo) >= 0) {
            const std::string cardId = snd_ctl_card_info_get_id(cardInfo);
            const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
            int device = -1;
            while (snd_ctl_pcm_next_device(control, &device) >= 0 && device >= 0) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, stream);
                if (snd_ctl_pcm_info(control, pcmInfo) < 0) continue; // not in this direction
                // Named by card id and device number through the plughw plug layer, which converts
                // formats for the device.
                devices.push_back({"plughw:CARD=" + cardId + ",DEV=" + std::to_string(device),
                                   cardName + ", " + snd_pcm_info_get_name(pcmInfo),
                                   AlsaDeviceKind::Card,
                                   {}});
            }
        }
        snd_ctl_close(control);
    }
    snd_pcm_info_free(pcmInfo);
    snd_ctl_card_info_free(cardInfo);
}

} // namespace

const char* AlsaDeviceKindName(AlsaDeviceKind kind) {
    switch (kind) {
    case AlsaDeviceKind::Default:
        return "default";
    case AlsaDeviceKind::ServerSource:
        return "server-source";
    case AlsaDeviceKind::ServerMonitor:
        return "server-monitor";
    case AlsaDeviceKind::ServerSink:
        return "server-sink";
    case AlsaDeviceKind::Card:
        return "card";
    case AlsaDeviceKind::ConfiguredPcm:
        return "configured-pcm";
    }
    // Reached only for a value outside the enumerators.
    return "configured-pcm";
}

std::string AlsaDeviceList::ServerPcmName(const std::string& name) {
    // Server names are plain identifiers; anything else is quoted for ALSA's argument parser.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
    return plain ? "pulse:DEVICE=" + name : "pulse:DEVICE=\"" + name + "\"";
}

bool AlsaDeviceList::StillThere(const AlsaDevice& device) {
    // Devices not tied to the server are treated as present. A server device costs a new read of
    // the server on every call.
    if (device.serverName.empty()) return true;
    const PulseServerDevices server = ReadPulseServerDevices();
    // Sinks are searched for ServerSink; every other kind, monitors included, is searched among
    // sources.
    const auto& list = device.kind == AlsaDeviceKind::ServerSink ? server.sinks : server.sources;
    return std::any_of(list.begin(), list.end(),
                       [&](const PulseServerDevice& known) { return known.name == device.serverName; });
}

AlsaDeviceListing AlsaDeviceList::Read(WaveDirection direction) {
    AlsaDeviceListing listing;
    const auto hints = readHints();
    // An empty TONALIS_ALSA_DEFAULT is ignored, like an unset one.
    const char* mapperOverride = std::getenv("TONALIS_ALSA_DEFAULT");
    auto describedMapper = [&](const std::string& pcm) {
        std::string description = describe(pcm, hints);
        // When no hint describes the PCM, describe returns the name itself, which is replaced by a
        // generic text.
        if (description == pcm) description = "Default sound device";
        return AlsaDevice{pcm, description, AlsaDeviceKind::Default, {}};
    };
    if (mapperOverride && *mapperOverride) listing.mapper = describedMapper(mapperOverride);

    // An override list replaces the server, card and hint search, and its names are not
    // test-opened.
    if (const char* list = overrideFor(direction)) {
        for (const auto& name : splitList(list))
            listing.devices.push_back({name, describe(name, hints), AlsaDeviceKind::ConfiguredPcm, {}});
        if (listing.mapper.pcm.empty()) listing.mapper = describedMapper("default");
        return listing;
    }

    auto& devices = listing.devices;
    const PulseServerDevices server = ReadPulseServerDevices();
    // Only when the server answered; otherwise its lists would be empty anyway.
    if (server.reached) {
        const bool in = direction == WaveDirection::In;
        for (const auto& device : in ? server.sources : server.sinks) {
            // Output always lists sinks; for input, monitor sources are kept apart from real
            // sources.
            const AlsaDeviceKind kind = !in              ? AlsaDeviceKind::ServerSink
                                        : device.monitor ? AlsaDeviceKind::ServerMonitor
                                                         : AlsaDeviceKind::ServerSource;
            // The server's own name is kept so StillThere can find the device again later.
            devices.push_back({ServerPcmName(device.name), device.description, kind, device.name});
        }
        if (listing.mapper.pcm.empty()) {
            const std::string& name = in ? server.defaultSource : server.defaultSink;
            // Without a server description for the default device, the hint text for "pulse" is
            // used.
            const std::string description = PulseDescriptionOf(in ? server.sources : server.sinks, name);
            listing.mapper = {"pulse",
                              description.empty() ? describe("pulse", hints) : description,
                              AlsaDeviceKind::Default,
                              {}};
        }
    } else {
        // Without a server, pulse is tried before pipewire, and each is added only if hinted for
        // this direction and it opens.
        for (const char* name : {"pulse", "pipewire"})
            for (const auto& hint : hints)
                if (hint.name == name && hintFits(hint, direction) && opensIn(hint.name, direction))
                    devices.push_back({hint.name,
                                       hint.description.empty() ? hint.name : hint.description,
                                       AlsaDeviceKind::ConfiguredPcm,
                                       {}});
    }
    if (listing.mapper.pcm.empty()) listing.mapper = describedMapper("default");

    // Card devices follow the server devices in card and device order.
    addCardDevices(direction, devices);

    for (const auto& hint : hints) {
        // Server PCMs were handled above; mapper aliases and card views are never listed from
        // hints.
        if (isServerPcm(hint.name) || leftOut(hint.name) || !hintFits(hint, direction)) continue;
        const bool known = std::any_of(devices.begin(), devices.end(),
                                       [&](const AlsaDevice& device) { return device.pcm == hint.name; });
        // Cheap checks come first, so the open test runs only for new names and the JACK bridge
        // only while a JACK server runs.
        if (known || (hint.name == "jack" && !jackServerRuns()) || !opensIn(hint.name, direction)) continue;
        devices.push_back({hint.name,
                           hint.description.empty() ? hint.name : hint.description,
                           AlsaDeviceKind::ConfiguredPcm,
                           {}});
    }
    return listing;
}
