// Storage client API: every file operation is a blocking request to the
// storage service thread, which alone touches the file systems.
//
// Paths are absolute with "/" separators. "/ext" is the SD card's main volume,
// "/bkp" its backup volume (read-only once accepted at start). "/data" and
// "/assets" are aliases of "/ext/apps_data/<appid>" and
// "/ext/apps_assets/<appid>" for the calling thread's application id. Names
// below the volume follow FAT rules and are matched without regard to case.
// A path is open at most once at a time; storage_file_open and
// storage_dir_open wait for the holder to close it.
//
// Null Storage, File or (where required) FileInfo arguments are fatal. Calls
// block; never from an interrupt.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "filesystem_api.h"
#include "kelo/pubsub.h"
#include "kelo/string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    uint8_t type;  // StorageEventType
} StorageEvent;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

// Volume and card information (storage_sd_info).
typedef struct {
    uint8_t fs_type;  // SDFsType
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

// ---- objects (no request is sent)

// A closed File bound to `storage`.
File* storage_file_alloc(Storage* storage);
// Closes the object first when it is open, then releases it.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_error_get_desc(FS_Error error_id);
// The service's event hub (StorageEvent).
KeloPubSub* storage_get_pubsub(Storage* storage);

// ---- files
// Every call sets the File's error_id; bool results are true on FSE_OK.

// Opens `path`. The object counts as open even when this fails: close or free
// it. Waits while another object holds the same path; fails at once with
// FSE_ALREADY_OPEN when the calling thread itself holds it.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Bytes moved; a short count at the end of the file is not an error.
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
// From the start, or forward from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

// ---- directories

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// Next entry; `fileinfo` and `name` may be null. At the end: false with
// FSE_NOT_EXIST and an empty name.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// ---- paths

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// Total and free bytes of the volume of `fs_path` (either pointer may be null).
// The free count is taken from the allocation table, never from the volume's
// stored hint.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space);
// Resolves the aliases of `path` in place for the calling thread.
void storage_common_resolve_path(Storage* storage, KeloString* path);
// True when both paths name the same entry on one mounted volume; with
// `check_subdir`, when `path2` is `path1` or lies below it.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir);

// True when the stat succeeds and the entry is a file.
bool storage_file_exists(Storage* storage, const char* path);
// True when the directory was made or exists.
bool storage_simply_mkdir(Storage* storage, const char* path);
// The first name `filename`[N]`fileextension` not present in `dirname`
// (without directory and extension) into `nextfilename`.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, KeloString* nextfilename,
                               uint8_t max_len);

// ---- volumes and card

// Partitions the card (backup 0x80000 sectors, main the rest) and formats
// both volumes as exFAT; `path` must be "/". The volumes stay unmounted.
FS_Error storage_sd_make_partitions(Storage* storage, const char* path);
FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
// FSE_OK for a mounted volume, FSE_NOT_READY otherwise.
FS_Error storage_sd_status(Storage* storage, const char* path);
// Sets the backup volume's read-only flag.
void storage_backup_read_only(Storage* storage, bool readonly);

#ifdef __cplusplus
}
#endif
