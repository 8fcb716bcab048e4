// The stage functions the worker runs: firmware (DfuSe file into internal
// flash, then a compare pass) and resources (old ones removed, archive
// unpacked into "/ext").
#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/trace.h"
#include "kelo_hal_flash.h"
#include "mmio/mmio.h"
#include "toolbox/path.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/resources/manifest.h"
#include "toolbox/update_lib/update_manifest.h"
#include "update_task_i.h"

// Carries out the firmware and resource stages of an update and reports their progress through
// update_task_set_progress. For firmware, element addresses, checksum and headers are checked
// before the first page is programmed; the walk over the targets is then repeated with a compare
// callback in place of the programming one. For resources, a plan check must pass before the
// entries of the old manifest are removed, and the archive is unpacked after that. A failing stage
// function returns false and leaves its stage and percentage in the task's state, from which the
// error text is later chosen.
#define TAG "UpdateTask"

namespace {

constexpr const char* kResourceManifest = "/ext/Manifest";
constexpr const char* kResourceRoot = "/ext";
// Used in two ways: as a reserved path that the resource plan is told about, and as the file the
// card write probe rewrites.
constexpr const char* kPointerFile = "/ext/.sys_update.txt";
constexpr size_t kWriteProbeSize = 512;

// Bytes the write pass handed to the flash; a file that writes nothing must
// not count as a firmware update.
uint32_t flash_bytes_written;

// Adapter for the DFU calls. It passes UpdateTaskStageProgress, so the current stage stays and
// only its percentage moves; `context` must be the UpdateTask.
void update_task_file_progress(uint8_t progress, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

// The range is half-open: the base address is accepted, the end address is refused. The early
// element check and both passes over the targets share this callback through dfu_task.address_cb.
bool check_address_boundaries(uint32_t address) {
    size_t base = kelo_hal_flash_get_base();
    size_t end = kelo_hal_flash_get_free_end_address();
    KELO_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
               (unsigned)address, (unsigned)base, (unsigned)end);
    return base <= address && address < end;
}

size_t page_address(uint16_t i_page) {
    return kelo_hal_flash_get_base() + (size_t)i_page * kelo_hal_flash_get_page_size();
}

bool update_task_flash_program_page(uint16_t i_page, const uint8_t* update_block,
                                    uint16_t update_block_len) {
    KELO_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u",
               i_page, (unsigned)page_address(i_page), update_block_len);
    // No result is looked at here, so this callback has no failure to report; a page that reads
    // back differently is found by the compare pass.
    kelo_hal_flash_program_page(i_page, update_block, update_block_len);
    // Counts the bytes handed over, not whole pages, so a short last block adds just its own
    // length.
    flash_bytes_written += update_block_len;
    return true;
}

bool pdate_task_compare_flash(uint16_t i_page, const uint8_t* update_block,
                              uint16_t update_block_len) {
    KELO_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u",
               i_page, (unsigned)page_address(i_page), update_block_len);
    // The flash is memory-mapped: read it as the core would, in chunks that
    // stay small on the worker's stack.
    const size_t address = page_address(i_page);
    uint8_t flash[256];
    for (size_t i = 0; i < update_block_len; i += sizeof(flash)) {
        const size_t n =
            update_block_len - i < sizeof(flash) ? update_block_len - i : sizeof(flash);
        mmio_read_block(address + i, flash, n);
        if (memcmp(flash, update_block + i, n) != 0) {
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
    // `what` is itself the format string, so it must contain exactly one %s for the path.
    KELO_LOG_D(TAG, what, kelo_string_get_cstr(path));
    FS_Error error = storage_common_remove(task->storage, kelo_string_get_cstr(path));
    if (error != FSE_OK && error != FSE_EXIST) {
        // A failed removal is logged and left out of the caller's count, but it does not stop the
        // cleanup.
        KELO_LOG_E(TAG, "%s remove failed, cause %s", kelo_string_get_cstr(path),
                   storage_error_get_desc(error));
        return false;
    }
    return true;
}

// Lives on the stack of update_task_handle_resources for the length of one unpack. The callback
// updates it and the caller reads the result afterwards, then frees `folder`.
struct TarUnpackProgress {
    UpdateTask* update_task;
    TarArchive* archive;
    uint32_t entries;
    KeloString* folder;  // the last folder known to exist with all its parents
    bool failed;         // a parent folder could not be made
};

// Folders the archive uses without declaring them (or that the cleanup
// removed) are made before the entry; the plan counted them.
bool make_parents(TarUnpackProgress* progress, const char* name) {
    KeloString* path = kelo_string_alloc();
    path_concat(kResourceRoot, name, path);
    // Cuts the entry's own name off: "a/b/c.txt" becomes "/ext/a/b/c.txt" and then "/ext/a/b".
    kelo_string_left(path, kelo_string_search_rchar(path, '/', 0));
    bool ok = true;
    // Consecutive entries of one folder skip the storage calls, since that folder was made or
    // confirmed for the entry before.
    if (kelo_string_cmp(path, progress->folder) != 0) {
        // Starts behind "/ext/" and makes a folder at each slash and at the end of the string,
        // parents first. For "/ext/a/b" the stops are i = 6 and i = 8, giving "/ext/a" and
        // "/ext/a/b". For an entry directly in the root the path is "/ext", 4 long, so the loop
        // from 5 does not run.
        for (size_t i = strlen(kResourceRoot) + 1; ok && i <= kelo_string_size(path); i++) {
            if (i < kelo_string_size(path) && kelo_string_get_char(path, i) != '/') {
                continue;
            }
            KeloString* parent = kelo_string_alloc_set_str(kelo_string_get_cstr(path));
            kelo_string_left(parent, i);
            // Parents are requested again when the folder changes: a/b followed by a/c asks for
            // "/ext/a" twice. The code therefore relies on an existing folder counting as success.
            ok = storage_simply_mkdir(progress->update_task->storage, kelo_string_get_cstr(parent));
            if (!ok) {
                KELO_LOG_E(TAG, "Failed to create folder %s", kelo_string_get_cstr(parent));
            }
            kelo_string_free(parent);
        }
        if (ok) {
            kelo_string_set(progress->folder, path);
        } else {
            // An empty string equals no parent path, so the next entry goes through the folders
            // again instead of trusting a half-made chain.
            kelo_string_reset(progress->folder);
        }
    }
    kelo_string_free(path);
    return ok;
}

// Runs per archive entry. It makes the parent folders, counts the entry and turns the archive's
// read position into the stage percentage.
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)is_directory;
    TarUnpackProgress* progress = static_cast<TarUnpackProgress*>(context);
    if (!make_parents(progress, name)) {
        // The failure is only noted, because the callback returns true in either case;
        // update_task_handle_resources checks the flag after the unpack and fails the stage then.
        progress->failed = true;
    }
    progress->entries++;
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(progress->archive, &processed, &total);
    // Negative counts are taken as 0. The added 1 keeps the divisor above zero, which
    // update_task_percent_of requires, and holds the result under 100 while processed does not
    // exceed total: 4 of 4 gives 400 / 5 = 80.
    update_task_set_progress(progress->update_task, UpdateTaskStageProgress,
                             update_task_percent_of(processed < 0 ? 0 : (uint64_t)processed,
                                                    (total < 0 ? 0 : (uint64_t)total) + 1));
    return true;
}

}  // namespace

extern "C" {

// Order matters: nothing is programmed until the element, checksum and header checks have passed.
// The stage set before each step decides which error text a false return leads to; a file that
// cannot be opened fails at 0 percent of the validate stage, "Failed to open DFU file".
bool update_task_write_dfu(UpdateTask* task) {
    kelo_check(task);
    update_task_set_progress(task, UpdateTaskStageValidateDFUImage, 0);
    if (!update_task_open_file(task, manifest_path(task, UpdateManifestPathDfu))) {
        return false;
    }
    DfuUpdateTask dfu_task = {};
    dfu_task.progress_cb = update_task_file_progress;
    dfu_task.address_cb = check_address_boundaries;
    dfu_task.context = task;
    // Where the elements go needs no CRC: a file the flash cannot take fails
    // before the long pass, with the error the write stage gives it.
    if (!dfu_file_check_elements(&dfu_task, task->file, &vyr_dfu_params)) {
        // Without this switch the failure would be reported under the validate stage, at 0
        // percent, as a file that could not be opened.
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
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

    update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
    dfu_task.task_cb = update_task_flash_program_page;
    // The counter is at file scope and outlives a run, so it must be cleared before the write pass
    // or an earlier run's bytes would hide an empty one.
    flash_bytes_written = 0;
    if (!dfu_file_process_targets(&dfu_task, task->file, n_targets)) {
        return false;
    }
    if (flash_bytes_written == 0) {
        KELO_LOG_E(TAG, "DFU file holds nothing for the flash");
        return false;
    }

    update_task_set_progress(task, UpdateTaskStageFlashValidate, 0);
    // Only the callback changes; address check, progress and context stay as they were for
    // writing, so the compare covers the same targets.
    dfu_task.task_cb = pdate_task_compare_flash;
    return dfu_file_process_targets(&dfu_task, task->file, n_targets);
}

bool update_task_cleanup_resources(UpdateTask* task, TarArchive* archive) {
    kelo_check(task);
    // The old resources go only once the new ones are known to fit: the card
    // may have changed since the manifest stage. The check reads the old
    // manifest itself, so it runs before the reader holds it.
    const bool has_manifest = storage_file_exists(task->storage, kResourceManifest);
    update_task_set_progress(
        task,
        has_manifest ? UpdateTaskStageResourcesFileCleanup : UpdateTaskStageResourcesFileUnpack, 0);
    // Returning here leaves the old files untouched, and the reader is not yet allocated, so there
    // is nothing to release.
    if (update_task_check_resources(task, archive) != ResourcePlanOk) {
        KELO_LOG_E(TAG, "Resource archive cannot be unpacked, old resources kept");
        return false;
    }
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    KELO_LOG_D(TAG, "Cleaning up old manifest");
    if (!resource_manifest_reader_open(reader, kResourceManifest)) {
        KELO_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        // A missing manifest is not an error: there is nothing listed to remove, and the unpack
        // may go ahead.
        return true;
    }
    // Both counts start at 1 so that the divisor is not zero for an empty manifest. With three
    // files n_files is 4, and the reported steps are 0, 25 and 50 percent.
    uint32_t n_files = 1;
    uint32_t n_dirs = 1;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader)) != NULL;) {
        n_files += e->type == ResourceManifestEntryTypeFile;
        n_dirs += e->type == ResourceManifestEntryTypeDirectory;
    }

    // The counting pass has used up the entries, so the reader must go back to the start before
    // the files are removed.
    resource_manifest_rewind(reader);
    KeloString* path = kelo_string_alloc();
    uint32_t removed = 0;
    uint32_t done = 0;
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader)) != NULL;) {
        if (e->type != ResourceManifestEntryTypeFile) {
            continue;
        }
        update_task_set_progress(task, UpdateTaskStageProgress,
                                 update_task_percent_of(done, n_files));
        done++;
        path_concat(kResourceRoot, kelo_string_get_cstr(e->name), path);
        removed += remove_logged(task, path, "Removing %s");
    }

    update_task_set_progress(task, UpdateTaskStageResourcesDirCleanup, 0);
    done = 0;
    // The forward pass left the reader at the end, so this walks the manifest backwards. Folders
    // listed after their parents are thus removed before them, and the files are already gone by
    // then.
    for (ResourceManifestEntry* e; (e = resource_manifest_reader_previous(reader)) != NULL;) {
        if (e->type != ResourceManifestEntryTypeDirectory) {
            continue;
        }
        update_task_set_progress(task, UpdateTaskStageProgress,
                                 update_task_percent_of(done, n_dirs));
        done++;
        path_concat(kResourceRoot, kelo_string_get_cstr(e->name), path);
        removed += remove_logged(task, path, "Removing folder %s");
    }
    kelo_string_free(path);
    resource_manifest_reader_free(reader);
    traceUPDATE_RESOURCES(removed, 0);
    return true;
}

// With a null `archive` the function opens the manifest's own one and frees it before returning;
// an archive passed in stays with the caller.
ResourcePlanResult update_task_check_resources(UpdateTask* task, TarArchive* archive) {
    kelo_check(task);
    TarArchive* own = NULL;
    if (archive == NULL) {
        own = tar_archive_alloc(task->storage);
        if (!tar_archive_open(
                own, kelo_string_get_cstr(manifest_path(task, UpdateManifestPathResources)),
                TarOpenModeRead)) {
            tar_archive_free(own);
            return ResourcePlanStorageError;
        }
        archive = own;
    }
    const ResourcePlanReserved reserved[] = {
        {kPointerFile, false},
        {kelo_string_get_cstr(task->package_dir), true},
    };
    // The count leaves out the second reserved row when package_dir is empty. The rows hold
    // borrowed pointers, so package_dir must not change until the plan check returns.
    const ResourcePlanParams params = {kResourceRoot, kResourceManifest, reserved,
                                       kelo_string_empty(task->package_dir) ? 1u : 2u};
    const ResourcePlanResult result = resource_plan_check(task->storage, archive, &params);
    if (own != NULL) {
        tar_archive_free(own);
    }
    return result;
}

bool update_task_check_card_writable(UpdateTask* task) {
    kelo_check(task);
    File* file = storage_file_alloc(task->storage);
    auto* bytes = static_cast<uint8_t*>(kelo_malloc(kWriteProbeSize));
    // Opens only an existing file, so a missing pointer file also gives false and none is created
    // by the probe.
    bool ok = storage_file_open(file, kPointerFile, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    if (ok) {
        const size_t n = storage_file_read(file, bytes, kWriteProbeSize);
        // The read error is tested first because a failed read could look like a short file. The
        // seek puts the same n bytes back where they came from, and the sync makes a failure to
        // store them show up here. An empty file gives n = 0 and passes without data being
        // written.
        ok = storage_file_get_error(file) == FSE_OK && storage_file_seek(file, 0, true) &&
             storage_file_write(file, bytes, n) == n && storage_file_sync(file);
    }
    if (!ok) {
        // The error text is taken from the file object, so this must come before it is freed.
        KELO_LOG_E(TAG, "SD card is not writable: %s",
                   storage_error_get_desc(storage_file_get_error(file)));
    }
    storage_file_free(file);
    kelo_free(bytes);
    return ok;
}

// Returns true without touching the card's resources when the resource group is not selected.
bool update_task_handle_resources(UpdateTask* task) {
    kelo_check(task);
    const KeloString* archive_path = manifest_path(task, UpdateManifestPathResources);
    TarArchive* archive = tar_archive_alloc(task->storage);
    bool ok = true;
    if (update_task_get_task_groups(task) & UpdateTaskStageGroupResources) {
        // The && order protects the old resources: cleanup starts only if the new archive could be
        // opened.
        ok = tar_archive_open(archive, kelo_string_get_cstr(archive_path), TarOpenModeRead) &&
             update_task_cleanup_resources(task, archive);
        if (ok) {
            // Without an old manifest the check before it entered the stage already.
            if (task->state.stage != UpdateTaskStageResourcesFileUnpack) {
                update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 0);
            }
            // The folder cache starts as the root, so leading entries directly under "/ext" need
            // no folder calls.
            TarUnpackProgress progress = {task, archive, 0,
                                          kelo_string_alloc_set_str(kResourceRoot), false};
            tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
            ok = tar_archive_unpack_to(archive, kResourceRoot, NULL) && !progress.failed;
            kelo_string_free(progress.folder);
            traceUPDATE_RESOURCES(0, progress.entries);
        }
    }
    tar_archive_free(archive);
    return ok;
}

}  // extern "C"
