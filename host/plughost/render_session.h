// Running a patch file: reading and checking it, building the patch in the reference host, running
// it for its duration, and writing its output files and pictures.
#pragma once

#include <string>
#include <vector>

namespace plughost {

struct RenderOptions {
    std::vector<std::string> plugin_dirs;  // extra folders to find plug-in files in
    std::string out_dir = ".";             // output files named relatively go here
    bool write_data = true;                // the patch's "outputs"
    bool write_plots = true;               // the patch's "plots"
    bool progress = false;                 // draw a progress bar on stderr
};

// Reads and checks the whole patch file before anything runs (every fault is an InputError at its
// place), renders it, and writes the chosen files all together or not at all. Answers the paths
// written.
std::vector<std::string> render_patch(const std::string& patch_path, const RenderOptions& options);

}  // namespace plughost
