// The storage client vocabulary: error codes and their texts, access and open
// modes, file objects and file information.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of a file-system operation; one byte wherever it is stored.
typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

// Access bits.
typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

// One of these.
typedef enum {
    FSOM_OPEN_EXISTING = 1,   // open, fail if missing
    FSOM_OPEN_ALWAYS = 2,     // open, create if missing
    FSOM_OPEN_APPEND = 4,     // as open-always, positioned at the end
    FSOM_CREATE_NEW = 8,      // create, fail if it exists
    FSOM_CREATE_ALWAYS = 16,  // create, truncating an existing file
} FS_OpenMode;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

// Result of a stat or a directory read.
typedef struct {
    uint8_t flags;  // bit 0: directory, bit 1: read-only
    uint64_t size;  // bytes
} FileInfo;

#define FSF_DIRECTORY 0x01u
#define FSF_READ_ONLY 0x02u

typedef struct Storage Storage;

// One open file or directory, owned by its caller from storage_file_alloc to
// storage_file_free.
typedef struct {
    uint32_t file_id;           // identity of the service's open record; 0 when fresh
    uint8_t type;               // FileType
    uint8_t error_id;           // FS_Error of the last operation
    int32_t internal_error_id;  // the backend's own code (diagnostic only)
    Storage* storage;
} File;

// Text of `error_id` ("OK", "filesystem not ready", ...; "unknown error" for
// values outside the table). Static texts.
const char* filesystem_api_error_get_desc(FS_Error error_id);

// Bit 0 of `flags`. Null is fatal.
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
