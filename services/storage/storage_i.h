// The storage service object and its request messages.
#pragma once

#include "kelo/api_lock.h"
#include "kelo/message_queue.h"
#include "kelo/pubsub.h"
#include "kelo/string.h"
#include "storage.h"
#include "storage_glue.h"

// The command decides which member of SAData is meaningful and which member of SAReturn carries
// the answer, so sender and handler must agree on both.
typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    File* file;
    // Only the pointer travels, so the text must stay valid until the request is finished. The
    // same holds for the other pointers in these structs.
    const char* path;
    uint8_t access_mode;
    uint8_t open_mode;
    // The requesting thread is sent along because the service runs on its own thread and could not
    // find out the caller there. Aliases such as "/data" depend on it.
    KeloThreadId thread;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // One request carries at most 65535 bytes, so longer transfers have to be split. 127 sectors
    // of 512 bytes, 65024, is the largest whole-sector count that fits; 128 would be 65536 and
    // wrap to 0.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    // 32 bits: a single seek cannot name an offset of 4 GiB or more, though sizes and positions
    // are returned in 64 bits.
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    KeloThreadId thread;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    // Size of the name buffer with its terminator: 5 leaves room for four characters.
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    KeloThreadId thread;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    KeloThreadId thread;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    KeloThreadId thread;
} SADataCFSInfo;

typedef struct {
    // Both input and output: the resolved path replaces the text in the caller's string.
    KeloString* path;
    KeloThreadId thread;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    KeloThreadId thread;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    KeloThreadId thread;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    KeloThreadId thread;
} SADataSDInfo;

typedef struct {
    bool readonly;
} SADataReadOnly;

// The members overlap, so only the one filled in for the command may be read.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SADataSDInfo sdinfo;
    SADataReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    // Wide enough for any transfer count, since a request's length is 16 bits too.
    uint16_t uint16_value;
    uint64_t uint64_value;
    uint8_t error_value;  // FS_Error
    const char* cstring_value;
} SAReturn;

// The message holds pointers to the arguments and the answer, not the data itself. Both must
// outlive the request, so the sender may let them go only once the lock is released.
typedef struct {
    KeloApiLock lock;
    uint8_t command;  // StorageCommand
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

struct Storage {
    KeloMessageQueue* message_queue;
    // Indexed by StorageType: 0 is the backup volume, 1 the "/ext" volume. ST_MAX is the count and
    // not a valid index.
    StorageData storage[ST_MAX];
    KeloPubSub* pubsub;
    KeloString* path_aliased;
    KeloString* path_storage;
};

// Marks a refusal of an open because the requesting thread itself holds the
// path: waiting for a close would never end.
#define STORAGE_INTERNAL_HELD_BY_CALLER (-1)

#ifdef __cplusplus
extern "C" {
#endif

// Builds the service object and runs the start-up sequence.
Storage* storage_app_alloc(void);
// Handles one request and releases its requester.
void storage_process_message(Storage* app, StorageMessage* message);
// The file-system information of the volume of `path` (the FSInfo handler).
FS_Error storage_process_fs_info(Storage* app, const char* path, uint64_t* total,
                                 uint64_t* free_space, bool* is_read_only, KeloThreadId thread);
// The service thread's body; never returns.
int32_t storage_srv(void* p);

#ifdef __cplusplus
}
#endif
