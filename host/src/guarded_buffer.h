// A block buffer the host owns and hands to a plug-in, with guard zones of canary floats on both sides: a
// plug-in that writes past either end of its buffer changes a canary, which a checking host finds after
// the call (PatchChecks::check_guards), instead of the write corrupting whatever lies next to the buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace sehost {
namespace detail {

class GuardedBuffer {
public:
    // Floats of guard on each side: far more than an off-by-some loop reaches.
    static constexpr size_t kGuardFloats = 64;

    void assign(size_t size) {
        m_size = size;
        m_storage.assign(size + 2 * kGuardFloats, 0.0f);
        Restore();
    }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    float* data() { return m_storage.data() + kGuardFloats; }
    const float* data() const { return m_storage.data() + kGuardFloats; }
    float& operator[](size_t index) { return data()[index]; }
    float operator[](size_t index) const { return data()[index]; }
    const float* begin() const { return data(); }

    enum class Breach { None, BeforeStart, AfterEnd };
    // Which guard zone a write reached since the last look (after the end when both), and puts the
    // canaries back so that one write is reported once.
    Breach Check() {
        if (m_storage.empty()) return Breach::None;
        const bool before = !Intact(m_storage.data());
        const bool after = !Intact(m_storage.data() + kGuardFloats + m_size);
        if (!before && !after) return Breach::None;
        Restore();
        return after ? Breach::AfterEnd : Breach::BeforeStart;
    }

private:
    // A signalling NaN with a payload no computation produces; compared as bits.
    static constexpr uint32_t kCanaryBits = 0x7FA5C0DEu;

    static bool Intact(const float* zone) {
        for (size_t i = 0; i < kGuardFloats; ++i) {
            uint32_t bits;
            std::memcpy(&bits, zone + i, sizeof bits);
            if (bits != kCanaryBits) return false;
        }
        return true;
    }
    void Restore() {
        float canary;
        std::memcpy(&canary, &kCanaryBits, sizeof canary);
        for (size_t i = 0; i < kGuardFloats; ++i) {
            m_storage[i] = canary;
            m_storage[kGuardFloats + m_size + i] = canary;
        }
    }

    std::vector<float> m_storage;
    size_t m_size = 0;
};

}  // namespace detail
}  // namespace sehost
