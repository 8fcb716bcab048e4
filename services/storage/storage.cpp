/*
 * Builds the storage service, brings up the card's volumes and then serves client requests one at
 * a time on the service thread. storage_srv first has storage_app_alloc create the queue, the
 * event hub and the path buffers and try the mounts, then publishes the record and enters the
 * message loop. A failed mount is logged and does not stop the service, so clients can still send
 * requests.
 */
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "storage_i.h"
#include "storage_posix_api.h"
#include "storages/storage_ext_sdmmc.h"

#define TAG "Storage"

namespace {

// Requests that can wait in the queue; a client that finds it full blocks until the service takes
// one out.
constexpr uint32_t kQueueLength = 8;
constexpr size_t kPathReserve = 256;
// The backup partition the device makes is 256 MiB; 513 MiB or more is an
// older layout.
constexpr uint64_t kBackupTooBig = 0x200FFFFFull;

// The main volume is mounted only when the backup volume mounted and passed
// its checks; the backup volume then becomes read-only.
void start_storages(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    FS_Error err = storage_ext_init_bsp();
    if (err != FSE_OK) {
        KELO_LOG_E(TAG, "Storage bsp init failed: %d", err);
        return;
    }
    if (storage_ext_mount(bkp) != FSE_OK) {
        KELO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }
    uint64_t total = 0;
    // Calls the handler directly, not through the client API: this thread is the one that serves
    // the queue and has not reached its loop, so a queued request would never be answered.
    if (storage_process_fs_info(app, "/bkp", &total, nullptr, nullptr,
                                kelo_thread_get_current_id()) != FSE_OK) {
        KELO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp));
        storage_ext_unmount(bkp);
        return;
    }
    if (total > kBackupTooBig) {
        KELO_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total >> 20));
        storage_ext_unmount(bkp);
        return;
    }
    // Set only after the checks, since the paths that reject the volume unmount it and return
    // before this point.
    storage_set_read_only(bkp, true);
    if (storage_ext_mount(ext) != FSE_OK)
        KELO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext));
}

}  // namespace

extern "C" Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(kelo_malloc(sizeof(Storage)));
    app->message_queue = kelo_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->pubsub = kelo_pubsub_alloc();
    app->path_aliased = kelo_string_alloc();
    app->path_storage = kelo_string_alloc();
    kelo_string_reserve(app->path_aliased, kPathReserve);
    kelo_string_reserve(app->path_storage, kPathReserve);
    for (StorageData& s : app->storage)
        storage_data_init(&s);
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    start_storages(app);
    storage_posix_api_init(app);
    return app;
}

extern "C" int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    // Published last, so a client that gets the record finds the queue ready and the start-up
    // mounts already tried.
    kelo_record_create(RECORD_STORAGE, app);
    StorageMessage message;
    for (;;) {
        if (kelo_message_queue_get(app->message_queue, &message, KeloWaitForever) == KeloStatusOk)
            storage_process_message(app, &message);
    }
}
