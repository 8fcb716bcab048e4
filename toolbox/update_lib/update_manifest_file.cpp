// Reading a manifest from the storage (apart from the JSON reader, which
// needs no storage).
#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "storage.h"
#include "toolbox/update_lib/update_manifest.h"
#include "toolbox/update_lib/update_manifest_internal.h"

extern "C" bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    kelo_check(manifest != nullptr && file != nullptr);
    const uint64_t size = storage_file_size(file);
    if (size == 0 || size > UPDATE_MANIFEST_MAX_SIZE)
        return false;
    auto* text = static_cast<char*>(kelo_malloc(static_cast<size_t>(size) + 1));
    const bool ok = storage_file_read(file, text, static_cast<size_t>(size)) == size &&
                    updater_manifest_parse_terminated(manifest, text, static_cast<size_t>(size));
    kelo_free(text);
    return ok;
}
