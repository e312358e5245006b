#pragma once
// IEEE float PCM (tag 3) of 32 or 64 bits: decoding to 16-bit PCM, full scale at +-1.0, rounded to
// the nearest step and held at the ends.

#include "files/codecs/CodecDriver.h"

class FloatDriver : public CodecDriver {
public:
    std::vector<CodecTagInfo> Tags() const override;
    bool Supports(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) const override;
    bool Suggest(const WAVEFORMATEX& source, WAVEFORMATEX& destination, uint32_t destinationBytes,
                 uint32_t flags) const override;
    std::unique_ptr<CodecStream> Open(const WAVEFORMATEX& source, const WAVEFORMATEX& destination,
                                      bool highQuality) const override;
    std::string Describe(const WAVEFORMATEX& format) const override;
};
