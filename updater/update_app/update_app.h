// The updater service: creates the update task, connects its progress to the
// user and starts it, then idles in its event loop until the device restarts.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

// The service body (thread "UpdaterSvc"); never returns in this system.
int32_t updater_srv(void* arg);
// Opens "storage", keeps a copy of `arg` (text or null), creates and starts
// the update task.
Updater* updater_alloc(void* arg);
// Removes the task's callback, frees the task (waiting for its worker) and
// everything else the service owns. A null object is fatal.
void updater_free(Updater* instance);
// The task's progress callback (the screen's input; the screen joins with the
// GUI service).
void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state);

#ifdef __cplusplus
}
#endif
