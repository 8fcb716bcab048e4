// Per-storage data of the storage service and the backend's table of
// operations. Only the service thread touches any of it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/string.h"
#include "storage.h"

#ifdef __cplusplus
#include "kelo/allocator.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

typedef struct {
    bool (*open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode,
                 FS_OpenMode open_mode);
    bool (*close)(void* ctx, File* file);
    uint32_t (*read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*tell)(void* ctx, File* file);
    bool (*truncate)(void* ctx, File* file);
    uint64_t (*size)(void* ctx, File* file);
    bool (*sync)(void* ctx, File* file);
    bool (*eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*open)(void* ctx, File* file, const char* path);
    bool (*close)(void* ctx, File* file);
    bool (*read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*remove)(void* ctx, const char* path);
    FS_Error (*mkdir)(void* ctx, const char* path);
    FS_Error (*fs_info)(void* ctx, const char* fs_path, uint64_t* total_space,
                        uint64_t* free_space);
    bool (*equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*mount)(void* ctx);
    FS_Error (*unmount)(void* ctx);
    FS_Error (*format)(void* ctx);
    FS_Error (*info)(void* ctx, SDInfo* info);
    const char* (*prefix)(void* ctx);
} FS_Storage_Api;

typedef struct {
    FS_File_Api file;
    FS_Dir_Api dir;
    FS_Common_Api common;
    FS_Storage_Api storage;
} FS_Api;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

#ifdef __cplusplus
}

// Open-file record: from the accepted open until the close of its File.
struct StorageFile {
    File* file;
    void* file_data;     // the backend's per-open object
    KeloString* path;    // full path after alias resolution
    uint32_t id;         // the File's file_id while open
    KeloThreadId owner;  // thread that opened it
};

using StorageFileList = kelo::ForwardList<StorageFile>;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    uint8_t status;  // StorageStatus
    StorageFileList files;
    uint32_t timestamp;
    bool read_only;
};

extern "C" {
#endif

void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

// The backend's per-open object in the record of `file`; a missing record is fatal.
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
// Adds a record for `file` opened by `owner` and gives the File its file_id.
void storage_push_storage_file(File* file, const char* path, KeloThreadId owner,
                               StorageData* storage);
// Removes the record of `file`; false when there is none.
bool storage_pop_storage_file(File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
// The record holding `path` (compared as the backend compares paths), or null.
struct StorageFile* storage_path_already_open(const char* path, StorageData* storage);

#ifdef __cplusplus
}
#endif
