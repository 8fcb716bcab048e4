// The update task object, its manifest stage and the worker's sequence.
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/record.h"
#include "kelo/trace.h"
#include "kelo_hal_power.h"
#include "kelo_hal_version.h"
#include "toolbox/path.h"
#include "toolbox/update_lib/update_manifest.h"
#include "update_task_i.h"
#include "updater/sl_updater/update_task_917.h"

// Applies an update package on one worker thread. update_task_worker_general first parses the
// manifest, which decides the stage groups, then runs the firmware, co-processor and resource
// stages of those groups in a fixed order and stops at the first failure. Progress goes out
// through update_task_set_progress, and the stage progress left behind by a failing step picks the
// error text. The thread's return code carries the result to update_task_worker_thread_cb, which
// restarts the device on 0.
#define TAG "UpdWorker"

namespace {

constexpr uint32_t kWorkerStackSize = 5120;

// Manifest-stage progress at the resource checks; each selects its error text.
constexpr uint8_t kProgressCardWritable = 85;
constexpr uint8_t kProgressCardError = 88;
constexpr uint8_t kProgressNoSpace = 90;
constexpr uint8_t kProgressArchiveRefused = 95;
constexpr uint8_t kProgressPathBlocked = 97;

// Turns a refused resource plan into the stage progress that stands for its reason. The default
// also takes in ResourcePlanOk, so call this for failures alone, as parse_manifest_steps does.
uint8_t plan_failure_progress(ResourcePlanResult plan) {
    switch (plan) {
        case ResourcePlanNoSpace:
            return kProgressNoSpace;
        case ResourcePlanArchiveRefused:
            return kProgressArchiveRefused;
        case ResourcePlanPathBlocked:
            return kProgressPathBlocked;
        default:
            return kProgressCardError;
    }
}

// A manifest switches a part on by giving it a non-empty path; update_task_get_task_groups builds
// the group bits from this test.
bool manifest_has(UpdateManifest* manifest, UpdateManifestPath field) {
    return !kelo_string_empty(updater_manifest_get_path(manifest, field));
}

bool manifest_file_exists(UpdateTask* task, UpdateManifestPath field) {
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    return update_task_check_file_exists(task, updater_manifest_get_path(manifest, field));
}

// Each step sets the stage progress before it runs, so a failure leaves the
// number that selects its error text.
bool parse_manifest_steps(UpdateTask* task, KeloString* path) {
    // The version check and the pointer file share this number, so a failure in either one leaves
    // 13.
    update_task_set_progress(task, UpdateTaskStageProgress, 13);
    if (!kelo_hal_version_do_i_belong_here()) {
        return false;
    }
    if (!update_config_read_pointer_file(task->storage, path)) {
        return false;
    }
    // Has to come after the pointer file was read, since `path` holds the manifest's location from
    // then on; the package directory is the one that contains the manifest.
    path_extract_dirname(kelo_string_get_cstr(path), task->package_dir);
    update_task_set_progress(task, UpdateTaskStageProgress, 20);
    if (update_config_load(task->config, kelo_string_get_cstr(path)) != UpdateConfigValidationOK ||
        update_config_get_manifest(task->config) == NULL) {
        return false;
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 50);
    // The groups come first because the point total is computed from them. Until this line both
    // are 0, as update_task_parse_manifest set them, so the manifest stage's earlier reports run
    // with a total of 0 points.
    task->state.groups = update_task_get_task_groups(task);
    task->state.total_progress_points = update_task_total_points(task->state.groups);

    update_task_set_progress(task, UpdateTaskStageProgress, 60);
    // A part the manifest does not name is skipped; a part it names must have its file on the
    // storage, or the update ends before anything is written.
    if ((task->state.groups & UpdateTaskStageGroupFirmware) &&
        !manifest_file_exists(task, UpdateManifestPathDfu)) {
        return false;
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 70);
    if ((task->state.groups & UpdateTaskStageGroup917) &&
        !manifest_file_exists(task, UpdateManifestPath917)) {
        return false;
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 80);
    if ((task->state.groups & UpdateTaskStageGroup917Radio) &&
        !manifest_file_exists(task, UpdateManifestPath917Radio)) {
        return false;
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 80);
    if ((task->state.groups & UpdateTaskStageGroupResources) &&
        !manifest_file_exists(task, UpdateManifestPathResources)) {
        return false;
    }
    // The resources must be known to fit before the firmware and the
    // co-processor change: a failure after them would repeat on every start.
    if (task->state.groups & UpdateTaskStageGroupResources) {
        update_task_set_progress(task, UpdateTaskStageProgress, kProgressCardWritable);
        if (!update_task_check_card_writable(task)) {
            return false;
        }
        const ResourcePlanResult plan = update_task_check_resources(task, NULL);
        if (plan != ResourcePlanOk) {
            // Replaces the 85 set above with the number for the exact reason: a plan that lacks
            // space, for example, leaves 90. This must happen before the return, because the error
            // text is chosen from the progress that stands then.
            update_task_set_progress(task, UpdateTaskStageProgress, plan_failure_progress(plan));
            return false;
        }
    }
    update_task_set_progress(task, UpdateTaskStageProgress, 100);
    return true;
}

}  // namespace

extern "C" {

// Acquires everything the worker needs but does not start it, so the owner can install a progress
// callback first. The one file object made here is reused for each file that update_task_open_file
// opens.
UpdateTask* update_task_alloc(void) {
    UpdateTask* task = static_cast<UpdateTask*>(kelo_malloc(sizeof(UpdateTask)));
    task->state.status = kelo_string_alloc();
    task->config = update_config_alloc();
    task->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->package_dir = kelo_string_alloc();
    task->thread = kelo_thread_alloc_ex("UpdateWorker", kWorkerStackSize, NULL, task);
    kelo_thread_set_state_callback(task->thread, update_task_worker_thread_cb);
    kelo_thread_set_state_context(task->thread, task);
    kelo_thread_set_callback(task->thread, update_task_worker_general);
    return task;
}

void update_task_free(UpdateTask* task) {
    kelo_check(task);
    // The worker uses the file, the configuration and the strings, so it must have ended before
    // they are released. This call blocks until then, which can take as long as the stages still
    // to run.
    kelo_thread_join(task->thread);
    kelo_thread_free(task->thread);
    // A stage that stopped early may have left its file open.
    update_task_close_file(task);
    storage_file_free(task->file);
    update_config_free(task->config);
    kelo_string_free(task->state.status);
    kelo_string_free(task->package_dir);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(task);
}

void update_task_start(UpdateTask* task) {
    kelo_check(task);
    kelo_check(!update_task_is_running(task));
    kelo_thread_start(task->thread);
}

// True for the running state alone; a created but unstarted worker and a finished one both count
// as not running.
bool update_task_is_running(UpdateTask* task) {
    kelo_check(task);
    kelo_check(task->thread);
    return kelo_thread_get_state(task->thread) == KeloThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(UpdateTask* task) {
    kelo_check(task);
    return &task->state;
}

void update_task_set_progress_cb(UpdateTask* task, updateProgressCb cb, void* state) {
    kelo_check(task);
    task->status_change_cb = cb;
    task->status_change_cb_state = state;
}

// The task has one file object, so opening a file closes the one before it. Files are opened for
// reading and must exist; false means that the open failed.
bool update_task_open_file(UpdateTask* task, const KeloString* path) {
    kelo_check(task);
    update_task_close_file(task);
    KELO_LOG_I(TAG, "Opening file: %s", kelo_string_get_cstr(path));
    return storage_file_open(task->file, kelo_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING);
}

// Does nothing when no file is open, so update_task_open_file and update_task_free can call it
// without checking.
void update_task_close_file(UpdateTask* task) {
    kelo_check(task);
    if (storage_file_is_open(task->file)) {
        storage_file_close(task->file);
    }
}

bool update_task_check_file_exists(UpdateTask* task, const KeloString* path) {
    kelo_check(task);
    return storage_file_exists(task->storage, kelo_string_get_cstr(path));
}

// Needs a loaded manifest. One that names a DFU file and resources gives Prepare, Firmware and
// Resources: 2 + 4 + 32 = 38.
UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* task) {
    kelo_check(task);
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    UpdateTaskStageGroup groups = UpdateTaskStageGroupPrepare;
    if (manifest_has(manifest, UpdateManifestPathDfu)) {
        groups |= UpdateTaskStageGroupFirmware;
    }
    if (manifest_has(manifest, UpdateManifestPath917)) {
        groups |= UpdateTaskStageGroup917;
    }
    if (manifest_has(manifest, UpdateManifestPath917Radio)) {
        groups |= UpdateTaskStageGroup917Radio;
    }
    if (manifest_has(manifest, UpdateManifestPathResources)) {
        groups |= UpdateTaskStageGroupResources;
    }
    return groups;
}

bool update_task_parse_manifest(UpdateTask* task) {
    kelo_check(task);
    UpdateTaskState* state = &task->state;
    // Clears the counters and groups before the stage is entered, so nothing from an earlier parse
    // counts towards this one.
    state->stage_progress = 0;
    state->overall_progress = 0;
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = 0;
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
    KeloString* path = kelo_string_alloc();
    // The steps return early at many points; keeping them in their own function lets `path` be
    // freed here whatever the result.
    bool ok = parse_manifest_steps(task, path);
    kelo_string_free(path);
    return ok;
}

int32_t update_task_worker_general(void* context) {
    UpdateTask* task = static_cast<UpdateTask*>(context);
    kelo_check(task);
    update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
    bool ok = update_task_parse_manifest(task);
    // Read after the parse, which is what fills the groups in.
    UpdateTaskStageGroup groups = task->state.groups;
    if (ok && (groups & UpdateTaskStageGroupFirmware)) {
        ok = update_task_write_dfu(task);
    }
    // The flag tells the two co-processor images apart: true goes with the radio group, false with
    // the other, and the radio image goes first.
    if (ok && (groups & UpdateTaskStageGroup917Radio)) {
        ok = update_task_write_917(task, true);
    }
    if (ok && (groups & UpdateTaskStageGroup917)) {
        ok = update_task_write_917(task, false);
    }
    if (ok && (groups & UpdateTaskStageGroupResources)) {
        ok = update_task_handle_resources(task);
    }
    if (ok) {
        update_task_set_progress(task, UpdateTaskStageCompleted, 100);
    }
    // Reached after success and failure alike, since the steps above skip work but do not return.
    kelo_hal_power_reset_917(false);
    if (!ok) {
        // Entering the error stage again changes nothing, so a stage that has already reported its
        // error keeps its text.
        update_task_set_progress(task, UpdateTaskStageError, 0);
        traceUPDATE_RESULT(false);
        // A non-zero code keeps update_task_worker_thread_cb from restarting the device, so the
        // error stays on the screen.
        return -1;
    }
    traceUPDATE_RESULT(true);
    return 0;
}

void update_task_worker_thread_cb(KeloThread* thread, KeloThreadState state, void* context) {
    (void)context;
    // The callback is told of other state changes too; the return code is looked at once the
    // thread has stopped.
    if (state == KeloThreadStateStopped && kelo_thread_get_return_code(thread) == 0) {
        kelo_delay_ms(10);
        traceRESET_REQUESTED("update applied");
        kelo_hal_power_reset();
    }
}

}  // extern "C"
