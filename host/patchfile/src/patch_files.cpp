/*
 * Lists the files a patch reads and writes without checking the patch itself. It parses the JSON,
 * walks each module for its plug-in name and for the "wav" and "midi" files of its settings, then
 * gathers the "file" names of outputs and plots. Parts that are malformed or missing are skipped
 * rather than reported, so a list can be drawn even from a patch the reader would refuse. The
 * patch file comes first among the inputs, with an empty place. Output names pass the same
 * output_file_name check the reader applies.
 */
#include "sepatch/patch_files.h"

#include <filesystem>
#include <optional>

#include "sepatch/patch_error.h"
#include "sepatch/plugin_files.h"
#include "sepatch/text.h"

namespace fs = std::filesystem;

namespace sepatch {
namespace {

// The text a node holds when it is one, and holds no NUL.
std::optional<std::string> plain_text(const Node& node) {
    if (!node.is_string()) return std::nullopt;
    std::string text = node.string();
    // An empty string or one that holds a NUL gives no text, so the caller skips the entry.
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// A member of an object node, when the node is an object and has it.
std::optional<Node> member(const Node& node, const std::string& key) {
    return node.is_object() ? node.find(key) : std::nullopt;
}

void add_outputs(const Node& top, const char* key, std::vector<NamedFile>& named) {
    const std::optional<Node> list = member(top, key);
    if (!list || !list->is_array()) return;
    for (const Node& entry : list->elements()) {
        const std::optional<Node> file = member(entry, "file");
        if (!file) continue;
        // An output name that fails output_file_name is left out of the list instead of stopping
        // it.
        try {
            named.push_back({output_file_name(*file), file->place()});
        } catch (const PatchError&) {
        }
    }
}

}  // namespace

std::string input_file_path(const std::string& folder, const std::string& name) {
    const fs::path given(name);
    // Absolute names are kept as written. Relative ones are joined to the patch folder and
    // normalised, so folder "p" with "../a.wav" becomes "a.wav".
    if (given.is_absolute()) return name;
    return (fs::path(folder) / given).lexically_normal().string();
}

std::string output_file_name(const Node& file) {
    const std::string name = file.string();
    if (name.empty()) file.fail("an empty file name");
    if (name.find('\0') != std::string::npos) file.fail("a file name cannot hold a NUL character");
    const fs::path given(name);
    // has_root_name also catches names such as "C:x", which are not absolute but would leave the
    // folder on platforms with drive letters.
    if (given.is_absolute() || given.has_root_name() || given.has_root_directory())
        file.fail("an output name is relative to the output folder; " + in_quotes(name) + " is absolute");
    const fs::path normal = given.lexically_normal();
    // Normalising first turns "a/../../b" into "../b", which is refused. "a/.." becomes ".", and
    // "a/" has no filename, so both are refused as well.
    if (normal.empty() || *normal.begin() == ".." || !normal.has_filename() || normal.filename() == "." ||
        normal.filename() == "..")
        file.fail("an output name must name a file inside the output folder; " + in_quotes(name) + " does not");
    // The generic form uses forward slashes, so the same name compares equal on every platform
    // when duplicates are checked.
    return normal.generic_string();
}

PatchFiles patch_files(const std::string& path, const std::vector<std::string>& plugin_dirs) {
    const Json root = read_json_file(path);
    const Node top(root, path);
    const std::string folder = fs::path(path).parent_path().string();
    PatchFiles named;
    named.inputs.push_back({path, ""});
    if (const std::optional<Node> modules = member(top, "modules"); modules && modules->is_object()) {
        // The plug-in folders are worked out once per patch rather than once per module.
        const std::vector<std::string> folders = plugin_folders(folder, plugin_dirs);
        for (const auto& [name, module] : modules->members()) {
            if (const std::optional<Node> plugin = member(module, "plugin")) {
                if (const std::optional<std::string> text = plain_text(*plugin))
                    if (const std::optional<std::string> found = find_in_folders(*text, folders))
                        named.inputs.push_back({*found, plugin->place()});
            }
            const std::optional<Node> settings = member(module, "set");
            if (!settings || !settings->is_object()) continue;
            for (const auto& [label, setting] : settings->members()) {
                // Both a "wav" and a "midi" body are looked for in each setting. Their files
                // resolve against the patch folder, as the reader resolves them.
                for (const char* kind : {"wav", "midi"}) {
                    const std::optional<Node> body = member(setting, kind);
                    const std::optional<Node> file = body ? member(*body, "file") : std::nullopt;
                    if (!file) continue;
                    if (const std::optional<std::string> text = plain_text(*file))
                        named.inputs.push_back({input_file_path(folder, *text), file->place()});
                }
            }
        }
    }
    add_outputs(top, "outputs", named.outputs);
    add_outputs(top, "plots", named.plots);
    return named;
}

}  // namespace sepatch
