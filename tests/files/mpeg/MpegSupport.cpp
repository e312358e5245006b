/*
 * Builds the MPEG fixture folder once per test process and gives helpers for reading the results.
 * It does this by running the make-mpeg-fixtures script into a temporary folder, reading WAV
 * samples and draining a TMMMpeg decoder.
 */
#include "MpegSupport.h"

#include <cstdlib>
#include <cstring>

#include "../FileTestSupport.h"

const std::string& MpegFixtures() {
    // The lambda runs only on first use. It yields an empty path when a tool is missing or the
    // script fails, so callers can skip.
    static const std::string folder = [] {
        for (const char* tool : {"lame", "sox", "ffmpeg", "mpg123"})
            if (!HaveTool(tool)) return std::string();
        // Static, so the folder outlives the lambda and lasts the whole run.
        static TempFolder made;
        const char* source = std::getenv("TONALIS_SOURCE_DIR");
        const std::string script =
            std::string(source ? source : TONALIS_TEST_SOURCE_DIR) + "/tests/files/mpeg/make-mpeg-fixtures";
        std::string errors;
        if (RunCommand("'" + script + "' '" + made.Path().string() + "'", &errors) != 0) return std::string();
        return made.Path().string();
    }();
    return folder;
}

std::string MpegFixture(const std::string& name) {
    return MpegFixtures() + "/" + name;
}

std::vector<int16_t> WavSamples(const std::string& path) {
    const auto bytes = ReadBytes(path);
    // Skips the 12-byte RIFF header, then walks chunks that each have an 8-byte id and size
    // header.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // Clamps to the bytes actually present and keeps only whole 16-bit samples.
            const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<int16_t> samples(n);
            std::memcpy(samples.data(), &bytes[at + 8], n * 2);
            return samples;
        }
        // Odd-sized chunks carry one pad byte.
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<int16_t> DecodeRest(TMMMpeg& mpeg, int32_t chunk) {
    std::vector<int16_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int32_t n = mpeg.ReadDecoded(buffer.data(), chunk);
        if (n <= 0) break;
        const size_t old = out.size();
        out.resize(old + static_cast<size_t>(n) / 2);
        std::memcpy(out.data() + old, buffer.data(), static_cast<size_t>(n));
    }
    return out;
}
