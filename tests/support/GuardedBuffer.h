#pragma once
// A payload with guard bytes on both sides, for routines compiled to vectorise: a loop that reads
// or writes one element too far, or takes the wrong tail path, changes a guard. The front guard
// has an odd element count so the payload is never 16-byte aligned.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

template <typename T> class GuardedBuffer {
public:
    explicit GuardedBuffer(const std::vector<T>& payload) : size_(payload.size()) {
        bytes_.assign((Front + size_ + Back) * sizeof(T), GuardByte);
        if (size_ > 0) std::memcpy(data(), payload.data(), size_ * sizeof(T));
    }
    explicit GuardedBuffer(size_t size) : GuardedBuffer(std::vector<T>(size)) {}

    T* data() { return reinterpret_cast<T*>(bytes_.data() + Front * sizeof(T)); }
    const T* data() const { return reinterpret_cast<const T*>(bytes_.data() + Front * sizeof(T)); }
    size_t size() const { return size_; }
    std::vector<T> Payload() const {
        std::vector<T> out(size_);
        if (size_ > 0) std::memcpy(out.data(), data(), size_ * sizeof(T));
        return out;
    }
    bool GuardsIntact() const {
        const size_t front = Front * sizeof(T), back = front + size_ * sizeof(T);
        auto guard = [](unsigned char b) { return b == GuardByte; };
        return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front), guard) &&
               std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(back), bytes_.end(), guard);
    }

private:
    static constexpr size_t Front = 3;
    static constexpr size_t Back = 16;
    static constexpr unsigned char GuardByte = 0xA5;
    size_t size_;
    // operator new aligns the storage for any element type; the front guard keeps that alignment.
    std::vector<unsigned char> bytes_;
};
