// A bounded queue between exactly one producer thread and one consumer thread, without locks and
// without allocation after construction: the slots are made once, and push and pop fill or read a slot
// in place. The real-time thread may be either end; neither end ever waits for the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace plughost {

template <typename T>
class SpscQueue {
public:
    // `capacity` slots, each a copy of `prototype` (so that slots holding vectors are sized up front).
    explicit SpscQueue(size_t capacity, const T& prototype = T()) : m_slots(capacity + 1, prototype) {}
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer: `fill(T&)` writes the next slot; false (and no call) when the queue is full.
    template <typename Fill>
    bool push_with(Fill fill) {
        const size_t write = m_write.load(std::memory_order_relaxed);
        const size_t next = advance(write);
        if (next == m_read.load(std::memory_order_acquire)) return false;
        fill(m_slots[write]);
        m_write.store(next, std::memory_order_release);
        return true;
    }
    bool push(const T& value) {
        return push_with([&](T& slot) { slot = value; });
    }

    // Consumer: `read(T&)` reads the oldest slot; false (and no call) when the queue is empty.
    template <typename Read>
    bool pop_with(Read read) {
        const size_t at = m_read.load(std::memory_order_relaxed);
        if (at == m_write.load(std::memory_order_acquire)) return false;
        read(m_slots[at]);
        m_read.store(advance(at), std::memory_order_release);
        return true;
    }
    bool pop(T& value) {
        return pop_with([&](T& slot) { value = slot; });
    }

private:
    size_t advance(size_t index) const { return index + 1 == m_slots.size() ? 0 : index + 1; }

    std::vector<T> m_slots;  // one more than the capacity: a full queue leaves one slot free
    alignas(64) std::atomic<size_t> m_write{0};
    alignas(64) std::atomic<size_t> m_read{0};
};

}  // namespace plughost
