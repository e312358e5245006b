#pragma once
// The wave service back ends of this build, in one small table (WaveBackends.cpp), best first.
// Each back end registers in one file of its own folder (alsa/AlsaWaveBackend.cpp): a name and a
// factory. DefaultWaveService takes the first back end whose factory gives a service, so the
// table is the only place that knows which back ends exist; adding one is adding its folder and
// its registration file, and naming the entry in the table.

#include <memory>
#include <span>

#include "devices/WaveService.h"

struct WaveBackend {
    const char* name;
    // A new service, or null when the back end cannot run here.
    std::shared_ptr<WaveService> (*create)();
};

// The table, best first.
std::span<const WaveBackend* const> WaveBackends();
