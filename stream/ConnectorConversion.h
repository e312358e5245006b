#pragma once
// How a connector shows a compressed stream: a conversion to PCM made by whoever knows the
// codecs. The stream framework knows none, so a higher layer registers a factory once at start;
// without one, a connector on a compressed stream passes the audio on and displays nothing.

#include <cstdint>
#include <functional>
#include <memory>

#include "stream/WaveFormat.h"

class ConnectorConversion {
public:
    virtual ~ConnectorConversion() = default;
    // The PCM format the conversion produces.
    virtual const WAVEFORMATEX* OutputFormat() const = 0;
    // The most bytes one Convert call can produce.
    virtual int32_t MaxOutputBytes() const = 0;
    // Converts `bytes` bytes of the source stream. Returns how many PCM bytes lie at `output`
    // (valid until the next call); 0 when nothing came out this time.
    virtual int32_t Convert(const uint8_t* data, int32_t bytes, const uint8_t*& output) = 0;
};

// Makes a conversion of `source` taking chunks of up to `chunkBytes`, or null when there is none.
using ConnectorConversionFactory =
    std::function<std::unique_ptr<ConnectorConversion>(const WAVEFORMATEX* source, int32_t chunkBytes)>;

// Installs the factory (an empty function removes it). Called from the main thread.
void SetConnectorConversionFactory(ConnectorConversionFactory factory);
// Null when no factory is installed or it has no conversion for `source`.
std::unique_ptr<ConnectorConversion> CreateConnectorConversion(const WAVEFORMATEX* source,
                                                               int32_t chunkBytes);
