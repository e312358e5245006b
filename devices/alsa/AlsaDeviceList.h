#pragma once
// Which ALSA PCMs are the devices 0..N-1 of each direction, and which one is the mapper.
//
// Without overrides, in this order:
//  1. the sound server's devices (PulseAudio, or PipeWire through its PulseAudio service): for
//     input each source, monitors included, for output each sink, in the server's order and by
//     the server's description. Each is opened through ALSA's pulse PCM with that source or sink
//     (`pulse:DEVICE=…`), so ALSA stays the one path for wave input and output. Without a server,
//     the server PCMs (`pulse`, `pipewire`) take this place when they open.
//  2. one `plughw:CARD=…,DEV=…` per card device of the direction, named after card and device.
//  3. the other PCMs the ALSA configuration announces with a hint (described by the hint's first
//     line), when they open in the direction. Left out: `null`, `default`, `sysdefault` and the
//     per-card views (names with `CARD=`), which are the mapper or another view of a card.
// The mapper is the server's default (`pulse`, named after the default sink or source); without a
// server it is `default`, named after its hint.
//
// Overrides, for tests and unusual setups, are lists of PCM names separated by ';' (ALSA names
// themselves contain commas), used exactly as given, without a test open:
//   TONALIS_ALSA_DEVICES   both directions
//   TONALIS_ALSA_INPUTS    input only (wins over TONALIS_ALSA_DEVICES)
//   TONALIS_ALSA_OUTPUTS   output only (wins over TONALIS_ALSA_DEVICES)
//   TONALIS_ALSA_DEFAULT   the mapper's PCM (with a list override, `default` otherwise)
// Set to an empty string, a list override means "no devices".

#include <string>
#include <vector>

#include "devices/WaveService.h"

enum class AlsaDeviceKind { Default, ServerSource, ServerMonitor, ServerSink, Card, ConfiguredPcm };

// "default", "server-source", "server-monitor", "server-sink", "card", "configured-pcm".
const char* AlsaDeviceKindName(AlsaDeviceKind kind);

struct AlsaDevice {
    std::string pcm;         // the name snd_pcm_open takes
    std::string description; // what the user sees
    AlsaDeviceKind kind = AlsaDeviceKind::ConfiguredPcm;
    std::string serverName; // the server's sink or source behind a server device, else empty
};

struct AlsaDeviceListing {
    AlsaDevice mapper;
    std::vector<AlsaDevice> devices;
};

class AlsaDeviceList {
public:
    // Reads the devices afresh (asks the sound server, tries PCMs): tens of milliseconds.
    static AlsaDeviceListing Read(WaveDirection direction);
    // The ALSA name that opens the server's device `name` through the pulse PCM.
    static std::string ServerPcmName(const std::string& name);
    // False when `device` is a server device the server no longer has (unloaded, unplugged).
    static bool StillThere(const AlsaDevice& device);
};
