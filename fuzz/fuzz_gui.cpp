// The GUI dispatcher: every opcode, known or not, with any pin, value, coordinates and flags, on the
// modules with a GUI side. The values the modules give their GUI pins must keep their contracts.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "fuzz_input.h"
#include "secontract/contract_file.h"
#include "sevalidate/contracts.h"
#include "sevalidate/probe_host.h"
#include "sevalidate/trace_checks.h"

namespace {

// Makes the contract file beside the plug-in (read once) the one the GUI rules come from.
void UseContractOf(const std::shared_ptr<sehost::PluginLibrary>& library) {
    // Keyed by library address, so each library's contract file is read at most once per process
    // and later calls reuse the parsed copy.
    static std::map<const sehost::PluginLibrary*, secontract::ContractFile> contracts;
    auto it = contracts.find(library.get());
    if (it == contracts.end()) {
        const std::string path = secontract::ContractPathBeside(library->path());
        it = contracts.emplace(library.get(), secontract::read_contract_file(path)).first;
    }
    sevalidate::UseContract(&it->second, library->modules());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sefuzz::FuzzInput in(data, size);
    // Rebuilt for each input from every module whose description has a GUI side, across all
    // plug-ins.
    std::vector<std::pair<std::shared_ptr<sehost::PluginLibrary>, int>> with_gui;
    for (const auto& library : sefuzz::Plugins()) {
        for (const sehost::ModuleInfo& module : library->modules()) {
            if (module.has_gui) {
                with_gui.emplace_back(library, module.index);
            }
        }
    }
    const auto& [library, module] = with_gui[in.Pick(with_gui.size())];
    const sehost::ModuleInfo& info = library->module(module);
    sevalidate::HostConfig config;
    config.with_gui = true;
    config.block_size = 32;
    sevalidate::ProbeHost host(library, module, config);
    // An instance that fails to start or has no GUI ends the run without a finding.
    if (host.AddInstance() < 0 || !host.HasGui(0)) {
        return 0;
    }
    std::vector<int> gui_pins;
    for (const sehost::PinInfo& pin : info.pins) {
        if (pin.is_gui()) {
            gui_pins.push_back(pin.index);
        }
    }
    host.Open();
    // A zeroed 256-byte buffer passed as the pointer argument of every dispatch.
    unsigned char window[256] = {};
    for (int step = 0; step < 2000 && !in.empty(); ++step) {
        const uint8_t op = in.Byte();
        // Half the op values set a GUI pin; the same 32 bits go in both as an integer and as a
        // float, so NaNs and denormals reach the module.
        if (op < 128 && !gui_pins.empty()) {
            const int pin = gui_pins[in.Pick(gui_pins.size())];
            const uint32_t bits = in.U32();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            host.SetGuiValue(0, pin, static_cast<int32_t>(bits), f);
        } else if (op < 250) {
            // op values 128 to 249 choose one of sixteen opcodes.
            const int32_t opcode = static_cast<int32_t>(op % 16);
            if (opcode == GD_CLOSE || opcode == GD_INITIALISE || opcode == GD_PIN_VALUE_CHANGE) {
                continue;  // the host's own lifecycle and notifications, not the panel's
            }
            const intptr_t answer = host.GuiDispatch(0, opcode, static_cast<int32_t>(in.U32()),
                                                     static_cast<int32_t>(in.U32()), window, in.Float());
            // Any opcode above GD_DISCONNECT must answer 0; a nonzero answer aborts with the
            // opcode and the answer printed.
            if (opcode > GD_DISCONNECT && answer != 0) {
                std::fprintf(stderr, "unknown GUI opcode %d answered %ld\n", opcode, static_cast<long>(answer));
                std::abort();
            }
        } else {
            // op values 250 to 255 advance processing by 1 to 256 samples.
            host.Run(1 + in.Byte());
        }
    }
    // The contract is installed after the steps, just before the recorded GUI pin values are
    // checked against its gui rules.
    UseContractOf(library);
    const std::string wrong = sevalidate::GuiViolation(info, host.trace(0), sevalidate::ContractFor(info).gui_rules);
    // Host faults are reported first, otherwise the contract message is printed; either one
    // aborts.
    if (host.fault_count() != 0 || !wrong.empty()) {
        std::fprintf(stderr, "%s\n", host.fault_count() != 0 ? host.faults().front().c_str() : wrong.c_str());
        std::abort();
    }
    return 0;
}
