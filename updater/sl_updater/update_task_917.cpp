/*
 * Drives one co-processor image through the updater, retrying at a slower rate after each failure,
 * and mirrors the progress into the update task. The write stage is entered before the first
 * attempt; the progress callback moves it to the install stage during an attempt, and success
 * finishes that stage at 100.
 */
#include "update_task_917.h"

#include "kelo/check.h"
#include "kelo/log.h"
#include "updater/worker/update_task_i.h"

#define TAG "UpdateTask"

namespace {

// The attempt index doubles as the baud throttle, so 3 attempts use throttles 0 to 2.
constexpr int kAttempts = 3;
// Install time-outs apply to each attempt, not to all of them together.
constexpr uint8_t kNwpInstallTimeoutSeconds = 30;
constexpr uint8_t kAppInstallTimeoutSeconds = 15;

}  // namespace

extern "C" {

void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage,
                                              void* context) {
    kelo_check(context);
    UpdateTask* task = static_cast<UpdateTask*>(context);
    switch (phase) {
        case SL_UPDATER_PROGRESS_PHASE_UPLOADING:
            update_task_set_progress(task, UpdateTaskStageProgress, percentage);
            break;
        case SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL: {
            // Only a write stage is moved on. Later reports find the install stage already
            // current, so the reset to 0 is not repeated and only the percentage changes.
            UpdateTaskStage stage = update_task_get_state(task)->stage;
            if (stage == UpdateTaskStage917RadioWrite) {
                update_task_set_progress(task, UpdateTaskStage917RadioInstall, 0);
            } else if (stage == UpdateTaskStage917Write) {
                update_task_set_progress(task, UpdateTaskStage917Install, 0);
            }
            update_task_set_progress(task, UpdateTaskStageProgress, percentage);
            break;
        }
        default:
            break;
    }
}

bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    kelo_check(update_task);
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    // The path is used by the log and by every attempt, so the manifest must stay unchanged until
    // the loop ends.
    const KeloString* path = updater_manifest_get_path(
        update_config_get_manifest(update_task->config),
        use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917);
    KELO_LOG_I(TAG, "Starting %s update from: %s", name, kelo_string_get_cstr(path));
    update_task_set_progress(
        update_task, use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write, 0);

    // One updater serves all attempts; its callback receives the task as context, which the
    // callback requires to be non-null.
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback,
                                     update_task);
    uint8_t install_timeout =
        use_stack_image ? kNwpInstallTimeoutSeconds : kAppInstallTimeoutSeconds;
    bool ok = false;
    for (int i = 0; i < kAttempts && !ok; i++) {
        KELO_LOG_I(TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", i + 1, kAttempts,
                   name, i);
        ok = sl_updater_run(updater, kelo_string_get_cstr(path), use_stack_image, install_timeout,
                            static_cast<uint8_t>(i));
        if (ok) {
            KELO_LOG_I(TAG, "%s flashed", name);
        } else {
            KELO_LOG_W(TAG, "%s update attempt %d failed", name, i + 1);
            if (i == kAttempts - 1)
                KELO_LOG_E(TAG, "%s update failed after all retries", name);
        }
    }
    sl_updater_free(updater);

    // On failure the stage and its progress stay where the last attempt left them, as the caller's
    // error text depends on them.
    if (ok) {
        update_task_set_progress(
            update_task,
            use_stack_image ? UpdateTaskStage917RadioInstall : UpdateTaskStage917Install, 100);
    }
    return ok;
}

}  // extern "C"
