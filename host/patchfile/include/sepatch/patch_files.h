// The files a patch file names, found without loading a plug-in or reading a medium: what a caller needs
// before anything runs (which files the run will read, which it will write), each with its place in the
// patch. The rules that turn a name in the patch into a path live here, for the reader and for callers.
#pragma once

#include <string>
#include <vector>

#include "sepatch/json_node.h"

namespace sepatch {

struct NamedFile {
    std::string path;   // inputs: the path the run opens; outputs: the name relative to the output folder
    std::string place;  // where the patch names it ("modules.g.plugin"); empty for the patch file itself
};

struct PatchFiles {
    std::vector<NamedFile> inputs;   // the patch file, the plug-in files found, WAV and MIDI inputs
    std::vector<NamedFile> outputs;  // the data outputs ("outputs"), in the file's order
    std::vector<NamedFile> plots;    // the pictures ("plots")
};

// Reads the patch file's names. A name that is not well formed is left out (reading the patch reports
// it at its place); a patch file that cannot be read or parsed is a PatchError, as reading it would be.
PatchFiles patch_files(const std::string& path, const std::vector<std::string>& plugin_dirs);

// An input the patch in `folder` names: absolute names as they stand, relative ones in the patch's folder.
std::string input_file_path(const std::string& folder, const std::string& name);

// An output name checked and normalised ("sub/x.wav"): relative to the output folder and staying inside
// it. A PatchError at `file` otherwise (empty, absolute, climbing out, naming a folder, holding a NUL).
std::string output_file_name(const Node& file);

}  // namespace sepatch
