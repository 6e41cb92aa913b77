// Reading a fuzzer's bytes as a sequence of choices: each read takes what it needs from the front and
// answers zeros once the input is used up, so every input is a valid script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sehost/host.h"

namespace sefuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    float Float() {
        const uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // One of n (n > 0).
    size_t Pick(size_t n) { return n == 0 ? 0 : Byte() % n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The four plug-ins, loaded once per fuzzing process.
inline const std::vector<std::shared_ptr<sehost::PluginLibrary>>& Plugins() {
    static const std::vector<std::shared_ptr<sehost::PluginLibrary>> plugins = [] {
        std::vector<std::shared_ptr<sehost::PluginLibrary>> list;
        for (const char* name : {"RZ_Glide", "RZ_BiQuad_Filter_Coeff", "kt_MidiHold", "kt_7seg"}) {
            list.push_back(sehost::PluginLibrary::Load(std::string(SE_PLUGIN_DIR) + "/" + name + ".sem"));
        }
        return list;
    }();
    return plugins;
}

}  // namespace sefuzz
