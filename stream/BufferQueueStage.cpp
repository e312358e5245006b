/*
 * The producer copies each pushed buffer into a Slot, reusing one from spare_ when it can. The
 * worker pops slots in order, pushes each one downstream with the mutex released, and returns it
 * to spare_, so buffer memory is recycled rather than freed. One mutex and one condition variable
 * carry every hand-off: the producer waits for room, Drain waits for an empty queue with busy_
 * clear, and the worker waits for work or quit_.
 */
#include "stream/BufferQueueStage.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

// A depth below 1 becomes 1, so the producer's wait for room can always end.
BufferQueueStage::BufferQueueStage(int depth) : depth_(static_cast<size_t>(std::max(depth, 1))) {}

BufferQueueStage::~BufferQueueStage() {
    stopWorker();
}

void BufferQueueStage::startWorker() {
    if (worker_.joinable()) return;
    {
        std::lock_guard guard(mutex_);
        quit_ = false;
        failure_ = nullptr;
    }
    worker_ = std::thread([this] { workerMain(); });
}

void BufferQueueStage::stopWorker() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard guard(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    worker_.join();
    std::lock_guard guard(mutex_);
    while (!queue_.empty()) {
        spare_.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
}

void BufferQueueStage::workerMain() {
    pthread_setname_np(pthread_self(), "tonalis-queue");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // Buffers still queued are pushed after quit_ is set; the worker leaves only once the
        // queue is empty.
        if (queue_.empty()) return; // quit with nothing left
        Slot slot = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // After a failure, later slots are dropped but still recycled, so a waiting producer keeps
        // getting room and wakes.
        const bool failed = failure_ != nullptr;
        lock.unlock();
        std::exception_ptr error;
        if (!failed) {
            try {
                TMMDSPComponent::BufferReady(&slot.header);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        if (error && !failure_) failure_ = error;
        busy_ = false;
        spare_.push_back(std::move(slot));
        changed_.notify_all();
    }
}

void BufferQueueStage::Drain() {
    std::unique_lock lock(mutex_);
    if (worker_.joinable()) changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failure_) {
        auto error = failure_;
        failure_ = nullptr;
        std::rethrow_exception(error);
    }
}

void BufferQueueStage::Opened() {
    startWorker();
    TMMDSPComponent::Opened();
}

void BufferQueueStage::Closed() {
    std::exception_ptr error;
    try {
        Drain();
    } catch (...) {
        error = std::current_exception();
    }
    stopWorker();
    TMMDSPComponent::Closed();
    if (error) std::rethrow_exception(error);
}

void BufferQueueStage::Stopped() {
    Drain();
    TMMDSPComponent::Stopped();
}

void BufferQueueStage::Reset() {
    Drain();
    TMMDSPComponent::Reset();
}

void BufferQueueStage::BufferReady(PWaveHdr lpWaveHdr) {
    if (!worker_.joinable()) {
        TMMDSPComponent::BufferReady(lpWaveHdr); // not opened: no worker to hand to
        return;
    }
    std::unique_lock lock(mutex_);
    // The producer also wakes on a stored failure, so the failure is rethrown here instead of
    // blocking. It is cleared first, so the push after that one goes through normally. The slot in
    // flight counts against depth_.
    changed_.wait(lock, [this] { return queue_.size() + (busy_ ? 1 : 0) < depth_ || failure_; });
    if (failure_) {
        auto error = failure_;
        failure_ = nullptr;
        std::rethrow_exception(error);
    }
    Slot slot;
    if (!spare_.empty()) {
        slot = std::move(spare_.back());
        spare_.pop_back();
    }
    // The copy runs without the lock, so the worker keeps pushing meanwhile; a reused slot's
    // vector only ever grows.
    lock.unlock();
    const uint32_t bytes = lpWaveHdr->dwBytesRecorded;
    if (slot.data.size() < bytes) slot.data.resize(bytes);
    if (bytes) std::memcpy(slot.data.data(), lpWaveHdr->lpData, bytes);
    slot.header = *lpWaveHdr;
    // The queued header points at the slot's own copy, so the caller may reuse its buffer as soon
    // as this returns.
    slot.header.lpData = slot.data.data();
    slot.header.dwBufferLength = bytes;
    lock.lock();
    queue_.push_back(std::move(slot));
    lock.unlock();
    changed_.notify_all();
}

int BufferQueueStage::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    Drain();
    return TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
}
