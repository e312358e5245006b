// The ALSA back end's entry in the table of wave service back ends.

#include "devices/WaveBackends.h"
#include "devices/alsa/AlsaWaveService.h"

extern const WaveBackend AlsaWaveBackend{
    "alsa", [] { return std::shared_ptr<WaveService>(std::make_shared<AlsaWaveService>()); }};
