// Between a module's ports and its instance in the patch: what the inputs carry into the patch, and
// the outputs copied back into the host's buffers.
//
// Inputs are announced as the host drives them. A connected audio or CV input is streamed block by
// block straight from the host's buffer (no per-sample call); an unconnected one (null) holds 0 and is
// announced static, as is a setting (an audio-rate input shown as a control port), which holds its
// sample value until the port changes. A port that is connected or disconnected between runs changes
// its source at the next run's first frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sehost/host.h"
#include "selv2/ports.h"

namespace selv2 {

class PortFeed {
public:
    // Room for the ports of `ports` (the module has `pins` pins) at this block size; at load time.
    void Prepare(const ModulePorts& ports, size_t pins, int32_t block_size);
    void Connect(uint32_t port, void* data) {
        if (port < m_data.size()) m_data[port] = data;
    }
    void* data(size_t port) const { return m_data[port]; }
    // The port of a pin, or -1.
    int port_of_pin(int pin) const {
        return pin >= 0 && static_cast<size_t>(pin) < m_port_of_pin.size() ? m_port_of_pin[static_cast<size_t>(pin)]
                                                                           : -1;
    }

    // Before the patch starts: each input's source from what the host has connected and set by now, as
    // a patch file's initial values would be.
    void Attach(sehost::Patch& patch, int instance);
    // Once the patch has started, outside run(): room made for the changes of source that runs make, so
    // that a run allocates nothing.
    void Reserve();
    // At the start of a run whose first frame is at `run_base`: control and setting changes, and changes
    // of connection, take effect at that frame. `queued` counts the events this queues.
    void BeginRun(uint64_t run_base, size_t& queued);
    // After every block: the module's outputs into the host's buffers (held over what it slept through).
    void CopyBlock(uint64_t block_clock, int32_t frames);
    // The samples [from, to) of the block under way were computed by the module.
    void MarkProcessed(uint64_t from, uint64_t to);
    void WriteControlOutputs();
    void Silence(uint32_t frames);

private:
    void SourceFor(size_t port, std::optional<uint64_t> clock);  // no clock: before start

    const ModulePorts* m_ports = nullptr;
    sehost::Patch* m_patch = nullptr;
    int m_instance = 0;
    uint64_t m_run_base = 0;                            // patch clock of the run's first frame
    std::vector<void*> m_data;                          // by port
    std::vector<int> m_port_of_pin;                     // by pin: port index, or -1
    std::vector<sehost::Patch::ValuePin> m_value_pins;  // control inputs: their pins, resolved at activation
    std::vector<float> m_sent;         // control and setting inputs: the port value last passed on (NaN: none)
    std::vector<uint8_t> m_streamed;   // audio and CV inputs: streamed from the host's buffer (else held at 0)
    std::vector<float> m_held;         // signal outputs: the last sample written
    std::vector<uint8_t> m_processed;  // by sample of the block under way: computed by the module
    uint32_t m_processed_count = 0;
};

}  // namespace selv2
