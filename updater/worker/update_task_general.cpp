// The stage functions the worker runs: firmware (DfuSe file into internal
// flash, then a compare pass) and resources (old ones removed, archive
// unpacked into "/ext").
#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo_hal_flash.h"
#include "mmio/mmio.h"
#include "toolbox/path.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/resources/manifest.h"
#include "toolbox/update_lib/update_manifest.h"
#include "update_task_i.h"

#define TAG "UpdateTask"

namespace {

constexpr const char* kResourceManifest = "/ext/Manifest";
constexpr const char* kResourceRoot = "/ext";

// Bytes the write pass handed to the flash; a file that writes nothing must
// not count as a firmware update.
uint32_t flash_bytes_written;

void update_task_file_progress(uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

bool check_address_boundaries(uint32_t address) {
    size_t base = kelo_hal_flash_get_base();
    size_t end = kelo_hal_flash_get_free_end_address();
    KELO_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", (unsigned)address,
               (unsigned)base, (unsigned)end);
    return base <= address && address < end;
}

size_t page_address(uint16_t i_page) {
    return kelo_hal_flash_get_base() + (size_t)i_page * kelo_hal_flash_get_page_size();
}

bool update_task_flash_program_page(uint16_t i_page, const uint8_t* update_block,
                                    uint16_t update_block_len) {
    KELO_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u",
               i_page, (unsigned)page_address(i_page), update_block_len);
    kelo_hal_flash_program_page(i_page, update_block, update_block_len);
    flash_bytes_written += update_block_len;
    return true;
}

bool pdate_task_compare_flash(uint16_t i_page, const uint8_t* update_block,
                              uint16_t update_block_len) {
    KELO_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u",
               i_page, (unsigned)page_address(i_page), update_block_len);
    // The flash is memory-mapped: read it as the core would.
    const size_t address = page_address(i_page);
    for (uint16_t i = 0; i < update_block_len; i++) {
        if (mmio_read8(address + i) != update_block[i]) {
            return false;
        }
    }
    return true;
}

const KeloString* manifest_path(UpdateTask* task, UpdateManifestPath field) {
    return updater_manifest_get_path(update_config_get_manifest(task->config), field);
}

// True when the entry is gone.
bool remove_logged(UpdateTask* task, KeloString* path, const char* what) {
    KELO_LOG_D(TAG, what, kelo_string_get_cstr(path));
    FS_Error error = storage_common_remove(task->storage, kelo_string_get_cstr(path));
    if (error != FSE_OK && error != FSE_EXIST) {
        KELO_LOG_E(TAG, "%s remove failed, cause %s", kelo_string_get_cstr(path), storage_error_get_desc(error));
        return false;
    }
    return true;
}

struct TarUnpackProgress {
    UpdateTask* update_task;
    TarArchive* archive;
    uint32_t entries;
};

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    TarUnpackProgress* progress = static_cast<TarUnpackProgress*>(context);
    progress->entries++;
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(progress->archive, &processed, &total);
    update_task_set_progress(progress->update_task, UpdateTaskStageProgress,
                             update_task_percent_of(processed < 0 ? 0 : (uint64_t)processed,
                                                    (total < 0 ? 0 : (uint64_t)total) + 1));
    return true;
}

}  // namespace

extern "C" {

// The simulated board counts what the resource stages did; nothing on the device.
__attribute__((weak)) void update_task_resources_observed(uint32_t removed, uint32_t unpacked) {
    (void)removed;
    (void)unpacked;
}

bool update_task_write_dfu(UpdateTask* task) {
    kelo_check(task);
    update_task_set_progress(task, UpdateTaskStageValidateDFUImage, 0);
    if (!update_task_open_file(task, manifest_path(task, UpdateManifestPathDfu))) {
        return false;
    }
    if (!dfu_file_validate_crc(task->file, update_task_file_progress, task)) {
        return false;
    }
    uint8_t n_targets = dfu_file_validate_headers(task->file, &vyr_dfu_params);
    KELO_LOG_I(TAG, "DFU targets: %u", n_targets);
    if (n_targets == 0) {
        return false;
    }

    DfuUpdateTask dfu_task = {};
    dfu_task.progress_cb = update_task_file_progress;
    dfu_task.address_cb = check_address_boundaries;
    dfu_task.context = task;

    update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
    dfu_task.task_cb = update_task_flash_program_page;
    flash_bytes_written = 0;
    if (!dfu_file_process_targets(&dfu_task, task->file, n_targets)) {
        return false;
    }
    if (flash_bytes_written == 0) {
        KELO_LOG_E(TAG, "DFU file holds nothing for the flash");
        return false;
    }

    update_task_set_progress(task, UpdateTaskStageFlashValidate, 0);
    dfu_task.task_cb = pdate_task_compare_flash;
    return dfu_file_process_targets(&dfu_task, task->file, n_targets);
}

bool update_task_cleanup_resources(UpdateTask* task, TarArchive* archive) {
    kelo_check(task);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    KELO_LOG_D(TAG, "Cleaning up old manifest");
    if (!resource_manifest_reader_open(reader, kResourceManifest)) {
        KELO_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return true;
    }
    uint32_t n_files = 1;
    uint32_t n_dirs = 1;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader)) != NULL;) {
        n_files += e->type == ResourceManifestEntryTypeFile;
        n_dirs += e->type == ResourceManifestEntryTypeDirectory;
    }

    resource_manifest_rewind(reader);
    update_task_set_progress(task, UpdateTaskStageResourcesFileCleanup, 0);
    // The old resources go only once the new archive is known to unpack: a
    // damaged archive must not leave the card without any.
    if (!tar_archive_check(archive)) {
        KELO_LOG_E(TAG, "Resource archive is damaged, old resources kept");
        resource_manifest_reader_free(reader);
        return false;
    }
    KeloString* path = kelo_string_alloc();
    uint32_t removed = 0;
    uint32_t done = 0;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader)) != NULL;) {
        if (e->type != ResourceManifestEntryTypeFile) {
            continue;
        }
        update_task_set_progress(task, UpdateTaskStageProgress, update_task_percent_of(done, n_files));
        done++;
        path_concat(kResourceRoot, kelo_string_get_cstr(e->name), path);
        removed += remove_logged(task, path, "Removing %s");
    }

    update_task_set_progress(task, UpdateTaskStageResourcesDirCleanup, 0);
    done = 0;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_previous(reader)) != NULL;) {
        if (e->type != ResourceManifestEntryTypeDirectory) {
            continue;
        }
        update_task_set_progress(task, UpdateTaskStageProgress, update_task_percent_of(done, n_dirs));
        done++;
        path_concat(kResourceRoot, kelo_string_get_cstr(e->name), path);
        removed += remove_logged(task, path, "Removing folder %s");
    }
    kelo_string_free(path);
    resource_manifest_reader_free(reader);
    update_task_resources_observed(removed, 0);
    return true;
}

bool update_task_handle_resources(UpdateTask* task) {
    kelo_check(task);
    const KeloString* archive_path = manifest_path(task, UpdateManifestPathResources);
    TarArchive* archive = tar_archive_alloc(task->storage);
    bool ok = true;
    if (update_task_get_task_groups(task) & UpdateTaskStageGroupResources) {
        ok = tar_archive_open(archive, kelo_string_get_cstr(archive_path), TarOpenModeRead) &&
             update_task_cleanup_resources(task, archive);
        if (ok) {
            update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
            TarUnpackProgress progress = {task, archive, 0};
            tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
            ok = tar_archive_unpack_to(archive, kResourceRoot, NULL);
            update_task_resources_observed(0, progress.entries);
        }
    }
    tar_archive_free(archive);
    return ok;
}

}  // extern "C"
