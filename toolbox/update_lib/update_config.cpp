#include "toolbox/update_lib/update_config.h"

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/record.h"
#include "kelo_hal_version.h"
#include "toolbox/crc32_calc_file.h"
#include "toolbox/path.h"

#define TAG "Updater"

namespace {

UpdateConfigValidation load(UpdateConfig* config, const char* path, const char* dirname) {
    UpdateManifest* manifest = config->config;
    File* file = config->file;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(file);
        KELO_LOG_E(TAG, "Failed to open manifest '%s'", path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    const bool read = updater_manifest_init_from_file(manifest, file);
    storage_file_close(file);
    if (!read) {
        KELO_LOG_E(TAG, "Failed to read manifest '%s'", path);
        return UpdateConfigValidationManifestInvalid;
    }
    if (!updater_manifest_prefix_paths(manifest, dirname)) {
        KELO_LOG_E(TAG, "Manifest '%s' names a path outside its directory", path);
        return UpdateConfigValidationManifestInvalid;
    }
    const char* stage = kelo_string_get_cstr(manifest->updater_stage);
    KELO_LOG_I(TAG, "Updater stage from manifest: %s", stage);

    if (manifest->version != 1) {
        KELO_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", 1,
                   static_cast<unsigned long>(manifest->version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t device_target = kelo_hal_version_get_hw_target();
    if (manifest->target != device_target) {
        KELO_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", manifest->target,
                   device_target);
        return UpdateConfigValidationTargetMismatch;
    }
    if (kelo_string_empty(manifest->updater_stage)) {
        KELO_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if (!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(file);
        KELO_LOG_E(TAG, "Failed to open stage file %s", stage);
        return UpdateConfigValidationStageMissing;
    }
    uint32_t crc = 0;
    const bool crc_read = crc32_calc_file(file, nullptr, nullptr, &crc);
    storage_file_close(file);
    if (!crc_read) {
        KELO_LOG_E(TAG, "Failed to read stage file %s", stage);
        return UpdateConfigValidationStageIntegrityError;
    }
    if (crc != manifest->updater_stage_crc32) {
        KELO_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                   static_cast<unsigned long>(manifest->updater_stage_crc32),
                   static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

extern "C" UpdateConfig* update_config_alloc(void) {
    auto* config = static_cast<UpdateConfig*>(kelo_malloc(sizeof(UpdateConfig)));
    config->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->config = updater_manifest_alloc();
    return config;
}

// The record is closed after the file handle, which was allocated from that storage.
extern "C" void update_config_free(UpdateConfig* config) {
    kelo_check(config != nullptr);
    updater_manifest_free(config->config);
    storage_file_free(config->file);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(config);
}

// The config keeps ownership: the pointer and the strings in it end with update_config_free.
extern "C" UpdateManifest* update_config_get_manifest(UpdateConfig* config) {
    kelo_check(config != nullptr);
    return config->config;
}

extern "C" bool update_config_read_pointer_file(Storage* storage,
                                                KeloString* manifest_path_output) {
    kelo_check(storage != nullptr && manifest_path_output != nullptr);
    kelo_string_reset(manifest_path_output);
    File* file = storage_file_alloc(storage);
    KELO_LOG_D(TAG, "Reading ptr: %s", UPDATE_POINTER_FILE_PATH);
    bool ok = false;
    if (!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KELO_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_POINTER_FILE_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[UPDATE_POINTER_MAX_LENGTH + 1];
        const size_t got = storage_file_read(file, buffer, UPDATE_POINTER_MAX_LENGTH);
        const FS_Error error = storage_file_get_error(file);
        if (error != FSE_OK || got == 0) {
            KELO_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error),
                       static_cast<int>(got));
        } else {
            buffer[got] = '\0';
            kelo_string_set_str(manifest_path_output, buffer);
            KELO_LOG_D(TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    storage_file_free(file);
    return ok;
}

extern "C" UpdateConfigValidation update_config_load(UpdateConfig* config,
                                                     const char* update_manifest_path) {
    kelo_check(config != nullptr && update_manifest_path != nullptr);
    KeloString* dirname = kelo_string_alloc();
    path_extract_dirname(update_manifest_path, dirname);
    const UpdateConfigValidation result =
        load(config, update_manifest_path, kelo_string_get_cstr(dirname));
    kelo_string_free(dirname);
    return result;
}
