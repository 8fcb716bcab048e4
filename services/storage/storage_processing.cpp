/*
 * Carries out storage commands: a message names a command, and any result goes into its return
 * data before the sender's lock is released. Path commands first turn the caller's path into one
 * spelling in app->path_aliased, then pick the volume from its first four characters, then build
 * the backend's path in app->path_storage. File and directory commands find their volume by
 * searching the open records, which opening adds and closing removes. The two path strings are
 * shared scratch space, so commands must run one at a time.
 */
#include <string.h>

#include "kelo/check.h"
#include "kelo/thread.h"
#include "storage_i.h"

// The card's partitioning (both storages share one card).
extern "C" FS_Error storage_ext_mk_partititons(void);

namespace {

// Prefixes that stand for an application's own directories on "/ext"; which directory is meant
// depends on the application id of the requesting thread.
constexpr const char* kDataAlias = "/data";
constexpr const char* kAssetsAlias = "/assets";

// `type` indexes the array directly, so ST_MAX must be ruled out before the call.
StorageData* storage_of(Storage* app, StorageType type) {
    return &app->storage[type];
}

// The first component decides: "/ext" and "/ext/a" give ST_EXT, while "/extra" gives ST_MAX,
// meaning no volume, because its fifth character is not a slash. The length is tested first so
// that path[4] is looked at only when it is part of the text.
StorageType storage_get_type_by_path(const char* path) {
    size_t len = strlen(path);
    if (len > 4 && path[4] != '/')
        return ST_MAX;
    if (strncmp(path, "/ext", 4) == 0)
        return ST_EXT;
    if (strncmp(path, "/bkp", 4) == 0)
        return ST_BKP;
    return ST_MAX;
}

// Writes `out` only with FSE_OK. A name without a volume is reported ahead of a volume that is not
// ready, and both are settled before any backend is called.
FS_Error storage_get_data(Storage* app, const char* path, StorageData** out) {
    StorageType type = storage_get_type_by_path(path);
    if (type == ST_MAX)
        return FSE_INVALID_NAME;
    StorageData* s = storage_of(app, type);
    if (s->status != StorageStatusOK)
        return FSE_NOT_READY;
    *out = s;
    return FSE_OK;
}

// `path` in the backend's form: its prefix and the path below "/ext" or "/bkp".
const char* backend_path(Storage* app, StorageData* s, const char* path) {
    // Below, four characters are cut from the path, the length of both "/ext" and "/bkp"; a
    // pointer to anything but these two volumes is fatal.
    kelo_check(s == &app->storage[ST_BKP] || s == &app->storage[ST_EXT], "Invalid storage type");
    // The result lives in app->path_storage, so it holds only until the next call here or the
    // reset that ends the command. `path` must not point into that string, which is overwritten
    // before `path` is read. "/ext/a/b" gives the volume's prefix followed by "/a/b".
    kelo_string_set_str(app->path_storage, s->fs_api->storage.prefix(s));
    kelo_string_cat_str(app->path_storage, path + 4);
    return kelo_string_get_cstr(app->path_storage);
}

// The prepared path in the backend's form.
const char* cstr_storage_path(Storage* app, StorageData* s) {
    return backend_path(app, s, kelo_string_get_cstr(app->path_aliased));
}

// Expects a path with its alias already replaced, and overwrites app->path_storage on the way, as
// backend_stat does.
FS_Error backend_mkdir(Storage* app, const char* path) {
    StorageData* s = nullptr;
    FS_Error err = storage_get_data(app, path, &s);
    if (err != FSE_OK)
        return err;
    return s->fs_api->common.mkdir(s, backend_path(app, s, path));
}

FS_Error backend_stat(Storage* app, const char* path) {
    StorageData* s = nullptr;
    FS_Error err = storage_get_data(app, path, &s);
    if (err != FSE_OK)
        return err;
    // Only the existence of the entry matters here, so no file info is asked for.
    return s->fs_api->common.stat(s, backend_path(app, s, path), nullptr);
}

// Replaces an alias at the start of `path` for `thread`'s application; with
// `create`, makes the application's data directory when it is missing.
void resolve_aliases(Storage* app, KeloString* path, KeloThreadId thread, bool create) {
    const char* appid = kelo_thread_get_appid(thread);
    if (strncmp(kelo_string_get_cstr(path), kDataAlias, strlen(kDataAlias)) == 0) {
        KeloString* dir = kelo_string_alloc_printf("/ext/apps_data/%s", appid);
        // Only the alias characters are exchanged: for application "clock", "/data/a.txt" becomes
        // "/ext/apps_data/clock/a.txt".
        kelo_string_replace_at(path, 0, strlen(kDataAlias), kelo_string_get_cstr(dir));
        // The parent comes first because the application's directory lies inside it. Both results
        // are dropped: the parent may already exist, and if the directory could not be made, that
        // shows when the path is used.
        if (create && backend_stat(app, kelo_string_get_cstr(dir)) != FSE_OK) {
            backend_mkdir(app, "/ext/apps_data");
            backend_mkdir(app, kelo_string_get_cstr(dir));
        }
        kelo_string_free(dir);
    } else if (strncmp(kelo_string_get_cstr(path), kAssetsAlias, strlen(kAssetsAlias)) == 0) {
        // `create` has no effect on assets: their directory is not made here.
        KeloString* dir = kelo_string_alloc_printf("/ext/apps_assets/%s", appid);
        kelo_string_replace_at(path, 0, strlen(kAssetsAlias), kelo_string_get_cstr(dir));
        kelo_string_free(dir);
    }
}

// One spelling per entry, so that the open-once rule sees through "//" and a
// trailing "/" as the file system does.
void normalise(KeloString* path) {
    // The first character has no predecessor, so the scan starts at 1. After a removal `i` stays
    // put because the next character has moved into its place: "/ext//a" loses index 5, and "///"
    // shrinks to "/" in two removals at index 1.
    size_t i = 1;
    while (i < kelo_string_size(path)) {
        if (kelo_string_get_char(path, i) == '/' && kelo_string_get_char(path, i - 1) == '/') {
            kelo_string_replace_at(path, i, 1, "");
        } else {
            i++;
        }
    }
    // The size test keeps a lone "/", which make_partitions needs to receive as it is.
    while (kelo_string_size(path) > 1 &&
           kelo_string_get_char(path, kelo_string_size(path) - 1) == '/')
        kelo_string_left(path, kelo_string_size(path) - 1);
}

// Must run before aliased() or cstr_storage_path() is used for a command. Aliases are replaced
// first, so the finished path is normalised as a whole. With `create`, the directory calls use
// app->path_storage, so the backend's form can only be built afterwards.
void prepare_path(Storage* app, const char* path, KeloThreadId thread, bool create) {
    kelo_string_set_str(app->path_aliased, path);
    resolve_aliases(app, app->path_aliased, thread, create);
    normalise(app->path_aliased);
}

// The pointer holds until app->path_aliased next changes.
const char* aliased(Storage* app) {
    return kelo_string_get_cstr(app->path_aliased);
}

// A file that was not opened, or is closed already, has no record on either volume. The error then
// goes into the file, and the callers turn the null into false or 0.
StorageData* get_storage_by_file(Storage* app, File* file) {
    for (StorageData& s : app->storage) {
        if (storage_has_file(file, &s))
            return &s;
    }
    file->error_id = FSE_INVALID_PARAMETER;
    file->internal_error_id = 0;
    return nullptr;
}

// The volume of the prepared path for opening `file`, or null with the error
// in `file`. A path already open refuses the open; when the requester holds it
// itself, the refusal says so, because waiting for a close would never end.
StorageData* open_target(Storage* app, File* file, KeloThreadId thread) {
    StorageData* s = nullptr;
    // Cleared first, so that a held-by-caller mark from an earlier attempt does not survive into
    // this one.
    file->internal_error_id = 0;
    file->error_id = storage_get_data(app, aliased(app), &s);
    if (file->error_id != FSE_OK)
        return nullptr;
    // The lookup takes the normalised path, so "/ext/a" and "/ext//a/" meet the same holder. Two
    // readers do not share a path either, and directories pass through this check like files.
    StorageFile* holder = storage_path_already_open(aliased(app), s);
    if (holder == nullptr)
        return s;
    file->error_id = FSE_ALREADY_OPEN;
    file->internal_error_id = holder->owner == thread ? STORAGE_INTERNAL_HELD_BY_CALLER : 0;
    return nullptr;
}

// On false the reason is in `file`. A read-only volume refuses before the record is pushed, so
// such a refusal leaves no record behind.
bool file_open(Storage* app, SADataFOpen* d) {
    File* file = d->file;
    StorageData* s = open_target(app, file, d->thread);
    if (s == nullptr)
        return false;
    if (storage_is_read_only(s)) {
        // Every mode but open-existing may create or truncate.
        if ((d->access_mode & FSAM_WRITE) || d->open_mode != FSOM_OPEN_EXISTING) {
            file->error_id = FSE_DENIED;
            return false;
        }
    } else if (d->access_mode & FSAM_WRITE) {
        // Stamped before the backend runs, because opening for writing can itself create or
        // truncate a file.
        storage_data_timestamp(s);
    }
    // The record goes in before the backend is called and stays there if that call fails;
    // close_object is what removes it.
    storage_push_storage_file(file, aliased(app), d->thread, s);
    return s->fs_api->file.open(s, file, cstr_storage_path(app, s),
                                static_cast<FS_AccessMode>(d->access_mode),
                                static_cast<FS_OpenMode>(d->open_mode));
}

// Listing a directory changes nothing, so there is no read-only test and no timestamp here.
bool dir_open(Storage* app, SADataDOpen* d) {
    File* file = d->file;
    StorageData* s = open_target(app, file, d->thread);
    if (s == nullptr)
        return false;
    storage_push_storage_file(file, aliased(app), d->thread, s);
    return s->fs_api->dir.open(s, file, cstr_storage_path(app, s));
}

// `dir` selects both the backend's close function and the event type, so it must match the way the
// object was opened.
bool close_object(Storage* app, File* file, bool dir) {
    StorageData* s = get_storage_by_file(app, file);
    if (s == nullptr)
        return false;
    // The backend closes while the record still exists. The record then goes even if the backend
    // reports an error, which frees the path for a new open.
    bool ok = dir ? s->fs_api->dir.close(s, file) : s->fs_api->file.close(s, file);
    storage_pop_storage_file(file, s);
    StorageEvent event = {
        static_cast<uint8_t>(dir ? StorageEventTypeDirClose : StorageEventTypeFileClose)};
    // Published after the record is gone, so a listener that now retries the open does not run
    // into it.
    kelo_pubsub_publish(app->pubsub, &event);
    return ok;
}

// Runs a file operation that changes the volume.
StorageData* writable_storage_by_file(Storage* app, File* file) {
    StorageData* s = get_storage_by_file(app, file);
    if (s == nullptr)
        return nullptr;
    if (storage_is_read_only(s)) {
        file->error_id = FSE_DENIED;
        file->internal_error_id = 0;
        return nullptr;
    }
    // Stamped ahead of the operation, so a write that fails partway still counts as a change.
    storage_data_timestamp(s);
    return s;
}

// The volume of the prepared path for formatting or mounting, which are for
// volumes that need not be mounted: only a bad path or a read-only volume
// refuse.
FS_Error unmounted_volume(Storage* app, StorageData** s) {
    StorageType t = storage_get_type_by_path(aliased(app));
    if (t == ST_MAX)
        return FSE_INVALID_NAME;
    *s = storage_of(app, t);
    // `*s` is left alone for a bad name. The callers hand the error to volume_op, which then does
    // not touch the volume.
    return storage_is_read_only(*s) ? FSE_DENIED : FSE_OK;
}

// The gate for commands that need a mounted volume: first the name, then readiness, then, with
// `change`, write protection. With `change` false a read-only backup passes.
FS_Error path_command(Storage* app, StorageData** s, bool change) {
    FS_Error err = storage_get_data(app, aliased(app), s);
    if (err != FSE_OK)
        return err;
    if (change && storage_is_read_only(*s))
        return FSE_DENIED;
    return FSE_OK;
}

// Runs `op` on volume `s` when `err` admits it and, with `closed`, only while
// nothing on it is open; the volume counts as changed whatever `op` returns.
template <typename Op>
FS_Error volume_op(FS_Error err, StorageData* s, bool closed, Op op) {
    // `s` may be null when `err` is already set, so the error has to be tested before the volume's
    // records are read.
    if (err == FSE_OK && closed && !s->files.empty())
        err = FSE_ALREADY_OPEN;
    if (err == FSE_OK) {
        err = op();
        storage_data_timestamp(s);
    }
    return err;
}

// Trims trailing "/" characters.
void trim_trailing_slashes(KeloString* s) {
    // Unlike normalise, this reduces "/" to an empty string, for which equivalent_path finds no
    // volume and answers false.
    while (kelo_string_size(s) > 0 && kelo_string_get_char(s, kelo_string_size(s) - 1) == '/')
        kelo_string_left(s, kelo_string_size(s) - 1);
}

// Works on its own copies instead of the shared path strings, and creates no directories.
bool equivalent_path(Storage* app, SADataCEquivPath* d) {
    KeloString* p1 = kelo_string_alloc_set_str(d->path1);
    KeloString* p2 = kelo_string_alloc_set_str(d->path2);
    trim_trailing_slashes(p1);
    trim_trailing_slashes(p2);
    resolve_aliases(app, p1, d->thread, false);
    resolve_aliases(app, p2, d->thread, false);
    // Tests whether path2 is path1 or lies below it, by cutting path2 to path1's length. "/ext/a"
    // and "/ext/a/b" become "/ext/a/" and "/ext/a/", which match. The added slash keeps neighbours
    // apart: "/ext/ab" is cut to "/ext/ab", which differs from "/ext/a/".
    if (d->check_subdir) {
        kelo_string_push_back(p1, '/');
        kelo_string_push_back(p2, '/');
        kelo_string_left(p2, kelo_string_size(p1));
    }
    bool result = false;
    StorageType t1 = storage_get_type_by_path(kelo_string_get_cstr(p1));
    StorageType t2 = storage_get_type_by_path(kelo_string_get_cstr(p2));
    // Paths on different volumes, on no volume or on one that is not ready are unequal without
    // asking the backend. It receives the "/ext" or "/bkp" form here, not its own prefix.
    if (t1 == t2 && t1 != ST_MAX && app->storage[t1].status == StorageStatusOK) {
        result = app->storage[t1].fs_api->common.equivalent_path(kelo_string_get_cstr(p1),
                                                                 kelo_string_get_cstr(p2));
    }
    kelo_string_free(p1);
    kelo_string_free(p2);
    return result;
}

FS_Error make_partitions(Storage* app, const char* path) {
    // Partitioning concerns the whole card, so it takes the root rather than the path of one
    // volume.
    if (strcmp(path, "/") != 0)
        return FSE_INVALID_NAME;
    // Both volumes are rewritten together, so write protection on either one refuses the command.
    if (storage_is_read_only(&app->storage[ST_BKP]) || storage_is_read_only(&app->storage[ST_EXT]))
        return FSE_DENIED;
    // The volumes are recreated: nothing may stay open or mounted on them.
    for (StorageData& s : app->storage) {
        if (!s.files.empty())
            return FSE_ALREADY_OPEN;
    }
    // A separate pass after the check: nothing is unmounted until both volumes are known to have
    // no open records, so a refusal leaves both as they were.
    for (StorageData& s : app->storage) {
        if (s.status == StorageStatusOK)
            s.fs_api->storage.unmount(&s);
    }
    FS_Error err = storage_ext_mk_partititons();
    // Both volumes are stamped even after a failure, since the card may have changed by then.
    // Mounting them again is left to later commands.
    for (StorageData& s : app->storage)
        storage_data_timestamp(&s);
    return err;
}

}  // namespace

// Also callable without a message, so it prepares and resets the path strings itself and must not
// overlap a running command. `is_read_only` may be null; it is written before the backend is asked
// and so is set even if that call fails. A path error leaves all outputs untouched.
FS_Error storage_process_fs_info(Storage* app, const char* path, uint64_t* total,
                                 uint64_t* free_space, bool* is_read_only, KeloThreadId thread) {
    prepare_path(app, path, thread, false);
    StorageData* s = nullptr;
    FS_Error err = path_command(app, &s, false);
    if (err == FSE_OK) {
        if (is_read_only != nullptr)
            *is_read_only = storage_is_read_only(s);
        err = s->fs_api->common.fs_info(s, cstr_storage_path(app, s), total, free_space);
    }
    kelo_string_reset(app->path_aliased);
    kelo_string_reset(app->path_storage);
    return err;
}

extern "C" void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* d = message->data;
    SAReturn* r = message->return_data;
    // Stays null until a case finds a volume. The lambdas below capture it by reference, and
    // volume_op calls them only when the lookup succeeded.
    StorageData* s = nullptr;
    switch (message->command) {
        case StorageCommandFileOpen:
            // Directory creation is on, so an application's first open under "/data" finds its
            // directory in place.
            prepare_path(app, d->fopen.path, d->fopen.thread, true);
            r->bool_value = file_open(app, &d->fopen);
            break;
        case StorageCommandFileClose:
            r->bool_value = close_object(app, d->file.file, false);
            break;
        case StorageCommandFileRead:
            s = get_storage_by_file(app, d->fread.file);
            // Without a volume the result is 0 bytes, and the file's error fields tell this from
            // an end of file.
            r->uint16_value = s == nullptr
                                  ? 0
                                  : static_cast<uint16_t>(s->fs_api->file.read(
                                        s, d->fread.file, d->fread.buff, d->fread.bytes_to_read));
            break;
        case StorageCommandFileWrite:
            s = writable_storage_by_file(app, d->fwrite.file);
            // 0 also covers a read-only volume; the file then carries FSE_DENIED.
            r->uint16_value =
                s == nullptr ? 0
                             : static_cast<uint16_t>(s->fs_api->file.write(
                                   s, d->fwrite.file, d->fwrite.buff, d->fwrite.bytes_to_write));
            break;
        case StorageCommandFileSeek:
            s = get_storage_by_file(app, d->fseek.file);
            r->bool_value = s != nullptr && s->fs_api->file.seek(s, d->fseek.file, d->fseek.offset,
                                                                 d->fseek.from_start);
            break;
        case StorageCommandFileTell:
            s = get_storage_by_file(app, d->file.file);
            r->uint64_value = s == nullptr ? 0 : s->fs_api->file.tell(s, d->file.file);
            break;
        case StorageCommandFileSize:
            s = get_storage_by_file(app, d->file.file);
            r->uint64_value = s == nullptr ? 0 : s->fs_api->file.size(s, d->file.file);
            break;
        case StorageCommandFileEof:
            s = get_storage_by_file(app, d->file.file);
            r->bool_value = s != nullptr && s->fs_api->file.eof(s, d->file.file);
            break;
        case StorageCommandFileTruncate:
            s = writable_storage_by_file(app, d->file.file);
            r->bool_value = s != nullptr && s->fs_api->file.truncate(s, d->file.file);
            break;
        case StorageCommandFileSync:
            // Sync counts as a change: it is refused on a read-only volume and stamps a writable
            // one.
            s = writable_storage_by_file(app, d->file.file);
            r->bool_value = s != nullptr && s->fs_api->file.sync(s, d->file.file);
            break;
        case StorageCommandDirOpen:
            prepare_path(app, d->dopen.path, d->dopen.thread, true);
            r->bool_value = dir_open(app, &d->dopen);
            break;
        case StorageCommandDirClose:
            r->bool_value = close_object(app, d->file.file, true);
            break;
        case StorageCommandDirRead:
            s = get_storage_by_file(app, d->dread.file);
            r->bool_value =
                s != nullptr && s->fs_api->dir.read(s, d->dread.file, d->dread.fileinfo,
                                                    d->dread.name, d->dread.name_length);
            break;
        case StorageCommandDirRewind:
            s = get_storage_by_file(app, d->file.file);
            r->bool_value = s != nullptr && s->fs_api->dir.rewind(s, d->file.file);
            break;
        case StorageCommandCommonTimestamp: {
            prepare_path(app, d->ctimestamp.path, d->ctimestamp.thread, false);
            FS_Error err = path_command(app, &s, false);
            // The sender's timestamp is written only on success.
            if (err == FSE_OK)
                *d->ctimestamp.timestamp = storage_data_get_timestamp(s);
            r->error_value = err;
            break;
        }
        case StorageCommandCommonStat: {
            prepare_path(app, d->cstat.path, d->cstat.thread, false);
            FS_Error err = path_command(app, &s, false);
            if (err == FSE_OK)
                err = s->fs_api->common.stat(s, cstr_storage_path(app, s), d->cstat.fileinfo);
            r->error_value = err;
            break;
        }
        case StorageCommandCommonRemove: {
            prepare_path(app, d->path.path, d->path.thread, false);
            FS_Error err = storage_get_data(app, aliased(app), &s);
            // Open entries are tested before write protection, so removing an open file on a
            // read-only backup reports FSE_ALREADY_OPEN, not FSE_DENIED. path_command with
            // `change` would answer in the other order.
            if (err == FSE_OK && storage_path_already_open(aliased(app), s) != nullptr)
                err = FSE_ALREADY_OPEN;
            if (err == FSE_OK && storage_is_read_only(s))
                err = FSE_DENIED;
            if (err == FSE_OK) {
                storage_data_timestamp(s);
                err = s->fs_api->common.remove(s, cstr_storage_path(app, s));
            }
            r->error_value = err;
            break;
        }
        case StorageCommandCommonMkDir: {
            // Creation is on so that "/data/x" has its parent directory before "x" is made.
            prepare_path(app, d->path.path, d->path.thread, true);
            FS_Error err = path_command(app, &s, true);
            if (err == FSE_OK) {
                storage_data_timestamp(s);
                err = s->fs_api->common.mkdir(s, cstr_storage_path(app, s));
            }
            r->error_value = err;
            break;
        }
        case StorageCommandCommonFSInfo:
            r->error_value = storage_process_fs_info(app, d->cfsinfo.fs_path,
                                                     d->cfsinfo.total_space, d->cfsinfo.free_space,
                                                     d->cfsinfo.is_read_only, d->cfsinfo.thread);
            break;
        case StorageCommandSDFormat: {
            prepare_path(app, d->path.path, d->path.thread, false);
            FS_Error err = unmounted_volume(app, &s);
            // Formatting works on a volume that is not mounted, but not while a record on it is
            // open.
            r->error_value = volume_op(err, s, true, [&] { return s->fs_api->storage.format(s); });
            break;
        }
        case StorageCommandSDMakePartitions:
            prepare_path(app, d->path.path, d->path.thread, false);
            r->error_value = make_partitions(app, aliased(app));
            break;
        case StorageCommandSDUnmount: {
            prepare_path(app, d->path.path, d->path.thread, false);
            // Unmounting needs a volume that is ready and writable, so a read-only backup stays
            // mounted.
            FS_Error err = path_command(app, &s, true);
            r->error_value = volume_op(err, s, true, [&] { return s->fs_api->storage.unmount(s); });
            break;
        }
        case StorageCommandSDMount: {
            prepare_path(app, d->path.path, d->path.thread, false);
            // A volume that is not ready must be accepted here, or nothing could ever be mounted.
            FS_Error err = unmounted_volume(app, &s);
            r->error_value = volume_op(err, s, false, [&] { return s->fs_api->storage.mount(s); });
            break;
        }
        case StorageCommandSDInfo: {
            prepare_path(app, d->sdinfo.path, d->sdinfo.thread, false);
            FS_Error err = path_command(app, &s, false);
            // Info needs a ready volume, but it may be read-only and have files open.
            r->error_value = volume_op(err, s, false,
                                       [&] { return s->fs_api->storage.info(s, d->sdinfo.info); });
            break;
        }
        case StorageCommandSDStatus:
            prepare_path(app, d->path.path, d->path.thread, false);
            // The gate's answer is the status itself; no backend is called.
            r->error_value = path_command(app, &s, false);
            break;
        case StorageCommandCommonResolvePath:
            // Edits the sender's string in place, without normalising it, and makes the data
            // directory so that the path can be used at once.
            resolve_aliases(app, d->cresolvepath.path, d->cresolvepath.thread, true);
            break;
        case StorageCommandCommonEquivalentPath:
            r->bool_value = equivalent_path(app, &d->cequivpath);
            break;
        case StorageCommandBackupReadOnly:
            // Takes effect on files already open too, because writable_storage_by_file tests the
            // switch on each write, truncate and sync.
            storage_set_read_only(&app->storage[ST_BKP], d->readonly.readonly);
            r->bool_value = true;
            break;
        default:
            // An unknown command writes no result but still reaches the unlock below, so its
            // sender is not left waiting.
            break;
    }
    kelo_string_reset(app->path_aliased);
    kelo_string_reset(app->path_storage);
    // Must stay last: once released, the sender may reuse the message and the data it points to.
    kelo_api_lock_unlock(message->lock);
}
