/*
 * Keeps the state of each storage and the records of its open files. An open pushes a record,
 * which stamps the File with an id; later calls find the record by File pointer and id together,
 * and the close pops it. The id counter is shared by all storages and nothing here takes a lock,
 * so calls must come from one thread.
 */
#include "storage_glue.h"

#include "datetime.h"
#include "kelo/check.h"
#include "kelo_hal_rtc.h"

namespace {

uint32_t next_file_id = 0;

uint32_t rtc_timestamp() {
    KeloHalRtcDateTime now;
    kelo_hal_rtc_get_datetime(&now);
    DateTime dt = {now.hour, now.minute, now.second, now.day, now.month, now.year, now.weekday};
    return datetime_datetime_to_timestamp(&dt);
}

// The id must match as well as the pointer, so a new File at the address of an old one does not
// pick up a stale record. The File is read only when a record has its pointer.
StorageFile* find(const File* file, StorageData* storage) {
    for (StorageFile& f : storage->files) {
        if (f.file == file && f.id == file->file_id)
            return &f;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Constructs the list in place without destroying an earlier one, so call it once per storage,
// before any push. It leaves fs_api and api alone; they must be set separately.
void storage_data_init(StorageData* storage) {
    new (&storage->files) StorageFileList();
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->read_only = false;
    storage_data_timestamp(storage);
}

StorageStatus storage_data_status(StorageData* storage) {
    return static_cast<StorageStatus>(storage->status);
}

const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
        case StorageStatusOK:
            return "ok";
        case StorageStatusNotReady:
            return "not ready";
        case StorageStatusNotMounted:
            return "not mounted";
        case StorageStatusNoFS:
            return "no filesystem";
        case StorageStatusNotAccessible:
            return "not accessible";
        case StorageStatusErrorInternal:
            return "internal";
        default:
            return "unknown";
    }
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = rtc_timestamp();
}
uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}
void storage_set_read_only(StorageData* storage, bool read_only) {
    storage->read_only = read_only;
}
bool storage_is_read_only(StorageData* storage) {
    return storage->read_only;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* f = find(file, storage);
    kelo_check(f != nullptr);
    f->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* f = find(file, storage);
    kelo_check(f != nullptr);
    return f->file_data;
}

void storage_push_storage_file(File* file, const char* path, KeloThreadId owner,
                               StorageData* storage) {
    // Ids are unique among open objects and fit the File's 32-bit field on
    // every build (a record address would not on the host).
    if (++next_file_id == 0)
        next_file_id = 1;
    // The record owns its own string made from the path, freed when it is popped. Zero is skipped
    // when the counter wraps, so no record has id 0.
    storage->files.push_front(
        StorageFile{file, nullptr, kelo_string_alloc_set_str(path), next_file_id, owner});
    file->file_id = next_file_id;
}

// Frees the path by hand because the record holds a bare pointer. The backend's file_data is not
// released, so that must be done before the record goes.
bool storage_pop_storage_file(File* file, StorageData* storage) {
    bool found = false;
    storage->files.remove_if([&](const StorageFile& f) {
        if (f.file != file || f.id != file->file_id)
            return false;
        kelo_string_free(f.path);
        found = true;
        return true;
    });
    return found;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return find(file, storage) != nullptr;
}

// Uses the backend's comparison, so fs_api must be set. Records hold resolved paths; resolve
// aliases in the argument first. The pointer is good until that record is popped.
StorageFile* storage_path_already_open(const char* path, StorageData* storage) {
    for (StorageFile& f : storage->files) {
        if (storage->fs_api->common.equivalent_path(kelo_string_get_cstr(f.path), path))
            return &f;
    }
    return nullptr;
}

}  // extern "C"
