#pragma once
// Canonical PCM WAV files written in a few lines: a 44-byte header and the samples as given.

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// A PCM file of `bits` (8 or 16) per sample whose interleaved sample k is sample(k), `frames` long.
inline void WritePcmWav(const std::string& path, int rate, int channels, int bits, uint32_t frames,
                        const std::function<int32_t(uint64_t)>& sample) {
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
    const uint32_t bytes = frames * blockAlign;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * blockAlign);
    u16(static_cast<uint16_t>(blockAlign));
    u16(static_cast<uint16_t>(bits));
    out.write("data", 4);
    u32(bytes);
    std::vector<char> block;
    block.reserve(1 << 16);
    const uint64_t samples = uint64_t(frames) * static_cast<uint64_t>(channels);
    for (uint64_t k = 0; k < samples; ++k) {
        const int32_t v = sample(k);
        if (bits == 8) {
            block.push_back(static_cast<char>(static_cast<uint8_t>(v + 128)));
        } else {
            block.push_back(static_cast<char>(v & 0xFF));
            block.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        if (block.size() >= (1 << 16) - 2) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// A 16-bit stereo 44100 Hz file of `seconds` whose every sample is `value`.
inline void WriteConstantWav(const std::string& path, double seconds, int16_t value) {
    WritePcmWav(path, 44100, 2, 16, static_cast<uint32_t>(seconds * 44100),
                [value](uint64_t) { return value; });
}
