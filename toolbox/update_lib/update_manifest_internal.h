// Shared by the manifest's memory and file readers.
#pragma once

#include <stddef.h>

#include "toolbox/update_lib/update_manifest.h"

// Parses `size` bytes of `text`, which has a terminating zero after them.
bool updater_manifest_parse_terminated(UpdateManifest* manifest, const char* text, size_t size);
