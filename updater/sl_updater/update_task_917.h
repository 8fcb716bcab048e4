// The update task's co-processor stages: installs the network-processor
// ("917 NWP") or the application ("917 FW") image named by the manifest, in up
// to three attempts at 921600, 460800 and 230400 baud.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "updater/sl_updater/sl_updater.h"
#include "updater/worker/update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Enters the image's write stage, runs the attempts and, on success, enters
// its install stage at 100. False after three failed attempts (the stage and
// its progress at that moment select the error text).
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);

// Maps the dialogue's progress onto the update task (`context`, not null):
// uploading reports inside the current stage; awaiting the installation moves
// a write stage on to its install stage first.
void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage,
                                              void* context);

#ifdef __cplusplus
}
#endif
