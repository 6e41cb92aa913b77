// Building a patch: instances made from their plug-ins (the objects, their own member addresses, the
// host's state for each pin) and the wires between their pins.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine.h"
#include "sehost/pin_values.h"

namespace sehost {
namespace detail {

int Engine::AddInstance(std::shared_ptr<PluginLibrary> library, int module_index, bool with_gui) {
    const ModuleInfo& info = library->module(module_index);
    auto inst = std::make_unique<Instance>();
    inst->engine = this;
    inst->id = static_cast<int>(instances.size());
    inst->library = library;
    inst->info = &info;
    // There is one PinState per declared pin. audio_pins keeps, in pin order, the indices of pins
    // with an audio index; DeliverNext looks pins up through it.
    inst->pins.resize(info.pins.size());
    for (size_t i = 0; i < info.pins.size(); ++i) {
        PinState& pin = inst->pins[i];
        pin.info = &info.pins[i];
        if (pin.info->audio_index >= 0) {
            inst->audio_pins.push_back(static_cast<int>(i));
        }
        if (pin.info->is_gui()) {
            // A DT_FLOAT GUI pin gets a Float value, any other GUI pin an Int. A parsed default
            // sets both fields, so 2.5 gives f 2.5 and i 3 (lround rounds halves away from zero).
            // The text keeps the raw default, or is empty without one.
            pin.gui.kind = pin.info->datatype == DT_FLOAT ? PinValue::Kind::Float : PinValue::Kind::Int;
            if (const std::optional<double> v = ParseDefault(*pin.info)) {
                pin.gui.f = static_cast<float>(*v);
                pin.gui.i = static_cast<int32_t>(std::lround(*v));
            }
            pin.gui.text = pin.info->default_value.value_or(std::string());
        }
    }
    // The id equals the instance's index in `instances`. The instance is stored and registered
    // before makeModule runs, which is handed raw as its last argument.
    Instance* raw = inst.get();
    instances.push_back(std::move(inst));
    Register(raw);

    // A failed creation leaves no instance behind (an object with a broken record is abandoned, not closed).
    auto abandon = [&](const std::string& why) {
        // pop_back removes exactly this instance because it was pushed last and nothing is added
        // before makeModule returns. The throw means the caller never receives the id.
        const std::string name = raw->Name();
        Unregister(raw);
        instances.pop_back();
        throw HostError(name + ": " + why);
    };
    // creating is true only while makeModule runs, for both the audio and the GUI side.
    raw->creating = true;
    void* record = nullptr;
    {
        CallScope scope(*this, raw->id, PluginCall::MakeModule);
        record = library->make_module()(module_index, SE_KIND_AUDIO, AudioCallback, raw);
    }
    raw->creating = false;
    if (record == nullptr) {
        abandon("makeModule with kind 1 answered null");
    }
    auto* audio = static_cast<SEMod_struct_base2*>(record);
    // The record is accepted only if it carries the audio magic, names raw as its host and has a
    // dispatcher.
    if (audio->magic != SE_AUDIO_MAGIC || audio->host_ptr != raw || audio->dispatcher_ptr == nullptr) {
        abandon("makeModule answered a record with a wrong magic, host pointer or dispatcher");
    }
    raw->audio = audio;
    // This object's own member addresses: the ones seen at enumeration belonged to another object.
    for (size_t i = 0; i < raw->pins.size(); ++i) {
        SEPinProperties properties;
        // The properties are zeroed first, so fields the plug-in leaves unset read as zero. A
        // pin's variable is taken only when the call answers nonzero.
        std::memset(&properties, 0, sizeof properties);
        if (CallAudio(*raw, PluginCall::GetPinProperties, MD_GET_PIN_PROPERTIES, static_cast<int32_t>(i), 0,
                      &properties, 0.0f) != 0) {
            raw->pins[i].variable = properties.variable_address;
        }
    }

    // A GUI object is made only when asked for and the module declares one. If it fails, the audio
    // object, already made, is closed before the instance is abandoned.
    if (with_gui && info.has_gui) {
        raw->creating = true;
        void* gui = nullptr;
        {
            CallScope scope(*this, raw->id, PluginCall::MakeModule);
            gui = library->make_module()(module_index, SE_KIND_GUI, reinterpret_cast<SEHostCallback>(GuiCallback), raw);
        }
        raw->creating = false;
        auto* gui_record = static_cast<SEGUI_struct_base*>(gui);
        if (gui_record == nullptr || gui_record->magic != SE_GUI_MAGIC || gui_record->host_ptr != raw ||
            gui_record->dispatcher_ptr == nullptr) {
            CloseAudio(*raw);
            abandon(gui_record == nullptr
                        ? "makeModule with kind 2 answered null"
                        : "makeModule kind 2 answered a record with a wrong magic, host pointer or dispatcher");
        }
        raw->gui = gui_record;
    }
    return raw->id;
}

void Engine::Connect(Endpoint out, Endpoint in) {
    Instance& from = Inst(out.instance);
    Instance& to = Inst(in.instance);
    PinState& a = Pin(from, out.pin);
    PinState& b = Pin(to, in.pin);
    const std::string ends = from.PinName(out.pin) + " to " + to.PinName(in.pin);
    if (out == in) {
        throw HostError("cannot connect " + ends + ": a pin cannot be wired to itself");
    }

    // Checks run in a fixed order (self-wire, wire kind, duplicates, direction, type, single
    // driver, cycle), so the first rule broken names the error.
    const bool gui_wire = a.info->is_gui() && b.info->is_gui();
    // Two GUI pins are joined on the GUI side only, IO_UI_SHARED ones too: their audio sides take the
    // net's value from the host whenever it changes.
    const bool audio_wire = !gui_wire && a.info->audio_index >= 0 && b.info->audio_index >= 0;
    if (!gui_wire && !audio_wire) {
        throw HostError("cannot connect " + ends + ": a GUI-only pin can only be wired to a GUI pin");
    }
    if (gui_wire && std::find(a.gui_links.begin(), a.gui_links.end(), in) != a.gui_links.end()) {
        throw HostError("cannot connect " + ends + ": already wired");
    }
    if (audio_wire) {
        if (!a.info->is_output() || b.info->is_output()) {
            throw HostError("cannot connect " + ends + ": a wire runs from an output to an input");
        }
        if (a.info->datatype != b.info->datatype) {
            throw HostError("cannot connect " + ends + ": data types differ (" + DatatypeName(a.info->datatype) +
                            " to " + DatatypeName(b.info->datatype) + ")");
        }
        if (std::find(a.downstream.begin(), a.downstream.end(), in) != a.downstream.end()) {
            throw HostError("cannot connect " + ends + ": already wired");
        }
        // A MIDI input accepts any number of wires; every other input accepts one.
        if (!b.upstream.empty() && b.info->datatype != DT_MIDI) {
            throw HostError("cannot connect " + ends + ": the input is already wired to " +
                            Inst(b.upstream.front().instance).PinName(b.upstream.front().pin));
        }
        // The new wire closes a cycle when its output's instance can already be reached from its input's.
        const bool cycle = out.instance == in.instance || Reaches(in.instance, out.instance);
        // The wire is added provisionally so ComputeOrder can name the instances in the cycle. It
        // is then removed before the throw, leaving the graph unchanged.
        a.downstream.push_back(in);
        b.upstream.push_back(out);
        if (cycle) {
            std::vector<int> cyclic;
            ComputeOrder(cyclic);
            a.downstream.pop_back();
            b.upstream.pop_back();
            std::string names;
            for (int id : cyclic) {
                names += (names.empty() ? "" : ", ") + Inst(id).Name();
            }
            throw HostError("cannot connect " + ends + ": the wires would form a cycle through " + names);
        }
    }
    // A GUI link is stored on both pins, so each end finds the other.
    if (gui_wire) {
        a.gui_links.push_back(in);
        b.gui_links.push_back(out);
    }
}

}  // namespace detail
}  // namespace sehost
