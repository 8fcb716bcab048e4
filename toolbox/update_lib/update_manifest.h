// The update manifest: a JSON object naming the files of an update package,
// with paths relative to the manifest's directory.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo/string.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "filesystem_api.h"

// A manifest larger than this is refused before anything is allocated.
#define UPDATE_MANIFEST_MAX_SIZE 65536u
// Deeper nesting is refused before the JSON parser (which recurses once per
// level) runs on the worker's small stack.
#define UPDATE_MANIFEST_MAX_DEPTH 16u

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    KeloString* updater_stage;
    KeloString* updater_resources;
    KeloString* updater_sil_fw;
    KeloString* updater_sil_radio_fw;
    KeloString* updater_dfu;
    KeloString* update_name;
    uint8_t target;
} UpdateManifest;

UpdateManifest* updater_manifest_alloc(void);
// Null is ignored.
void updater_manifest_free(UpdateManifest* manifest);

// Parses `json_size` bytes of JSON (no terminator needed) and sets every
// field: keys matched without regard to case, absent or mistyped keys take
// their defaults. False (manifest unchanged) for text that is not one JSON
// object, holds a zero byte, nests deeper than UPDATE_MANIFEST_MAX_DEPTH, is
// larger than UPDATE_MANIFEST_MAX_SIZE, or gives "version",
// "updater_stage_crc32" or "target" a number outside its range (fractions are
// dropped; "target" keeps the low 8 bits). Zero size or null data: fatal check.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json_data,
                                       size_t json_size);

// Reads the whole of the open `file` (from its start) and parses it. False
// for an empty or oversized file, a short read and a parse failure.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

// Makes the five paths absolute below `prefix` (white space and "/" trimmed
// from the path, one "/" between). False, with the paths unchanged, when a
// path would leave the package directory (".." or a volume prefix).
bool updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

// The selected path; null for an unknown selector.
KeloString* updater_manifest_get_path(UpdateManifest* manifest, UpdateManifestPath field);
uint32_t updater_manifest_get_version(UpdateManifest* manifest);
uint8_t updater_manifest_get_target(UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
