/*
 * Exposes plug-in files to Python as sehost.load and the Plugin, Module and Pin classes. load
 * turns a str or os.PathLike into a path, looks for it in the working folder and then
 * sehost.plugin_dirs, and wraps the shared library in a Plugin. Each access to Plugin.modules
 * builds new ModuleView values that pair a module's pin table with what its contract file says.
 * Pin and Module pickle by value as tuples of bytes, numbers and nested tuples, so they need no
 * plug-in file to unpickle. Plugin pickles only its path and loads the file again. choose_module
 * resolves a patch-style module= choice by name, id or index.
 */
#include "plugin.h"

#include <pybind11/stl.h>

#include "exceptions.h"
#include "pin_lookup.h"
#include "pin_values.h"
#include "secontract/contract_file.h"
#include "sepatch/pin_text.h"
#include "sepatch/pin_values.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace py = pybind11;

namespace sepy {
namespace {

// Strips trailing spaces only, not tabs or leading spaces: "Gain  " becomes "Gain", and a text of
// spaces alone becomes the empty string.
std::string trim_right(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The shared_ptr keeps the library alive for as long as this Python object, or anything else
// sharing the pointer, holds it.
struct Plugin {
    std::shared_ptr<sehost::PluginLibrary> library;
};

// Entries are offered only for a list pin that declares its extra text; any other pin, or a list
// pin without that text, answers None.
py::object pin_entries(const sehost::PinInfo& pin) {
    if (pin.datatype != DT_ENUM || !pin.datatype_extra) return py::none();
    return py::cast(pin.list_entries());
}

// The declared default; a list pin's as its entry's text, as list pins answer everywhere.
py::object pin_default(const sehost::PinInfo& pin) {
    // A pin that declares no default answers None rather than a zero or an empty text.
    if (!pin.default_value) return py::none();
    if (pin.datatype == DT_ENUM) {
        const std::vector<std::string> entries = pin.list_entries();
        const double index = sepatch::default_value(pin);
        // The index is used only when it falls inside the entries and names an entry with some
        // non-space character. For example, with entries ["A","B"] and index 2, the check fails
        // and the raw declared text is returned instead.
        if (index >= 0 && index < static_cast<double>(entries.size()) &&
            entries[static_cast<size_t>(index)].find_first_not_of(' ') != std::string::npos)
            return py::str(entries[static_cast<size_t>(index)]);
    }
    // Other pins give the default exactly as declared, as text and not converted into a number.
    return py::str(*pin.default_value);
}

// A list pin's extra text holds its entries, which pin_entries reads, so only non-list pins report
// it as a range.
py::object pin_range(const sehost::PinInfo& pin) {
    if (pin.datatype == DT_ENUM || !pin.datatype_extra) return py::none();
    return py::str(*pin.datatype_extra);
}

// Descriptions pickle by value, so that they travel to machines without the plug-in (Dask workers
// answering with them, a notebook's saved results).
py::tuple optional_text(const std::optional<std::string>& text) {
    // The (present, bytes) pair keeps an absent text apart from an empty one, and bytes carry the
    // text unchanged even when it is not valid UTF-8.
    return text ? py::make_tuple(true, py::bytes(*text)) : py::make_tuple(false, py::bytes());
}

// This is the inverse of optional_text. The pair is borrowed as a tuple without a type check, so
// it expects exactly what optional_text produced.
std::optional<std::string> text_of(const py::handle& pair) {
    const py::tuple items = py::reinterpret_borrow<py::tuple>(pair);
    if (!items[0].cast<bool>()) return std::nullopt;
    return items[1].cast<std::string>();
}

// Nine fields in a fixed order. pin_from_state reads them back by position, so adding or
// reordering a field must change both functions and the size check.
py::tuple pin_state(const sehost::PinInfo& pin) {
    return py::make_tuple(pin.index, py::bytes(pin.label), pin.direction, pin.datatype, pin.flags,
                          optional_text(pin.default_value), optional_text(pin.datatype_extra), pin.binds_member,
                          pin.audio_index);
}

sehost::PinInfo pin_from_state(const py::tuple& state) {
    // The size check rejects tuples of another shape. A field of the wrong type still fails later,
    // in its cast.
    if (state.size() != 9) throw PatchError("not a pickled sehost.Pin");
    sehost::PinInfo pin;
    pin.index = state[0].cast<int>();
    pin.label = state[1].cast<std::string>();
    pin.direction = state[2].cast<int32_t>();
    pin.datatype = state[3].cast<int32_t>();
    pin.flags = state[4].cast<int32_t>();
    pin.default_value = text_of(state[5]);
    pin.datatype_extra = text_of(state[6]);
    pin.binds_member = state[7].cast<bool>();
    pin.audio_index = state[8].cast<int>();
    return pin;
}

// An absent number pickles as None, which number_of reads back as absent.
py::object optional_number(const std::optional<double>& x) { return x ? py::object(py::float_(*x)) : py::none(); }

std::optional<double> number_of(const py::handle& x) {
    if (x.is_none()) return std::nullopt;
    return x.cast<double>();
}

// Nine fields, with the role stored as its integer value. metadata_from_state reads them back by
// position in the same order.
py::tuple metadata_state(const secontract::PinMetadata& m) {
    return py::make_tuple(static_cast<int>(m.role), m.unit, m.per_volt, optional_number(m.minimum),
                          optional_number(m.maximum), optional_number(m.default_value), optional_number(m.step),
                          m.group, m.channel);
}

secontract::PinMetadata metadata_from_state(const py::tuple& state) {
    if (state.size() != 9) throw PatchError("not pickled pin metadata");
    secontract::PinMetadata m;
    m.role = static_cast<secontract::PinRole>(state[0].cast<int>());
    m.unit = state[1].cast<std::string>();
    m.per_volt = state[2].cast<double>();
    m.minimum = number_of(state[3]);
    m.maximum = number_of(state[4]);
    m.default_value = number_of(state[5]);
    m.step = number_of(state[6]);
    m.group = state[7].cast<std::string>();
    m.channel = state[8].cast<std::string>();
    return m;
}

// The metadata slot is None when the contract file said nothing about this pin, and
// view_from_state restores that as an empty optional.
py::tuple view_state(const PinView& pin) {
    return py::make_tuple(pin_state(pin.info), pin.metadata ? py::object(metadata_state(*pin.metadata)) : py::none());
}

PinView view_from_state(const py::tuple& state) {
    if (state.size() != 2) throw PatchError("not a pickled sehost.Pin");
    // Metadata starts empty and is filled only when the second item is not None.
    PinView pin{pin_from_state(state[0].cast<py::tuple>()), std::nullopt};
    if (!state[1].is_none()) pin.metadata = metadata_from_state(state[1].cast<py::tuple>());
    return pin;
}

// Eleven items, with the metadata as a dict keyed by pin index. No library handle is stored, so
// unpickling needs neither the plug-in file nor its contract.
py::tuple module_state(const ModuleView& view) {
    const sehost::ModuleInfo& module = view.info;
    py::list pins;
    for (const sehost::PinInfo& pin : module.pins) pins.append(pin_state(pin));
    py::dict metadata;
    for (const auto& [index, pin] : view.metadata.pins) metadata[py::int_(index)] = metadata_state(pin);
    return py::make_tuple(module.index, py::bytes(module.name), py::bytes(module.id), py::bytes(module.about),
                          module.flags, module.flags_ex, module.sdk_version, module.has_gui, pins,
                          view.metadata.category, metadata);
}

ModuleView module_from_state(const py::tuple& state) {
    // The size must match the eleven items that module_state writes.
    if (state.size() != 11) throw PatchError("not a pickled sehost.Module");
    sehost::ModuleInfo module;
    module.index = state[0].cast<int>();
    module.name = state[1].cast<std::string>();
    module.id = state[2].cast<std::string>();
    module.about = state[3].cast<std::string>();
    module.flags = state[4].cast<int32_t>();
    module.flags_ex = state[5].cast<int32_t>();
    module.sdk_version = state[6].cast<int32_t>();
    module.has_gui = state[7].cast<bool>();
    for (const py::handle pin : state[8].cast<py::list>())
        module.pins.push_back(pin_from_state(py::reinterpret_borrow<py::tuple>(pin)));
    // Metadata starts default-constructed; the category and each pin's entry are then filled from
    // the state.
    ModuleView view{std::move(module), {}};
    view.metadata.category = state[9].cast<std::string>();
    for (const auto& [index, pin] : state[10].cast<py::dict>())
        view.metadata.pins[index.cast<int>()] = metadata_from_state(pin.cast<py::tuple>());
    return view;
}

// Copies the pin's contract metadata when the module has an entry for its index. The resulting
// PinView owns its data and so does not depend on the ModuleView it came from.
PinView pin_view(const ModuleView& module, const sehost::PinInfo& pin) {
    const secontract::PinMetadata* metadata = module.metadata.pin(pin.index);
    return PinView{pin, metadata ? std::optional<secontract::PinMetadata>(*metadata) : std::nullopt};
}

// Calls module_metadata once for each module, so every read of Plugin.modules repeats the contract
// lookup and builds fresh views.
std::vector<ModuleView> module_views(const sehost::PluginLibrary& library) {
    std::vector<ModuleView> views;
    for (const sehost::ModuleInfo& module : library.modules())
        views.push_back(ModuleView{module, module_metadata(library, module)});
    return views;
}

}  // namespace

// The contract is bound against every module of the library, then asked for this module by id. Any
// std::exception raised while loading or binding it gives empty metadata rather than an error.
secontract::ModuleMetadata module_metadata(const sehost::PluginLibrary& library, const sehost::ModuleInfo& module) {
    try {
        const std::optional<secontract::BoundContract> contract =
            secontract::load_contract_beside(library.path(), library.modules());
        // An empty optional means there is no contract beside the file, and this falls through to
        // the empty metadata.
        if (contract) return contract->module_metadata(module.id);
    } catch (const std::exception&) {
        // A contract file that cannot be read or does not fit: the pin table alone.
    }
    return {};
}

// Reads the Python attribute on each call, so a change to sehost.plugin_dirs made from Python
// applies to the next load.
std::vector<std::string> plugin_dirs() {
    return py::module_::import("sehost").attr("plugin_dirs").cast<std::vector<std::string>>();
}

std::shared_ptr<sehost::PluginLibrary> load_library(const std::string& name, bool reload) {
    // The working folder comes first in the list, ahead of every folder from sehost.plugin_dirs.
    std::vector<std::string> folders{"."};
    for (const std::string& folder : plugin_dirs()) folders.push_back(folder);
    const std::optional<std::string> path = sepatch::find_in_folders(name, folders);
    // The error lists every folder that was searched, in search order.
    if (!path) throw PluginError(name + ": no such plug-in file (looked in " + sepatch::join(folders, ", ") + ")");
    try {
        // Only HostError is rewrapped as PluginError, prefixed with the name as given. Other
        // exceptions pass through unchanged.
        return reload ? sehost::PluginLibrary::Reload(*path) : sehost::PluginLibrary::Load(*path);
    } catch (const sehost::HostError& e) {
        throw PluginError(name + ": " + e.what());
    }
}

const sehost::ModuleInfo& choose_module(const sehost::PluginLibrary& library, const py::object& which) {
    const std::vector<sehost::ModuleInfo>& modules = library.modules();
    // An empty library is reported before any name or index is looked at.
    if (modules.empty()) throw PluginError(library.path() + " holds no modules");
    if (py::isinstance<py::str>(which)) {
        // Both the wanted text and each module's name and id lose their trailing spaces before
        // comparison. "Filter " therefore matches a module named "Filter", and the first module in
        // order that matches wins.
        const std::string wanted = trim_right(which.cast<std::string>());
        std::vector<std::string> known;
        for (const sehost::ModuleInfo& module : modules) {
            if (trim_right(module.name) == wanted || trim_right(module.id) == wanted) return module;
            // Only names, not ids, are collected for the error message. They are gathered while
            // the search goes on, so the list is complete only when nothing matched.
            known.push_back(sepatch::show_text(module.name));
        }
        throw PatchError(library.path() + " has no module named " + sepatch::in_quotes(wanted) +
                         " (modules: " + sepatch::join(known, ", ") + ")");
    }
    // PyIndex_Check admits Python ints and numpy integer scalars. bool is excluded so that True
    // does not become module 1, and ndarray is excluded because a 0-d integer array would also
    // pass. A float such as 1.0 fails the check and reaches the TypeError.
    const bool whole = PyIndex_Check(which.ptr()) && !py::isinstance<py::bool_>(which) &&
                       !py::isinstance(which, py::module_::import("numpy").attr("ndarray"));
    // number_value raises PatchError naming "module=" when the index hook itself misbehaves.
    const std::optional<double> index = whole ? number_value(which, "module=") : std::nullopt;
    if (!index)
        throw py::type_error("module= takes an index (an int) or a name (a str), not " +
                             py::repr(py::type::of(which)).cast<std::string>());
    // There is no negative indexing. With three modules, -1 and 3 both fail, the latter reading
    // "has no module 3 (it holds 3)".
    if (*index < 0 || *index >= static_cast<double>(modules.size()))
        throw PatchError(library.path() + " has no module " + sepatch::format_number(*index) + " (it holds " +
                         std::to_string(modules.size()) + ")");
    return modules[static_cast<size_t>(*index)];
}

void bind_plugins(py::module_& m) {
    // What the contract file says of the pin, or None.
    auto meta = [](auto read) {
        return [read](const PinView& pin) -> py::object {
            if (!pin.metadata) return py::none();
            return read(*pin.metadata);
        };
    };
    // Empty text is treated as absent, so unit, group, channel and category never return "".
    auto text_or_none = [](const std::string& text) { return text.empty() ? py::object(py::none()) : py::str(text); };
    py::class_<PinView>(m, "Pin", "One pin as its module describes it. Pickles by value.")
        .def_property_readonly(
            "index", [](const PinView& pin) { return pin.info.index; },
            "Description index, the number in \"label#index\".")
        .def_property_readonly("label", [](const PinView& pin) { return pin.info.label; })
        .def_property_readonly(
            "direction", [](const PinView& pin) { return sepatch::direction_name(pin.info.direction); },
            "\"in\" or \"out\" (or the number the module declared).")
        .def_property_readonly(
            "type", [](const PinView& pin) { return sepatch::datatype_name(pin.info.datatype); },
            "\"audio\", \"midi\", \"list\", \"bool\", \"int\", \"float\" or \"type N\".")
        .def_property_readonly(
            "default", [](const PinView& pin) { return pin_default(pin.info); },
            "The default as declared (volts for audio pins; a list pin's entry text), or None.")
        .def_property_readonly(
            "flags", [](const PinView& pin) { return sepatch::flag_names(pin.info.flags); },
            "Flag names: \"ui\" (a GUI pin), \"ui-shared\", \"private\", \"auto-repeat\", \"patch-store\", or hex "
            "bits.")
        .def_property_readonly(
            "gui", [](const PinView& pin) { return pin.info.is_gui(); }, "A GUI pin: set and read on the panel side.")
        .def_property_readonly(
            "entries", [](const PinView& pin) { return pin_entries(pin.info); },
            "The entries of a list pin, index 0 first; None for other pins.")
        .def_property_readonly(
            "range", [](const PinView& pin) { return pin_range(pin.info); },
            "The range text of an audio pin in volts (\"max,min,max,min\"), or None.")
        .def_property_readonly(
            "role", meta([](const secontract::PinMetadata& d) -> py::object {
                // A role with no key, the empty text, reads as None.
                const std::string key = secontract::PinRoleKey(d.role);
                return key.empty() ? py::object(py::none()) : py::str(key);
            }),
            "What the pin carries, as its contract file says: \"audio\" (sound), \"cv\" (a signal that is not "
            "sound), \"control\" (an input that is a setting); None when it says nothing.")
        .def_property_readonly("unit",
                               meta([text_or_none](const secontract::PinMetadata& d) { return text_or_none(d.unit); }),
                               "The unit of the pin's values (\"ms\", \"Hz\", \"V\", ...), or None.")
        .def_property_readonly(
            "scale", meta([text_or_none](const secontract::PinMetadata& d) { return text_or_none(d.scale_text()); }),
            "How volts read in the unit, \"1 V = 1 ms\", or None.")
        .def_property_readonly("unit_range", meta([](const secontract::PinMetadata& d) -> py::object {
                                   // Both bounds are needed; a contract that gives only a minimum
                                   // or only a maximum yields None.
                                   if (!d.minimum || !d.maximum) return py::none();
                                   return py::make_tuple(*d.minimum, *d.maximum);
                               }),
                               "(minimum, maximum) in the unit, as the contract file gives them, or None.")
        .def_property_readonly("unit_default",
                               meta([](const secontract::PinMetadata& d) { return optional_number(d.default_value); }),
                               "The default in the unit, or None.")
        .def_property_readonly("step", meta([](const secontract::PinMetadata& d) { return optional_number(d.step); }),
                               "The step in the unit, or None.")
        .def_property_readonly("group",
                               meta([text_or_none](const secontract::PinMetadata& d) { return text_or_none(d.group); }),
                               "The port group of a stereo pair, or None.")
        .def_property_readonly(
            "channel", meta([text_or_none](const secontract::PinMetadata& d) { return text_or_none(d.channel); }),
            "\"left\", \"right\" or \"center\" within its group, or None.")
        .def(py::pickle(&view_state, &view_from_state))
        .def("__repr__", [](const PinView& view) {
            // A GUI pin shows "GUI " before its type name, so panel-side pins stand out in
            // listings.
            const sehost::PinInfo& pin = view.info;
            std::string text = "<sehost.Pin #" + std::to_string(pin.index) + " " + sepatch::in_quotes(pin.label) + " " +
                               sepatch::direction_name(pin.direction) + " " + (pin.is_gui() ? "GUI " : "") +
                               sepatch::datatype_name(pin.datatype);
            return text + ">";
        });

    py::class_<ModuleView>(m, "Module", "One module of a plug-in file. Pickles by value.")
        .def_property_readonly("index", [](const ModuleView& module) { return module.info.index; })
        .def_property_readonly("name", [](const ModuleView& module) { return module.info.name; })
        .def_property_readonly("id", [](const ModuleView& module) { return module.info.id; })
        .def_property_readonly("about", [](const ModuleView& module) { return module.info.about; })
        .def_property_readonly(
            "has_gui", [](const ModuleView& module) { return module.info.has_gui; },
            "The module has a panel-side object.")
        .def_property_readonly(
            "category", [text_or_none](const ModuleView& module) { return text_or_none(module.metadata.category); },
            "What kind of module it is, as its contract file says (\"filter\", \"utility\", ...), or None.")
        .def_property_readonly("pins",
                               [](const ModuleView& module) {
                                   // Builds a new list on each access, with each pin's metadata
                                   // copied from the module.
                                   std::vector<PinView> pins;
                                   for (const sehost::PinInfo& pin : module.info.pins)
                                       pins.push_back(pin_view(module, pin));
                                   return pins;
                               })
        .def(
            "pin",
            [](const ModuleView& module, const std::string& name) {
                // find_pin resolves "label", "label#index" or "#index", and its errors reach
                // Python unchanged.
                return pin_view(module, find_pin(module.info, name));
            },
            py::arg("name"), "The pin named as patch files name it: \"label\", \"label#index\" or \"#index\".")
        .def(py::pickle(&module_state, &module_from_state))
        .def("__repr__", [](const ModuleView& module) {
            return "<sehost.Module " + std::to_string(module.info.index) + " " + sepatch::show_text(module.info.name) +
                   ">";
        });

    // Pickling stores only the library's path. Unpickling loads it again without reload, which, as
    // load_library's contract says, shares a live load when the file is unchanged.
    py::class_<Plugin>(m, "Plugin", "A loaded plug-in file. It pickles as its path: unpickling loads the file again.")
        .def(py::pickle([](const Plugin& plugin) { return py::make_tuple(plugin.library->path()); },
                        [](const py::tuple& state) {
                            // The state must be a single path; any other size is rejected.
                            if (state.size() != 1) throw PatchError("not a pickled sehost.Plugin");
                            return Plugin{load_library(state[0].cast<std::string>())};
                        }))
        .def_property_readonly("path", [](const Plugin& plugin) { return plugin.library->path(); })
        .def_property_readonly("modules", [](const Plugin& plugin) { return module_views(*plugin.library); })
        .def("__repr__", [](const Plugin& plugin) {
            return "<sehost.Plugin " + plugin.library->path() + ", " +
                   std::to_string(plugin.library->modules().size()) + " module(s)>";
        });

    m.def(
        "load",
        [](const py::object& path, bool reload) {
            // os.fspath accepts a str or any os.PathLike. Its result goes to load_library, which
            // searches the working folder and plugin_dirs.
            return Plugin{load_library(py::module_::import("os").attr("fspath")(path).cast<std::string>(), reload)};
        },
        py::arg("path"), py::kw_only(), py::arg("reload") = false,
        "Loads a plug-in file (.sem; a str or os.PathLike, looked for in the working folder, then in "
        "sehost.plugin_dirs) and describes its modules and pins. The file is loaded from a private copy: "
        "rebuilding or replacing it never touches a live Instance, and loading a rebuilt file gives its new code. "
        "reload=True always makes a new load with plug-in-wide state of its own, even when the file is "
        "unchanged. Raises PluginError when the file is missing or not a loadable plug-in.");
}

}  // namespace sepy
