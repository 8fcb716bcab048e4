// The update task: one worker thread that applies the package named by the
// pointer file, and the one status record (stage, stage progress, weighted
// overall percentage, status text) that every stage reports through.
//
// A null task is a fatal check in every operation.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/string.h"
#include "kelo/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UpdateTaskStage;
enum {
    UpdateTaskStageProgress = 0,  // not a stage: progress inside the current one
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
};

typedef uint8_t UpdateTaskStageGroup;
enum {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 2,
    UpdateTaskStageGroupFirmware = 4,
    UpdateTaskStageGroup917Radio = 8,
    UpdateTaskStageGroup917 = 16,
    UpdateTaskStageGroupResources = 32,
};

typedef struct {
    UpdateTaskStageGroup group;
    uint8_t weight;  // progress points
} UpdateTaskStageGroupMap;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;  // weighted, 0..100
    uint8_t stage_progress;    // 0..100
    KeloString* status;        // stage text, or the error text after a failure
    UpdateTaskStageGroup groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

// Called on the worker thread after every change: status text, overall
// percentage, whether the task is in its error stage, and the context.
typedef void (*updateProgressCb)(const char* status, uint8_t progress, bool failed, void* context);

// Stage texts and the stage map, indexed by stage.
extern const char* const update_task_stage_descr[UpdateTaskStageMAX];
extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX];

// Whether a stage's time goes to the co-processor's serial line (sending an
// image and waiting for its install), for tools that weigh stage times.
static inline bool update_task_stage_on_serial_line(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX &&
           (update_task_stage_progress[stage].group &
            (UpdateTaskStageGroup917Radio | UpdateTaskStageGroup917)) != 0;
}

// A stopped task with its worker thread "UpdateWorker" created, not started.
// Opens the record "storage".
UpdateTask* update_task_alloc(void);
// Joins the worker, then releases everything the task owns.
void update_task_free(UpdateTask* task);
// Starts the worker; fatal when it is already running.
void update_task_start(UpdateTask* task);
bool update_task_is_running(UpdateTask* task);
const UpdateTaskState* update_task_get_state(UpdateTask* task);
// A null `cb` removes the callback.
void update_task_set_progress_cb(UpdateTask* task, updateProgressCb cb, void* state);

// The single entry for every change: a stage enters it, UpdateTaskStageProgress
// reports progress inside the current stage. Entering the error stage twice
// changes nothing and calls no callback.
void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t progress);

// The text of the first error row covering (stage, percent), else "Unknown error".
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);
void update_task_calc_completed_stages(UpdateTask* task);
// The groups the loaded manifest switches on (Prepare always included).
UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* task);

// The manifest stage; false on any failure, with the stage progress left at
// the step that failed (it selects the error text).
bool update_task_parse_manifest(UpdateTask* task);

// The worker's body: 0 when every stage succeeded, -1 otherwise.
int32_t update_task_worker_general(void* context);

// Restarts the device 10 ms after the worker stopped with 0.
void update_task_worker_thread_cb(KeloThread* thread, KeloThreadState state, void* context);

#ifdef __cplusplus
}
#endif
