// Rendering a patch file to files: the patch is read and checked whole before anything runs, and its
// outputs are written as the run goes into a staging folder (FileCommit's), by plain names. Moving them
// into place is the caller's, once the process that ran the plug-ins has ended cleanly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_commit.h"

namespace sepatch {
class PatchRun;
}

namespace plughost {

struct RenderOptions {
    std::vector<std::string> plugin_dirs;  // extra folders to find plug-in files in
    std::string out_dir = ".";             // output files are named relative to it and stay inside it
    std::string staging;                   // the folder the files are written into (an absolute path)
    bool write_data = true;                // the patch's "outputs"
    bool write_plots = true;               // the patch's "plots"
    bool progress = false;                 // draw a progress bar on stderr
    // Called with the run before it starts (ended false) and once it has ended (true): render --stats.
    std::function<void(sepatch::PatchRun& run, bool ended)> watch_run;
};

// Answers the files written into the staging folder and where each goes. Every fault of the patch is
// an InputError at its place; a file that cannot be written, an InputError naming it.
std::vector<StagedFile> render_patch(const std::string& patch_path, const RenderOptions& options);

}  // namespace plughost
