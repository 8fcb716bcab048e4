/*
 * Turns the client calls into messages for the storage service thread and blocks the caller until
 * each one is answered. A call fills the SAData member that belongs to its command, and request()
 * queues it with a result slot and a lock that the service releases when done. Opens add a loop
 * that waits for other holders to close the path, and long reads and writes are split into several
 * messages. The File object carries state between calls: its type decides how it is closed, and
 * its error_id tells how the last request went.
 */
#include <string.h>

#include "kelo/check.h"
#include "kelo/event_flag.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/thread.h"
#include "storage_i.h"

#define TAG "StorageApi"

namespace {

// The largest whole number of card sectors a request's 16-bit count holds: a
// request that ended mid-sector would cost the card that sector's read on its
// own, and the next request's read would start there again.
constexpr uint16_t kMaxChunk = 65024;
constexpr uintptr_t kSramBase = 0x20000000u;

// Pointers in the trace lines print as their distance from the start of SRAM.
uintptr_t sram_offset(const void* p) {
    return reinterpret_cast<uintptr_t>(p) - kSramBase;
}

// Data and result usually live on the caller's stack and the message carries only pointers to
// them, so this must not return before the service has finished. The service thread itself must
// not call it: it would wait for an answer that only it can give.
void request(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    kelo_check(storage != nullptr);
    StorageMessage message = {kelo_api_lock_alloc_locked(), static_cast<uint8_t>(command), data,
                              ret};
    kelo_check(kelo_message_queue_put(storage->message_queue, &message, KeloWaitForever) ==
               KeloStatusOk);
    kelo_api_lock_wait_unlock_and_free(message.lock);
}

// The caller reads the result field that belongs to the command.
void file_request(File* file, StorageCommand command, SAData* data, SAReturn* ret) {
    // Checked here because the next line already reads file->storage.
    kelo_check(file != nullptr);
    request(file->storage, command, data, ret);
}

constexpr uint32_t kCloseEvent = 1;

// Only sets the flag; the new attempt is made by the thread that waits in open_with_retry.
void close_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose)
        kelo_event_flag_set(static_cast<KeloEventFlag*>(context), kCloseEvent);
}

// Sends an open until no other object holds the path. A refusal because the
// caller itself holds it ends at once: only this thread could close it.
bool open_with_retry(File* file, StorageCommand command, SAData* data, FileType type) {
    KeloEventFlag* flag = kelo_event_flag_alloc();
    KeloPubSubSubscription* sub =
        kelo_pubsub_subscribe(file->storage->pubsub, close_callback, flag);
    SAReturn ret = {};
    for (;;) {
        // Set before the outcome is known, so an object whose open failed still counts as open and
        // storage_file_free sends the matching close.
        file->type = type;
        request(file->storage, command, data, &ret);
        if (ret.bool_value || file->error_id != FSE_ALREADY_OPEN ||
            file->internal_error_id == STORAGE_INTERNAL_HELD_BY_CALLER)
            break;
        // The event does not say which path was closed, so waking up proves nothing about this
        // one; the loop simply asks again and may be refused again.
        kelo_event_flag_wait(flag, kCloseEvent, KeloFlagWaitAny, KeloWaitForever);
    }
    // Unsubscribe before freeing the flag, because the callback uses the flag as its context.
    kelo_pubsub_unsubscribe(file->storage->pubsub, sub);
    kelo_event_flag_free(flag);
    return ret.bool_value;
}

uint16_t storage_file_read_underlying(File* file, void* buff, uint16_t bytes_to_read) {
    if (bytes_to_read == 0)
        return 0;
    SAData data = {};
    data.fread = {file, buff, bytes_to_read};
    SAReturn ret = {};
    file_request(file, StorageCommandFileRead, &data, &ret);
    return ret.uint16_value;
}

uint16_t storage_file_write_underlying(File* file, const void* buff, uint16_t bytes_to_write) {
    if (bytes_to_write == 0)
        return 0;
    SAData data = {};
    data.fwrite = {file, buff, bytes_to_write};
    SAReturn ret = {};
    file_request(file, StorageCommandFileWrite, &data, &ret);
    return ret.uint16_value;
}

// For commands whose only argument is the File itself.
void simple_file_request(File* file, StorageCommand command, SAReturn* ret) {
    SAData data = {};
    data.file.file = file;
    file_request(file, command, &data, ret);
}

bool bool_file_request(File* file, StorageCommand command) {
    SAReturn ret = {};
    simple_file_request(file, command, &ret);
    return ret.bool_value;
}

// The caller's thread id travels with the path because the request is handled on the service
// thread, where asking for the current thread would give the service's own id. The aliases "/data"
// and "/assets" depend on the caller's id.
FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    data.path = {path, kelo_thread_get_current_id()};
    SAReturn ret = {};
    request(storage, command, &data, &ret);
    return static_cast<FS_Error>(ret.error_value);
}

}  // namespace

extern "C" {

// Only the storage pointer is set here. The closed type and the zero file_id rely on kelo_malloc
// returning zeroed memory.
File* storage_file_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    File* file = static_cast<File*>(kelo_malloc(sizeof(File)));
    file->storage = storage;
    KELO_LOG_T(TAG, "File/Dir %p alloc", (void*)sram_offset(file));
    return file;
}

// Files and directories have separate close commands, so the type picks one. A failed close does
// not keep the object alive: it is released either way, and the pointer must not be used
// afterwards.
void storage_file_free(File* file) {
    kelo_check(file != nullptr);
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    KELO_LOG_T(TAG, "File/Dir %p free", (void*)sram_offset(file));
    kelo_free(file);
}

bool storage_file_is_open(File* file) {
    kelo_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    kelo_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    kelo_check(file != nullptr);
    return static_cast<FS_Error>(file->error_id);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

KeloPubSub* storage_get_pubsub(Storage* storage) {
    kelo_check(storage != nullptr);
    return storage->pubsub;
}

// The path is passed by pointer and must stay unchanged until the call returns, which can take as
// long as another holder keeps the path open.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode) {
    kelo_check(file != nullptr && path != nullptr);
    SAData data = {};
    data.fopen = {file, path, static_cast<uint8_t>(access_mode), static_cast<uint8_t>(open_mode),
                  kelo_thread_get_current_id()};
    bool ok = open_with_retry(file, StorageCommandFileOpen, &data, FileTypeOpenFile);
    KELO_LOG_T(TAG, "File %p - %p open (%s)", (void*)sram_offset(file),
               (void*)(uintptr_t)file->file_id, path);
    return ok;
}

bool storage_file_close(File* file) {
    bool ok = bool_file_request(file, StorageCommandFileClose);
    KELO_LOG_T(TAG, "File %p - %p closed", (void*)sram_offset(file),
               (void*)(uintptr_t)file->file_id);
    // Cleared even when the close failed, so storage_file_free does not send a second close.
    file->type = FileTypeClosed;
    return ok;
}

// Splits the transfer because a request's count has 16 bits. Reading 100000 bytes sends 65024 and
// then 34976; if the second request yields only 10000, the loop stops and 75024 is returned. With
// to_read 0 nothing is sent and error_id keeps its earlier value.
size_t storage_file_read(File* file, void* buff, size_t to_read) {
    size_t total = 0;
    while (total < to_read) {
        uint16_t chunk =
            static_cast<uint16_t>(to_read - total > kMaxChunk ? kMaxChunk : to_read - total);
        uint16_t got =
            storage_file_read_underlying(file, static_cast<uint8_t*>(buff) + total, chunk);
        total += got;
        // A short chunk means the end of the file even with FSE_OK, so no further request is sent.
        // After an error the bytes already moved are still counted, so the caller needs error_id
        // as well as the total.
        if (file->error_id != FSE_OK || got != chunk)
            break;
    }
    return total;
}

// Same splitting as in storage_file_read. A total below to_write means that the rest was not
// written, so callers must compare the two.
size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    size_t total = 0;
    while (total < to_write) {
        uint16_t chunk =
            static_cast<uint16_t>(to_write - total > kMaxChunk ? kMaxChunk : to_write - total);
        uint16_t put =
            storage_file_write_underlying(file, static_cast<const uint8_t*>(buff) + total, chunk);
        total += put;
        if (file->error_id != FSE_OK || put != chunk)
            break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data = {};
    // The offset is unsigned and has 32 bits: a relative seek cannot go back, and a position past
    // 4 GiB takes an absolute seek followed by relative ones.
    data.fseek = {file, offset, from_start};
    SAReturn ret = {};
    file_request(file, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    SAReturn ret = {};
    simple_file_request(file, StorageCommandFileTell, &ret);
    return ret.uint64_value;
}

bool storage_file_truncate(File* file) {
    // Carries no length, so seek to the wanted size first.
    return bool_file_request(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    SAReturn ret = {};
    simple_file_request(file, StorageCommandFileSize, &ret);
    return ret.uint64_value;
}

bool storage_file_sync(File* file) {
    return bool_file_request(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return bool_file_request(file, StorageCommandFileEof);
}

bool storage_dir_open(File* file, const char* path) {
    kelo_check(file != nullptr && path != nullptr);
    SAData data = {};
    data.dopen = {file, path, kelo_thread_get_current_id()};
    // FileTypeOpenDir is what later makes storage_file_free choose the directory close.
    bool ok = open_with_retry(file, StorageCommandDirOpen, &data, FileTypeOpenDir);
    KELO_LOG_T(TAG, "Dir %p - %p open (%s)", (void*)sram_offset(file),
               (void*)(uintptr_t)file->file_id, path);
    return ok;
}

bool storage_dir_close(File* file) {
    bool ok = bool_file_request(file, StorageCommandDirClose);
    KELO_LOG_T(TAG, "Dir %p - %p closed", (void*)sram_offset(file),
               (void*)(uintptr_t)file->file_id);
    file->type = FileTypeClosed;
    return ok;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data = {};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn ret = {};
    file_request(file, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return bool_file_request(file, StorageCommandDirRewind);
}

// The service fills fileinfo while the caller waits. It may be null when only the existence of the
// path matters, as in storage_get_next_filename.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    data.cstat = {path, fileinfo, kelo_thread_get_current_id()};
    SAReturn ret = {};
    request(storage, StorageCommandCommonStat, &data, &ret);
    return static_cast<FS_Error>(ret.error_value);
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space) {
    SAData data = {};
    data.cfsinfo = {fs_path, total_space, free_space, nullptr, kelo_thread_get_current_id()};
    SAReturn ret = {};
    request(storage, StorageCommandCommonFSInfo, &data, &ret);
    return static_cast<FS_Error>(ret.error_value);
}

// The service rewrites the caller's string from its own thread, so no other thread may touch it
// during the call. No error is reported.
void storage_common_resolve_path(Storage* storage, KeloString* path) {
    SAData data = {};
    data.cresolvepath = {path, kelo_thread_get_current_id()};
    SAReturn ret = {};
    request(storage, StorageCommandCommonResolvePath, &data, &ret);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2,
                                    bool check_subdir) {
    SAData data = {};
    data.cequivpath = {path1, path2, check_subdir, kelo_thread_get_current_id()};
    SAReturn ret = {};
    request(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

// False covers a directory, a missing path and any failed stat alike, so it does not prove that
// the name is free.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

// FSE_EXIST counts as success, so callers can repeat this before each use of the directory.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error err = storage_common_mkdir(storage, path);
    return err == FSE_OK || err == FSE_EXIST;
}

// Probes the plain name and then numbers from 1 until a stat does not return FSE_OK. With
// "shot.png" and "shot1.png" present, it tries "shot2.png" and stores "shot2"; with neither
// present it stores "shot". The name is only probed, not reserved, so another thread can still
// take it first.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, KeloString* nextfilename,
                               uint8_t max_len) {
    KeloString* candidate = kelo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t num = 0;
    while (storage_common_stat(storage, kelo_string_get_cstr(candidate), nullptr) == FSE_OK) {
        num++;
        kelo_string_printf(candidate, "%s/%s%d%s", dirname, filename, num, fileextension);
    }
    // The number is added only when one was needed and the base name is shorter than max_len.
    if (num != 0 && strlen(filename) < max_len) {
        kelo_string_printf(nextfilename, "%s%d", filename, num);
    } else {
        kelo_string_printf(nextfilename, "%s", filename);
    }
    kelo_string_free(candidate);
}

// Like the other card commands below, needs only a path and the caller's id, so path_request does
// all the work.
FS_Error storage_sd_make_partitions(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}
FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path);
}
FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path);
}
FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    SAData data = {};
    data.sdinfo = {path, info, kelo_thread_get_current_id()};
    SAReturn ret = {};
    request(storage, StorageCommandSDInfo, &data, &ret);
    return static_cast<FS_Error>(ret.error_value);
}

// Takes no path, as the command concerns only the backup volume. The result slot is handed over
// like in other requests, but its content is dropped.
void storage_backup_read_only(Storage* storage, bool readonly) {
    SAData data = {};
    data.readonly.readonly = readonly;
    SAReturn ret = {};
    request(storage, StorageCommandBackupReadOnly, &data, &ret);
}

}  // extern "C"
