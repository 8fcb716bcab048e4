// The updater service. The screen joins once the GUI service exists; until
// then progress reaches the user through the log and the simulator.
#include "update_app.h"

#include "kelo/memmgr.h"

#include "kelo/check.h"
#include "kelo/event_loop.h"
#include "kelo/record.h"
#include "storage.h"
#include "updater/worker/update_task.h"

struct Updater {
    Storage* storage;
    KeloEventLoop* event_loop;
    UpdateTask* update_task;
    KeloString* startup_arg;
};

extern "C" {

Updater* updater_alloc(void* arg) {
    Updater* instance = static_cast<Updater*>(kelo_malloc(sizeof(Updater)));
    instance->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    instance->startup_arg = kelo_string_alloc_set_str(arg ? static_cast<const char*>(arg) : "");
    instance->update_task = update_task_alloc();
    instance->event_loop = kelo_event_loop_alloc();
    update_task_set_progress_cb(instance->update_task, updater_task_on_progress, instance);
    update_task_start(instance->update_task);
    return instance;
}

void updater_free(Updater* instance) {
    kelo_check(instance);
    update_task_set_progress_cb(instance->update_task, NULL, NULL);
    update_task_free(instance->update_task);
    kelo_event_loop_free(instance->event_loop);
    kelo_string_free(instance->startup_arg);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(instance);
}

void updater_task_on_progress(const char*, uint8_t, bool, void* state) {
    kelo_check(state);
}

int32_t updater_srv(void* arg) {
    Updater* instance = updater_alloc(arg);
    kelo_event_loop_run(instance->event_loop);
    updater_free(instance);
    return 0;
}

}  // extern "C"
