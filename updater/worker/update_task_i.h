// The update task's object and the helpers its stages share.
#pragma once

#include "storage.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox/update_lib/resources/resource_plan.h"
#include "toolbox/update_lib/update_config.h"
#include "update_task.h"

struct UpdateTask {
    UpdateTaskState state;  // first: a task pointer is also a state pointer
    UpdateConfig* config;
    KeloThread* thread;
    Storage* storage;
    File* file;  // the one file the stages read their inputs through
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
    KeloString* package_dir;  // the manifest's folder: no resource entry may land in it
};

#ifdef __cplusplus
extern "C" {
#endif

// Closes the task's file if open, logs "Opening file: %s", opens `path` for
// reading (existing files only).
bool update_task_open_file(UpdateTask* task, const KeloString* path);
void update_task_close_file(UpdateTask* task);
bool update_task_check_file_exists(UpdateTask* task, const KeloString* path);
// part x 100 / whole, at most 100, in 64 bits: archives above about 21 MiB
// would wrap a 32-bit product. `whole` must not be 0.
uint8_t update_task_percent_of(uint64_t part, uint64_t whole);
// Sum of the weights of every stage whose group is in `groups`.
uint32_t update_task_total_points(UpdateTaskStageGroup groups);

// The stage sequences run by the worker.
bool update_task_write_dfu(UpdateTask* task);
bool update_task_handle_resources(UpdateTask* task);
// Removes what "/ext/Manifest" lists, after checking that `archive` can be
// unpacked; false (nothing removed) when it cannot.
bool update_task_cleanup_resources(UpdateTask* task, TarArchive* archive);
// Whether the resource archive of the loaded manifest can be unpacked over the
// current resources (logged with its cause when not). `archive` may be null:
// the archive is then opened for the check.
ResourcePlanResult update_task_check_resources(UpdateTask* task, TarArchive* archive);
// Rewrites the first bytes of the pointer file with themselves: false (logged
// with the storage error's text) when the card takes no writes.
bool update_task_check_card_writable(UpdateTask* task);

#ifdef __cplusplus
}
#endif
