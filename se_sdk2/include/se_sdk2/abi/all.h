// The whole binary contract between a host and a plug-in, and nothing of the framework's classes.
#pragma once

#include "audio_record.h"
#include "callconv.h"
#include "event.h"
#include "gui_record.h"
#include "module_entry.h"
#include "pin_index.h"
