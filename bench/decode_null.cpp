// Decodes an audio file through TMMAudioFile into nothing, as fast as it goes, and prints the wall
// time in seconds. bench/decode runs it beside `mpg123 -t` on the same file.
//   bench_decode_null FILE [ROUNDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "files/audiofile/MMAudioFile.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_decode_null FILE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    try {
        double best = 1e300;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            TMMAudioFile audio;
            audio.SetFileName(argv[1]);
            audio.OpenChain(16384);
            audio.StartChain();
            std::vector<uint8_t> buffer(16384);
            bool more = true;
            uint64_t bytes = 0;
            while (more)
                bytes += static_cast<uint64_t>(audio.ReadBuffer(buffer.data(), 16384, more));
            audio.CloseChain();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, s);
            if (bytes == 0) throw std::runtime_error("nothing decoded");
        }
        std::printf("%.3f\n", best);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_decode_null: %s\n", e.what());
        return 1;
    }
    return 0;
}
