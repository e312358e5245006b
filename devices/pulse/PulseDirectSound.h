#pragma once
// The DirectSound-like interface on a PulseAudio server, with the client library loaded by name.
//
// The device list is the primary device (the server's default sink, with an empty id) followed by
// every sink in the server's order, named by their descriptions as the wave devices are; a device
// is "emulated" when its sink has no hardware behind it. A secondary ring is a playback
// stream: what the layer unlocks is written to the stream, Play/Stop uncork/cork it, a rewind
// flushes it; the play cursor is the byte being heard (read index minus the sink's latency,
// extrapolated between timing updates), the write cursor the server's read index. Volume and pan
// are the stream's channel volumes, the frequency its variable rate.
//
// Threads: one threaded main loop and one context per loaded library, shared by every stream.
// Calls lock the main loop; the library's callbacks only signal it.

#include <memory>
#include <string>

#include "devices/dsound/DirectSoundApi.h"

// Loads `libraryName` (once per process per name, kept until shutdown). Null, with `error` set,
// when the library or one of its functions is missing. Connecting to the server waits for the
// first use; without a server the device list is empty.
std::shared_ptr<DirectSoundApi> LoadPulseDirectSound(const std::string& libraryName,
                                                     std::string* error = nullptr);
