/*
 * Tests BufferQueueStage, which receives buffers from a producer and hands copies to its output
 * component on a thread of its own. The Recorder sink stores each buffer's bytes and the calling
 * thread, and can throw on a chosen buffer. push overwrites its stack data after BufferReady
 * returns, so a stage that kept the pointer instead of copying would deliver 0xEE bytes. The tests
 * check order, complete delivery by the time Stopped returns, and that a sink exception resurfaces
 * to the producer.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "stream/BufferQueueStage.h"

namespace {

// Records what reaches it, on which thread; can be told to fail on the n-th buffer.
class Recorder : public TMMDSPComponent {
public:
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<std::thread::id> threads;
    // -1 never equals a count, so no throw; 3 throws on the fourth buffer, after three have been
    // recorded.
    int failAt = -1;
    void BufferReady(PWaveHdr b) override {
        if (static_cast<int>(buffers.size()) == failAt) throw std::runtime_error("disk full");
        // Only the dwBytesRecorded bytes are kept, not the full buffer length.
        buffers.emplace_back(b->lpData, b->lpData + b->dwBytesRecorded);
        threads.push_back(std::this_thread::get_id());
    }
};

void push(BufferQueueStage& stage, uint8_t value, uint32_t bytes) {
    std::vector<uint8_t> data(bytes, value);
    TMMAudioBuffer b{};
    b.lpData = data.data();
    b.dwBufferLength = b.dwBytesRecorded = bytes;
    stage.BufferReady(&b);
    data.assign(bytes, 0xEE); // the stage must have copied the data
}

TEST(BufferQueueStage, PassesEveryBufferInOrderOnItsOwnThreadBeforeTheStop) {
    BufferQueueStage stage(2);
    Recorder sink;
    stage.SetOutput(&sink);
    stage.Opened();
    for (int i = 0; i < 50; ++i)
        push(stage, static_cast<uint8_t>(i), static_cast<uint32_t>(1 + i % 7));
    stage.Stopped(); // the segment's stop walk reaches the sink after the stage: all has arrived
    ASSERT_EQ(sink.buffers.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(sink.buffers[i], std::vector<uint8_t>(1 + i % 7, uint8_t(i))) << i;
    // Delivery happens on a thread other than the test's.
    EXPECT_NE(sink.threads[0], std::this_thread::get_id());
    stage.Closed();
}

TEST(BufferQueueStage, ADownstreamFailureIsRaisedToTheProducer) {
    BufferQueueStage stage(2);
    Recorder sink;
    sink.failAt = 3;
    stage.SetOutput(&sink);
    stage.Opened();
    bool raised = false;
    // The exception may surface from a later BufferReady or from Drain; the try covers both.
    try {
        for (int i = 0; i < 20; ++i)
            push(stage, 1, 16);
        stage.Drain();
    } catch (const std::runtime_error& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(sink.buffers.size(), 3u);
    EXPECT_NO_THROW(stage.Closed());
}

} // namespace
