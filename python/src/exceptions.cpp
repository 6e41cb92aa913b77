/*
 * Creates the two Python exception classes and one translator: PatchError and sehost::HostError
 * become PatchError, and PluginError becomes PluginError.
 */
#include "exceptions.h"

#include "sehost/host.h"

namespace py = pybind11;

namespace sepy {

void register_errors(py::module_& module) {
    // The objects are static, so they outlive this call and the translator can raise through them
    // without capturing them.
    static py::exception<PatchError> patch_error(module, "PatchError", PyExc_ValueError);
    static py::exception<PluginError> plugin_error(module, "PluginError", PyExc_OSError);
    patch_error.doc() = "A bad patch or value; the message is the line plughost prints after \"plughost: \".";
    // Named where users meet them, which is also where pickle finds them.
    patch_error.attr("__module__") = "sehost";
    plugin_error.attr("__module__") = "sehost";
    plugin_error.doc() = "A plug-in file that cannot be loaded, or a plug-in that broke the contract.";
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // Exceptions not caught below leave the translator, so pybind11 tries its other
            // translators.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const PatchError& e) {
            patch_error(e.what());
        } catch (const PluginError& e) {
            plugin_error(e.what());
        } catch (const sehost::HostError& e) {
            patch_error(e.what());
        }
    });
}

}  // namespace sepy
