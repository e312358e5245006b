#pragma once
// Helpers of the MP3 encoder tests: PCM signals made by sox, a head and a tail component to drive
// an encoder directly, decodes by mpg123 and ffmpeg, and the signal measures the tests compare.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "files/encoder/MMCustomMP3Encoder.h"
#include "stream/MMDSPComponent.h"

namespace encodertest {

// Interleaved 16-bit PCM made by sox: `effect` is what follows "synth SECONDS", e.g. "sine 1000".
inline std::vector<int16_t> SoxSignal(const TempFolder& folder, int rate, int channels, double seconds,
                                      const std::string& effect) {
    const std::string path =
        folder.File("signal-" + std::to_string(rate) + "-" + std::to_string(channels) + ".raw");
    const std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                " -b 16 -e signed-integer -t raw '" + path + "' synth " +
                                std::to_string(seconds) + " " + effect;
    std::string errors;
    if (RunCommand(command, &errors) != 0) throw std::runtime_error("sox failed: " + errors);
    return ReadSamples16(path);
}

inline std::vector<uint8_t> AsBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Decodes an MP3 (or WAV-wrapped MP3) file to interleaved 16-bit PCM of its own rate and channels.
inline std::vector<int16_t> DecodeWithMpg123(const std::string& mp3, const TempFolder& folder) {
    const std::string out = folder.File("mpg123.raw");
    std::string errors;
    if (RunCommand("mpg123 -q -s '" + mp3 + "' > '" + out + "'", &errors) != 0)
        throw std::runtime_error("mpg123 failed: " + errors);
    return ReadSamples16(out);
}

inline std::vector<int16_t> DecodeWithFfmpeg(const std::string& file, const TempFolder& folder) {
    const std::string out = folder.File("ffmpeg.raw");
    std::string errors;
    if (RunCommand("ffmpeg -v error -y -i '" + file + "' -f s16le -acodec pcm_s16le '" + out + "'",
                   &errors) != 0)
        throw std::runtime_error("ffmpeg failed: " + errors);
    return ReadSamples16(out);
}

inline double Rms(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// The signal-to-noise ratio in dB of `decoded` against `reference` over the middle of the signal,
// at the sample lag (within ±maxLag frames) that fits best. The decode is scaled by the gain that
// fits best first: the encoder may change the level by a fraction of a dB (the level is checked on
// its own), and the noise measured is what the coding added.
inline double BestSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                      int channels, int maxLag = 3000) {
    const size_t frames = std::min(reference.size(), decoded.size()) / channels;
    const size_t from = frames / 4, to = frames * 3 / 4;
    double best = -1e9;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double xx = 0, yy = 0, xy = 0;
        for (size_t f = from; f < to; f += 3) {
            const int64_t g = int64_t(f) + lag;
            if (g < 0 || size_t(g) * channels + channels > decoded.size()) continue;
            for (int c = 0; c < channels; ++c) {
                const double x = reference[f * channels + c];
                const double y = decoded[size_t(g) * channels + c];
                xx += x * x;
                yy += y * y;
                xy += x * y;
            }
        }
        if (xx <= 0 || yy <= 0) continue;
        const double noise = std::max(xx - xy * xy / yy, 1e-9);
        best = std::max(best, 10 * std::log10(xx / noise));
    }
    return best;
}

// The head of a test chain: holds a format and nothing else.
class FormatSource : public TMMDSPComponent {
public:
    explicit FormatSource(const WAVEFORMATEX& format) { SetPWaveFormat(&format); }
};

// Collects every byte pushed to it.
class CollectingSink : public TMMDSPComponent {
public:
    void BufferReady(PWaveHdr b) override {
        if (b) bytes.insert(bytes.end(), b->lpData, b->lpData + b->dwBytesRecorded);
        ++pushes;
        TMMDSPComponent::BufferReady(b);
    }
    std::vector<uint8_t> bytes;
    int pushes = 0;
};

// Opens, starts and feeds an encoder directly (source → encoder [→ sink]) in pieces of `piece`
// bytes, then stops and closes it.
inline void RunEncoder(TMMCustomMP3Encoder& encoder, const WAVEFORMATEX& format,
                       const std::vector<uint8_t>& pcm, size_t piece = 4096,
                       TMMDSPComponent* sink = nullptr) {
    FormatSource source(format);
    encoder.SetInput(&source);
    if (sink) encoder.SetOutput(sink);
    encoder.Opened();
    encoder.Started();
    std::vector<uint8_t> buffer(piece);
    for (size_t at = 0; at < pcm.size(); at += piece) {
        const size_t n = std::min(piece, pcm.size() - at);
        std::memcpy(buffer.data(), pcm.data() + at, n);
        TMMAudioBuffer header{};
        header.lpData = buffer.data();
        header.dwBufferLength = static_cast<uint32_t>(piece);
        header.dwBytesRecorded = static_cast<uint32_t>(n);
        encoder.BufferReady(&header);
    }
    encoder.Stopped();
    encoder.Closed();
    if (sink) encoder.SetOutput(nullptr);
    encoder.SetInput(nullptr);
}

inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(U16(b, at)) | uint32_t(U16(b, at + 2)) << 16;
}

// Offset and size of the first chunk `id` of a RIFF image, or {-1, 0}.
inline std::pair<int64_t, uint32_t> FindChunk(const std::vector<uint8_t>& b, const char* id) {
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = U32(b, at + 4);
        if (std::memcmp(b.data() + at, id, 4) == 0) return {int64_t(at), size};
        at += 8 + size + (size & 1);
    }
    return {-1, 0};
}

} // namespace encodertest
