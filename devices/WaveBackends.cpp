#include "devices/WaveBackends.h"

// Each back end's registration file defines its entry.
extern const WaveBackend AlsaWaveBackend;

namespace {

const WaveBackend* const Table[] = {
    &AlsaWaveBackend,
};

} // namespace

std::span<const WaveBackend* const> WaveBackends() {
    return Table;
}
