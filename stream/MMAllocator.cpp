/*
 * Pools blocks from calloc that Release marks idle instead of freeing, so repeated requests reuse
 * memory. Allocate takes an idle block of exactly the size asked, else the first idle one large
 * enough, else a new block. Only Compact and FreeAll give memory back to the heap, and one mutex
 * guards the list.
 */
#include "stream/MMAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TMMAllocator::~TMMAllocator() {
    FreeAll();
}

void* TMMAllocator::Allocate(unsigned, size_t bytes) {
    std::lock_guard guard(lock_);
    Block* chosen = nullptr;
    for (auto& b : blocks_)
        if (b.useCount == 0 && b.size == bytes) {
            chosen = &b;
            break;
        }
    if (!chosen)
        for (auto& b : blocks_)
            if (b.useCount == 0 && b.size >= bytes) {
                chosen = &b;
                break;
            }
    if (!chosen) {
        // A zero-byte request still gets a real block, so Release has a non-null address to find.
        void* p = std::calloc(1, bytes ? bytes : 1);
        if (!p) return nullptr;
        blocks_.push_back({p, bytes, 0});
        chosen = &blocks_.back();
    }
    chosen->useCount = 1;
    return chosen->address;
}

void TMMAllocator::Release(void*& address) {
    if (!address) return;
    std::lock_guard guard(lock_);
    for (auto& b : blocks_)
        if (b.address == address) {
            if (b.useCount > 0) --b.useCount;
            break;
        }
    address = nullptr;
}

void TMMAllocator::FreeAll() {
    std::lock_guard guard(lock_);
    for (auto& b : blocks_)
        std::free(b.address);
    blocks_.clear();
}

void TMMAllocator::Compact() {
    std::lock_guard guard(lock_);
    auto it = std::remove_if(blocks_.begin(), blocks_.end(), [](const Block& b) {
        if (b.useCount != 0) return false;
        std::free(b.address);
        return true;
    });
    blocks_.erase(it, blocks_.end());
}

TMMAudioBuffer* TMMAllocator::AllocateAudioBuffer(size_t bytes) {
    auto* buffer = static_cast<TMMAudioBuffer*>(Allocate(0, sizeof(TMMAudioBuffer) + bytes));
    if (!buffer) return nullptr;
    // Only the header is zeroed: a reused block keeps its old data bytes, and dwBufferLength is
    // the size asked for even when the block is larger.
    std::memset(static_cast<void*>(buffer), 0, sizeof(TMMAudioBuffer));
    buffer->lpData = AudioBufferData(buffer);
    buffer->dwBufferLength = static_cast<uint32_t>(bytes);
    return buffer;
}

size_t TMMAllocator::BlockCount() const {
    std::lock_guard guard(lock_);
    return blocks_.size();
}
