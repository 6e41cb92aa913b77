// The pictures of a patch, gathered while it runs: each keeps only what it draws (a signals picture
// the lowest and highest sample per pixel column, a response picture five values per moment), so a
// picture of an hour costs what a picture of a second does.
#pragma once

#include <memory>
#include <string>

#include "sepatch/patch_file.h"
#include "sepatch/patch_run.h"

namespace plughost {

class Picture {
public:
    virtual ~Picture() = default;
    // The SVG text, once the run is over.
    virtual std::string svg() const = 0;
};

// Registers what the picture needs with the run.
std::unique_ptr<Picture> watch_picture(const sepatch::Plot& plot, sepatch::PatchRun& run);

}  // namespace plughost
