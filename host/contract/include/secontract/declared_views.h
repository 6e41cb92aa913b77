// The views plug-ins declare for their modules' pins, for the pictures and the play panel: read from the
// contract file beside each plug-in file (module_views.h has what a view needs of its pins).
#pragma once

#include "sepatch/patch_file.h"

namespace secontract {

// A finder that reads each plug-in's contract file once, when a view is first asked of one of its
// modules. A plug-in without a contract file, or a module without the view, declares none. A contract
// file that cannot be read, or a view that does not fit its module, is an InputError at its place.
sepatch::ViewFinder declared_views();

}  // namespace secontract
