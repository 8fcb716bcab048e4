// The pointer file and the loading and validation of an update manifest.
#pragma once

#include <stdbool.h>

#include "kelo/string.h"
#include "storage.h"
#include "toolbox/update_lib/update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"
#define UPDATE_POINTER_MAX_LENGTH 255u

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct {
    Storage* storage;
    File* file;
    UpdateManifest* config;
} UpdateConfig;

// Opens the record "storage" and makes an empty manifest.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);
UpdateManifest* update_config_get_manifest(UpdateConfig* config);

// The pointer file's bytes (at most 255, taken as they stand) into
// `manifest_path_output`. False, with a log line, when it cannot be opened or
// read, or is empty.
bool update_config_read_pointer_file(Storage* storage, KeloString* manifest_path_output);

// Loads the manifest at `update_manifest_path`, makes its paths absolute
// below the manifest's directory and validates version, hardware target and
// the stage file's CRC-32. Each failure logs one line and returns its value.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* update_manifest_path);

#ifdef __cplusplus
}
#endif
