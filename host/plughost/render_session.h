// Rendering a patch file to files: the patch is read and checked whole before anything runs, and its
// outputs are written as the run goes into staging folders (FileCommit's), by plain names. Moving them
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
    // The folder each output file is written into (an absolute path): its staging folder.
    std::function<std::string(const std::string& file)> staging_for;
    bool write_data = true;   // the patch's "outputs"
    bool write_plots = true;  // the patch's "plots"
    bool progress = false;    // draw a progress bar on stderr
    // Called with the run before it starts (ended false) and once it has ended (true): render --stats.
    std::function<void(sepatch::PatchRun& run, bool ended)> watch_run;
};

// The files a run of the patch will write (relative to the output folder), as the patch names them,
// read without loading a plug-in. Before anything runs: an output that would replace one of the run's
// inputs (the patch, a plug-in file, its contract file, a WAV or MIDI input) is an InputError at the
// output's place, naming the input's place; the same file is found under any spelling (a link, "./",
// another name of the same file) where it exists, and by its normalised path where it does not yet.
std::vector<std::string> planned_outputs(const std::string& patch_path, const RenderOptions& options);

// Answers the files written into the staging folder and where each goes. Every fault of the patch is
// an InputError at its place; a file that cannot be written, an InputError naming it.
std::vector<StagedFile> render_patch(const std::string& patch_path, const RenderOptions& options);

}  // namespace plughost
