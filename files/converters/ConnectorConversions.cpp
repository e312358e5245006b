/*
 * Lets a connector turn a compressed stream into its PCM equivalent through a conversion chain.
 * RegisterConnectorConversions installs a factory that builds a low-quality chain sized to the
 * connector's chunk. The factory returns nullptr when there is no PCM equivalent or the chain has
 * no steps. Each Convert copies input into the chain, runs one chunk and exposes the last step's
 * output buffer.
 */
#include "files/converters/ConnectorConversions.h"

#include <algorithm>

#include "files/converters/ConversionChain.h"
#include "stream/ConnectorConversion.h"

namespace {

class ChainConversion : public ConnectorConversion {
public:
    ChainConversion(WaveFormatPtr pcm, PConversionChain chain)
        : pcm_(std::move(pcm)), chain_(std::move(chain)) {}

    const WAVEFORMATEX* OutputFormat() const override { return pcm_.get(); }
    int32_t MaxOutputBytes() const override {
        // The last step's destination buffer bounds the output of any single Convert.
        return static_cast<int32_t>(chain_->Steps.back()->Destination.size());
    }
    int32_t Convert(const uint8_t* data, int32_t bytes, const uint8_t*& output) override {
        // A display only needs what fits in one chunk; the connector hands chunks of that size.
        const uint32_t n =
            std::min<uint32_t>(static_cast<uint32_t>(std::max(bytes, 0)), ConversionInputRoom(*chain_));
        std::copy_n(data, n, ConversionInput(*chain_));
        const int32_t produced = ConvertChunk(*chain_, n);
        output = ConversionOutput(*chain_);
        // A negative result from the chain is reported as no output.
        return std::max(produced, 0);
    }

private:
    WaveFormatPtr pcm_;
    PConversionChain chain_;
};

} // namespace

void RegisterConnectorConversions() {
    SetConnectorConversionFactory(
        [](const WAVEFORMATEX* source, int32_t chunkBytes) -> std::unique_ptr<ConnectorConversion> {
            WaveFormatPtr pcm = PcmEquivalent(source);
            if (!pcm) return nullptr;
            PConversionChain chain =
                CreateConversion(source, pcm.get(), cqLow, static_cast<uint32_t>(std::max(chunkBytes, 1)));
            if (!chain || chain->Steps.empty()) return nullptr;
            return std::make_unique<ChainConversion>(std::move(pcm), std::move(chain));
        });
}
