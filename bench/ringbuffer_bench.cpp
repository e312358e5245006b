// A duplex ring buffer moving 8 KiB entries: a push and a pull per iteration on one thread, and a
// producer thread against a pulling consumer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "stream/MMRingBuffer.h"

namespace {

// 8192 bytes is 2048 frames of 16-bit stereo, the format in cd.
constexpr uint32_t EntryBytes = 8192;
// The one format both benchmarks give the ring: 16-bit, 2 channels, 44100 Hz.
const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);

// One allocation holds a TMMAudioBuffer header followed by `bytes` of payload filled with 0x22;
// lpData points at that payload and dwBytesRecorded says it is full, so BufferReady sees a whole
// entry.
struct Buffer {
    explicit Buffer(uint32_t bytes) : memory(sizeof(TMMAudioBuffer) + bytes, 0x22) {
        header()->lpData = AudioBufferData(header());
        header()->dwBufferLength = bytes;
        header()->dwBytesRecorded = bytes;
    }
    // The header is the start of the vector's storage, so memory must never be resized while the
    // header is in use.
    TMMAudioBuffer* header() { return reinterpret_cast<TMMAudioBuffer*>(memory.data()); }
    std::vector<uint8_t> memory;
};

// Format, queue mode, entry count and entry size are set before Opened and Started: 20 entries of
// EntryBytes each.
void openDuplex(TMMRingBuffer& ring) {
    ring.SetPWaveFormat(&cd);
    ring.SetQueueMode(qmDuplex);
    ring.SetNumBuffers(20);
    ring.SetBufferSize(EntryBytes);
    ring.Opened();
    ring.Started();
}

void BM_DuplexPutGet(benchmark::State& state) {
    TMMRingBuffer ring;
    openDuplex(ring);
    Buffer in(EntryBytes), out(EntryBytes);
    for (int i = 0; i < 11; ++i)
        ring.BufferReady(in.header()); // past half full: data, not silence
    // Each iteration adds one entry and takes one, so the fill level stays at the 11 put in above.
    for (auto _ : state) {
        ring.BufferReady(in.header());
        // BufferLoad fills dwBytesRecorded, so length and count are reset before every pull.
        out.header()->dwBufferLength = EntryBytes;
        out.header()->dwBytesRecorded = 0;
        bool more = false;
        ring.BufferLoad(out.header(), more);
        benchmark::DoNotOptimize(out.header()->dwBytesRecorded);
    }
    // Closed runs before the ring goes out of scope.
    ring.Closed();
    state.SetBytesProcessed(state.iterations() * EntryBytes);
}
BENCHMARK(BM_DuplexPutGet);

// A producer thread pushes whenever the ring is not full and yields when it is, while the timed
// loop pulls; the ring is used by both threads at once, and OnEmpty counts the pulls that found it
// empty.
void BM_DuplexProducerConsumer(benchmark::State& state) {
    TMMRingBuffer ring;
    openDuplex(ring);
    std::atomic<int> empties{0};
    ring.OnEmpty = [&](TMMComponent*) { ++empties; };
    std::atomic<bool> run{true};
    std::thread producer([&] {
        Buffer in(EntryBytes);
        // A relaxed load is enough here, since run only carries the stop request.
        while (run.load(std::memory_order_relaxed)) {
            if (ring.QueueFull())
                std::this_thread::yield();
            else
                ring.BufferReady(in.header());
        }
    });
    Buffer out(EntryBytes);
    for (auto _ : state) {
        out.header()->dwBufferLength = EntryBytes;
        out.header()->dwBytesRecorded = 0;
        bool more = false;
        ring.BufferLoad(out.header(), more);
        benchmark::DoNotOptimize(out.header()->dwBytesRecorded);
    }
    // The producer is stopped and joined before Closed and before ring and empties, which its
    // lambda refers to, leave scope.
    run = false;
    producer.join();
    ring.Closed();
    state.SetBytesProcessed(state.iterations() * EntryBytes);
    state.counters["empty_reads"] = empties.load();
}
// Reported in wall-clock time, which includes any time the pulls spend against the producer.
BENCHMARK(BM_DuplexProducerConsumer)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
