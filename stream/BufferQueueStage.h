#pragma once
// A queueing stage: the buffers pushed into it are copied into a bounded queue, and a worker
// thread of its own pushes them on downstream in the same order. Put in front of a slow consumer
// (the MP3 encoder), it lets the components above run on one core while the consumer runs on
// another; what the consumer receives is the same sequence of bytes, cut the same way.
//
// Threads: BufferReady runs on the producer's thread and waits only while the queue is full. The
// worker is the only thread that calls downstream pushes. Stopped, Reset and Closed first wait
// until the queue is empty and the worker idle, so downstream sees them after every buffer, as
// without the stage. An exception thrown downstream on the worker is kept and rethrown on the
// producer's next push (or by the next Stopped or Closed); buffers after it are dropped. A pull
// (BufferLoad) passes straight through, after the queue has drained.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/MMDSPComponent.h"

class BufferQueueStage : public TMMDSPComponent {
public:
    // `depth`: buffers the queue holds before the producer waits.
    explicit BufferQueueStage(int depth = 8);
    ~BufferQueueStage() override;

    void Opened() override;
    void Closed() override;
    void Stopped() override;
    void Reset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // Waits until every queued buffer has gone downstream; rethrows a downstream failure.
    void Drain();

private:
    struct Slot {
        TMMAudioBuffer header{};
        std::vector<uint8_t> data;
    };
    void startWorker();
    void stopWorker();
    void workerMain();

    const size_t depth_;
    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::deque<Slot> queue_;
    std::vector<Slot> spare_; // slots whose memory is reused
    bool busy_ = false;       // the worker is pushing a buffer downstream
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};
