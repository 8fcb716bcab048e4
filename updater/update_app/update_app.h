// The updater service: creates the update task, connects its progress to the
// user and starts it, then idles in its event loop until the device restarts.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

// The service body (thread "UpdaterSvc"); never returns in this system.
int32_t updater_srv(void* arg);
// Opens "storage", keeps a copy of `arg` (text or null), creates the update
// task, opens "gui" and builds the screen (stage and progress labels on the
// back display, a 72 x 16 canvas on the front), then starts the task.
Updater* updater_alloc(void* arg);
// Removes the task's callback, frees the task (waiting for its worker), the
// screen (under the GUI lock) and everything else the service owns. A null
// object is fatal.
void updater_free(Updater* instance);
// The task's progress callback: shows the report on both displays under the
// GUI lock. A null state is fatal.
void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state);

#ifdef __cplusplus
}
#endif
