// Rendering a patch file to files: the patch is read and checked whole before anything runs, its
// outputs are written as the run goes under temporary names, and the files are committed all
// together at the end or not at all.
#pragma once

#include <string>
#include <vector>

namespace plughost {

struct RenderOptions {
    std::vector<std::string> plugin_dirs;  // extra folders to find plug-in files in
    std::string out_dir = ".";             // output files are named relative to it and stay inside it
    bool write_data = true;                // the patch's "outputs"
    bool write_plots = true;               // the patch's "plots"
    bool progress = false;                 // draw a progress bar on stderr
};

// Answers the paths written. Every fault of the patch is an InputError at its place; a file that
// cannot be written, an InputError naming it.
std::vector<std::string> render_patch(const std::string& patch_path, const RenderOptions& options);

}  // namespace plughost
