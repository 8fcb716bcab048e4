// Stage table, weighted progress and error texts of the update task.
#include <stddef.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/trace.h"
#include "update_task_i.h"

// Turns stage changes and percentages into the status text, the overall percentage and the
// callback of the update task. Each stage has a weight and a group; the points of the selected
// groups below the current stage, plus a share of the current stage's weight, are divided by the
// total. The caller must set state.groups and total_progress_points once the work is known; until
// then the overall value is held at 1. On an error the text is built from the stage and percentage
// that were current just before it.
#define TAG "UpdWorker"

// Indexed by the stage value, so the order must follow the enum. The last text goes to the trace
// only; the status for an error is built in update_task_set_progress.
const char* const update_task_stage_descr[UpdateTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Also indexed by stage value. Reordering the rows or changing a weight shifts the overall
// percentage and the totals the tests expect.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX] = {
    {UpdateTaskStageGroupMisc, 0},      {UpdateTaskStageGroupPrepare, 0},
    {UpdateTaskStageGroupFirmware, 15}, {UpdateTaskStageGroupFirmware, 5},
    {UpdateTaskStageGroupFirmware, 4},  {UpdateTaskStageGroup917Radio, 202},
    {UpdateTaskStageGroup917Radio, 52}, {UpdateTaskStageGroup917, 98},
    {UpdateTaskStageGroup917, 26},      {UpdateTaskStageGroupResources, 3},
    {UpdateTaskStageGroupResources, 4}, {UpdateTaskStageGroupResources, 18},
    {UpdateTaskStageGroupMisc, 1},      {UpdateTaskStageGroupMisc, 1},
};

namespace {

// Both percentage bounds are inclusive. Percentages not covered by a row for the stage give
// "Unknown error".
struct ErrorDetail {
    UpdateTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

// First matching row wins; rows 12 and 13 overlap at 1 on purpose.
constexpr ErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStageReadManifest, 81, 89, "SD card error"},
    {UpdateTaskStageReadManifest, 90, 94, "No space for resources"},
    {UpdateTaskStageReadManifest, 95, 96, "Bad resource archive"},
    {UpdateTaskStageReadManifest, 97, 99, "Resource path blocked"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

// Sums the weights of stages strictly before `below`. Stages of a selected group count even if
// they were skipped, so jumping ahead does not lose their points.
uint32_t points_of(UpdateTaskStageGroup groups, UpdateTaskStage below) {
    uint32_t points = 0;
    for (UpdateTaskStage stage = 0; stage < below; stage++) {
        if (update_task_stage_progress[stage].group & groups) {
            points += update_task_stage_progress[stage].weight;
        }
    }
    return points;
}

}  // namespace

extern "C" {

// The percentage tells failures of one stage apart, so callers must report the value that belongs
// to their step: stage ReadManifest at 60 gives "No DFU file", at 61 "No Radio file".
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    for (const ErrorDetail& row : update_task_error_detail) {
        if (row.stage == stage && row.percent_min <= percent && percent <= row.percent_max) {
            return row.descr;
        }
    }
    return "Unknown error";
}

void update_task_calc_completed_stages(UpdateTask* task) {
    kelo_check(task);
    task->state.completed_stages_points = points_of(task->state.groups, task->state.stage);
}

uint8_t update_task_percent_of(uint64_t part, uint64_t whole) {
    kelo_check(whole != 0);
    // The division rounds down: 30 of 32 is 93.75 and gives 93.
    const uint64_t percent = part * 100 / whole;
    return (uint8_t)(percent > 100 ? 100 : percent);
}

uint32_t update_task_total_points(UpdateTaskStageGroup groups) {
    return points_of(groups, UpdateTaskStageMAX);
}

// Has two uses: with UpdateTaskStageProgress it updates the percentage of the current stage, with
// another value it enters that stage. Both end in the overall calculation and the callback, except
// for a repeated error, which returns early.
void update_task_set_progress(UpdateTask* task, UpdateTaskStage stage, uint8_t progress) {
    kelo_check(task);
    UpdateTaskState* state = &task->state;
    if (stage == UpdateTaskStageProgress) {
        state->stage_progress = progress;
    } else {
        KELO_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        if (stage > UpdateTaskStageCompleted) {
            // The first error wins. A later one would format its text from the error stage itself
            // and overwrite the real cause.
            if (state->stage > UpdateTaskStageCompleted) {
                return;
            }
            // Must run before state->stage is replaced below, since it reads the failing stage.
            // Stage 1 at 60 gives "No DFU file", a line break and "#[1-60]".
            kelo_string_printf(state->status, "%s\n#[%d-%d]",
                               update_task_get_error_message(state->stage, state->stage_progress),
                               state->stage, state->stage_progress);
        } else {
            kelo_string_set_str(state->status, update_task_stage_descr[stage]);
        }
        state->stage = stage;
        traceUPDATE_STAGE_ENTERED(stage, update_task_stage_descr[stage]);
        // Completion and error keep the points of the last working stage.
        if (stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack) {
            update_task_calc_completed_stages(task);
        }
        // An error keeps the percentage at which the stage failed instead of taking the argument.
        if (stage <= UpdateTaskStageCompleted) {
            state->stage_progress = progress;
        }
    }

    // A zero total means the groups are not set yet or carry no weight; this branch also avoids
    // dividing by it.
    if (state->total_progress_points == 0) {
        state->overall_progress = 1;
    } else if (stage <= UpdateTaskStageResourcesFileUnpack) {
        // 64-bit so that no intermediate can wrap whatever the weights.
        uint64_t stage_points =
            (uint64_t)state->stage_progress * update_task_stage_progress[state->stage].weight / 100;
        // Example with all groups, total 427: flash write at 50 percent has 15 points behind it
        // and 50 * 5 / 100 = 2 of its own, so 17 * 100 / 427 = 3. Completion and error skip this
        // branch and keep the last value.
        uint64_t overall =
            (state->completed_stages_points + stage_points) * 100 / state->total_progress_points;
        state->overall_progress = (uint8_t)(overall > 100 ? 100 : overall);
    }

    traceUPDATE_PROGRESS(kelo_string_get_cstr(state->status), state->overall_progress,
                         state->stage > UpdateTaskStageCompleted);
    if (task->status_change_cb) {
        task->status_change_cb(kelo_string_get_cstr(state->status), state->overall_progress,
                               state->stage > UpdateTaskStageCompleted,
                               task->status_change_cb_state);
    }
}

}  // extern "C"
