#pragma once
// Carries integer PCM of any width the files deliver (8, 24, 32 and 64 bits) into the 16 bits the
// equalizer and the plug-ins work at. 8 bits widen exactly; wider samples are reduced with TPDF
// dither (two uniform values of one 16-bit step each), so the error is noise at the level of the
// last bit instead of distortion that follows the signal. The dither sequence starts anew with
// every stream, so a run gives the same file every time. 16-bit PCM and anything else passes as
// it is.
//
// Threads: the format is set on the main thread; BufferReady runs on the driving thread.

#include <cstdint>
#include <string>
#include <vector>

#include "stream/MMDSPComponent.h"

class TMMPcmTo16 : public TMMDSPComponent {
public:
    // The input's bits when they are reduced to 16 (0 when nothing is dithered).
    int DitheredFrom() const;

    void InputFormatChanged(const WAVEFORMATEX* format) override;
    void Started() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;

private:
    WaveFormatPtr input_;
    int inBits_ = 0; // 0: passes as it is
    std::vector<uint8_t> out_;
    uint32_t random_ = 1;
};

// The kernel: `samples` samples of `bits`-bit PCM (8, 24, 32 or 64) into 16 bits, with TPDF dither
// from `random` for the wider ones.
void ReducePcmTo16(const uint8_t* in, int bits, size_t samples, int16_t* out, uint32_t& random);

// What keeps a format out of a chain that works at 16-bit stereo between 4000 and 100000 Hz
// ("8.000 kHz, 24 Bit, 3 Channels: the equalizer takes 1 or 2 channels"); empty when it fits.
std::string EqualizerFormatRefusal(const WAVEFORMATEX* format);
