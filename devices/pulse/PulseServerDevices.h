#pragma once
// The sinks and sources of the sound server (PulseAudio, or PipeWire through its PulseAudio
// service), asked for through libpulse loaded by name.
//
// Each call connects afresh, reads the server's defaults, sinks and sources, and disconnects, so a
// device plugged in or unloaded shows at the next call. The wait is bounded: a server that does
// not answer counts as no server. Safe to call from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PulseServerDevice {
    std::string name;        // what a stream connects to ("alsa_output.…", "….monitor")
    std::string description; // what the user sees ("Built-in Audio Analog Stereo")
    bool monitor = false;    // a source that carries what a sink plays
};

struct PulseServerDevices {
    bool reached = false; // false: no library, no server, or no answer in time
    std::string defaultSink, defaultSource;
    std::vector<PulseServerDevice> sinks, sources; // in the server's order
};

PulseServerDevices ReadPulseServerDevices(const std::string& libraryName = "libpulse.so.0");

// The description of the named device in `list`, or empty.
std::string PulseDescriptionOf(const std::vector<PulseServerDevice>& list, const std::string& name);

// Tells when a sink or source goes away while a stream uses it. The server would otherwise move
// the stream to another device without a word, and the user would hear it somewhere else.
//
// One connection for the process (made at the first Watch, kept until shutdown) subscribes to the
// server's sink and source events; `gone` runs on that connection's thread, once, when the device
// is removed or the server is lost. It must only flag and wake: no locks, no waiting.
class PulseDeviceWatch {
public:
    // 0 when nothing can be watched (no library, no server); `gone` then never runs.
    static uint64_t Watch(bool sink, const std::string& name, std::function<void()> gone);
    // After it returns, `gone` of that watch is not running and never runs.
    static void Unwatch(uint64_t token);
};
