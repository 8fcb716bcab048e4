/*
 * Works out, before anything is unpacked, whether an archive's entries can be written to the
 * destination and whether they fit once the old manifest's files are removed. It reads the volume
 * and changes nothing on it. One hash table, keyed by canonical path, links the two passes: the
 * old manifest is recorded first, then each archive entry is judged against those records. Files
 * are added up in clusters during the walk, folders at the end, when the entries added to each are
 * known. A failing step stores its reason in the plan and returns false, which ends the walk.
 */
#include "toolbox/update_lib/resources/resource_plan.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo/string.h"
#include "toolbox/path.h"
#include "toolbox/update_lib/resources/manifest.h"

#define TAG "ResPlan"

namespace {

constexpr uint32_t kDirEntryBytes = 32;
constexpr size_t kMaxNameLength = 255;
// Has to be a power of two, because probe masks with capacity - 1; doubling keeps it one.
constexpr size_t kFirstCapacity = 64;

// What is known about one path (by its key).
enum : uint8_t {
    kOldFile = 1,        // listed as a file by the old manifest, the cleanup removes it
    kOldReadOnly = 2,    // listed as a file, but read-only: it stays
    kOldDir = 4,         // listed as a folder by the old manifest
    kArchiveFile = 8,    // a file entry of the archive
    kDir = 16,           // a folder the unpacking needs
    kDirMade = 32,       // ... and makes (new, or again after the cleanup)
    kCreditedFile = 64,  // an existing file the unpacking overwrites, its clusters counted as freed
};

// The path's text is not stored: a path is known here by its 64-bit key alone.
struct Slot {
    uint64_t key;
    uint32_t dir_bytes;  // directory entries the unpacking adds to this folder
    uint8_t flags;
    bool used;
};

struct Plan {
    Storage* storage;
    // Borrowed from the caller for the length of the check, like the storage.
    const ResourcePlanParams* params;
    Slot* slots;
    size_t capacity;
    size_t count;
    uint32_t cluster_bytes;
    bool exfat;
    uint64_t need;   // clusters
    uint64_t freed;  // clusters the cleanup and overwrites free
    ResourcePlanResult result;
    KeloString* path;       // the entry's absolute path
    // Overwritten by each key_of call, so nothing may rely on its text across a slot lookup.
    KeloString* canonical;  // scratch
};

// FAT matches names without regard to case and drops trailing dots and
// spaces: the canonical form makes equal names equal text.
void canonical_path(const char* path, size_t length, KeloString* out) {
    // "/ext//Dir./A.TXT" becomes "/ext/dir/a.txt". Only ASCII letters are folded; other bytes stay
    // as they are.
    kelo_string_reset(out);
    size_t i = 0;
    while (i < length) {
        while (i < length && path[i] == '/')
            i++;
        size_t end = i;
        while (end < length && path[end] != '/')
            end++;
        size_t keep = end;
        while (keep > i && (path[keep - 1] == '.' || path[keep - 1] == ' '))
            keep--;
        // False after a trailing '/', so "/ext/a/" and "/ext/a" come out the same.
        if (end > i) {
            kelo_string_push_back(out, '/');
            for (size_t j = i; j < keep; j++) {
                char c = path[j];
                kelo_string_push_back(out,
                                      c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            }
        }
        i = end;
    }
}

uint64_t key_of(Plan* plan, const char* path, size_t length) {
    canonical_path(path, length, plan->canonical);
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const char* p = kelo_string_get_cstr(plan->canonical); *p; p++) {
        hash = (hash ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
    }
    return hash;
}

// Linear probing: returns the slot that holds the key, or the free one where it belongs. With
// capacity 64, key 130 starts at slot 2 and moves on to 3 if another key is there. The loop ends
// because slot_of keeps at least half of the table free.
Slot* probe(Slot* slots, size_t capacity, uint64_t key) {
    size_t i = static_cast<size_t>(key) & (capacity - 1);
    while (slots[i].used && slots[i].key != key)
        i = (i + 1) & (capacity - 1);
    return &slots[i];
}

// The slot of `key`, made when missing. Pointers stay valid until the next call.
Slot* slot_of(Plan* plan, uint64_t key) {
    // Grows at half full: with 64 slots, once 32 are used. The test comes before the lookup, so
    // even a call for a known key can move the table.
    if ((plan->count + 1) * 2 > plan->capacity) {
        size_t capacity = plan->capacity * 2;
        auto* slots = static_cast<Slot*>(kelo_calloc(capacity, sizeof(Slot)));
        // A key's place depends on the capacity, so the slots are inserted anew instead of being
        // copied as a block.
        for (size_t i = 0; i < plan->capacity; i++) {
            if (plan->slots[i].used)
                *probe(slots, capacity, plan->slots[i].key) = plan->slots[i];
        }
        kelo_free(plan->slots);
        plan->slots = slots;
        plan->capacity = capacity;
    }
    Slot* slot = probe(plan->slots, plan->capacity, key);
    // A new slot comes from zeroed memory, so it starts without flags or directory bytes.
    if (!slot->used) {
        slot->used = true;
        slot->key = key;
        plan->count++;
    }
    return slot;
}

Slot* slot_of_path(Plan* plan, const char* path, size_t length) {
    return slot_of(plan, key_of(plan, path, length));
}

// Rounds up: with 4096-byte clusters, 1 and 4096 bytes take one, 4097 take two and an empty file
// takes none.
uint64_t clusters(const Plan* plan, uint64_t bytes) {
    return (bytes + plan->cluster_bytes - 1) / plan->cluster_bytes;
}

// Directory-entry bytes of one name: exFAT a file and a stream entry plus
// one name entry per 15 characters; FAT a short entry plus one long-name
// entry per 13 (counted even where the short one would do).
uint32_t entry_bytes(const Plan* plan, const char* name, size_t length) {
    // Trailing dots and spaces are not stored, so they take no room. A name of 20 then costs 3
    // entries or 96 bytes on FAT, and 4 entries or 128 bytes on exFAT.
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        length--;
    const size_t per = plan->exfat ? 15 : 13;
    const size_t fixed = plan->exfat ? 2 : 1;
    return static_cast<uint32_t>((fixed + (length + per - 1) / per) * kDirEntryBytes);
}

// Returns false so that a caller can record the reason and leave in one statement; run picks the
// result up after the walk.
bool fail(Plan* plan, ResourcePlanResult result) {
    plan->result = result;
    return false;
}

// Adds the entry of the last component of path[0, length) to its folder.
void add_to_parent(Plan* plan, const char* path, size_t length) {
    // For "/ext/a/b" the scan stops at 7: the name is "b" and the folder is the first 6
    // characters, "/ext/a".
    size_t slash = length;
    while (slash > 0 && path[slash - 1] != '/')
        slash--;
    const uint32_t bytes = entry_bytes(plan, path + slash, length - slash);
    slot_of_path(plan, path, slash > 0 ? slash - 1 : 0)->dir_bytes += bytes;
}

FS_Error stat_prefix(Plan* plan, const char* path, size_t length, FileInfo* info) {
    // The prefix is not terminated inside the longer path, so it needs a copy of its own.
    KeloString* prefix = kelo_string_alloc_set_str(path);
    kelo_string_left(prefix, length);
    FS_Error error = storage_common_stat(plan->storage, kelo_string_get_cstr(prefix), info);
    // A missing path is an ordinary answer for the callers and is not logged as an error.
    if (error != FSE_OK && error != FSE_NOT_EXIST) {
        KELO_LOG_E(TAG, "Cannot check %s: %s", kelo_string_get_cstr(prefix),
                   storage_error_get_desc(error));
    }
    kelo_string_free(prefix);
    return error;
}

// The folder path[0, length) must exist once its parent does.
bool need_folder(Plan* plan, const char* path, size_t length) {
    Slot* slot = slot_of_path(plan, path, length);
    // Each folder is checked on the volume and charged to its parent once, however many entries
    // lie below it.
    if (slot->flags & kDir)
        return true;
    const uint8_t known = slot->flags;
    if (known & kArchiveFile) {
        KELO_LOG_E(TAG, "The archive puts a file where it needs the folder %.*s", (int)length,
                   path);
        return fail(plan, ResourcePlanArchiveRefused);
    }
    FileInfo info = {};
    FS_Error error = stat_prefix(plan, path, length, &info);
    bool made = true;
    if (error == FSE_OK && file_info_is_dir(&info)) {
        // A folder that stays costs nothing itself. One listed in the old manifest may be gone
        // after the cleanup, so it is counted as made again, while its old clusters are not
        // credited.
        made = (known & kOldDir) != 0;
    } else if (error == FSE_OK && !(known & kOldFile)) {
        KELO_LOG_E(TAG, "A file is in the way of the folder %.*s", (int)length, path);
        return fail(plan, ResourcePlanPathBlocked);
    } else if (error != FSE_OK && error != FSE_NOT_EXIST) {
        return fail(plan, ResourcePlanStorageError);
    }
    slot_of_path(plan, path, length)->flags |= kDir | (made ? kDirMade : 0);
    // A folder that stays already has its entry in the parent.
    if (made)
        add_to_parent(plan, path, length);
    return true;
}

bool name_is_valid(const char* name) {
    size_t component = 0;
    for (const char* p = name;; p++) {
        // The limit holds for each component, not for the whole path, so the count starts again at
        // every '/'.
        if (*p == '/' || *p == '\0') {
            if (component > kMaxNameLength)
                return false;
            if (*p == '\0')
                return true;
            component = 0;
            continue;
        }
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be
        // refused as control characters.
        const auto c = static_cast<uint8_t>(*p);
        if (c < 0x20 || c == 0x7F || strchr("\"*:<>?|", c) != nullptr)
            return false;
        component++;
    }
}

bool is_reserved(Plan* plan, const char* name, bool is_directory) {
    // A string of its own, since the loop below uses the plan's scratch string for the reserved
    // paths.
    KeloString* entry = kelo_string_alloc();
    canonical_path(kelo_string_get_cstr(plan->path), kelo_string_size(plan->path), entry);
    bool reserved = false;
    for (size_t i = 0; i < plan->params->reserved_count && !reserved; i++) {
        const ResourcePlanReserved* r = &plan->params->reserved[i];
        canonical_path(r->path, strlen(r->path), plan->canonical);
        const size_t n = kelo_string_size(plan->canonical);
        const char* e = kelo_string_get_cstr(entry);
        if (strncmp(e, kelo_string_get_cstr(plan->canonical), n) != 0)
            continue;
        // The character after the matching prefix decides. With the folder "/ext/upd" reserved,
        // "/ext/upd/x" is refused, "/ext/update" passes, and "/ext/Upd" passes only as a
        // directory. Equal prefixes mean that e has at least n characters, so e[n] can be read.
        reserved = e[n] == '/' || (e[n] == '\0' && !(r->folder && is_directory));
        if (reserved)
            KELO_LOG_E(TAG, "refusing entry \"%s\": it would overwrite %s", name, r->path);
    }
    kelo_string_free(entry);
    return reserved;
}

bool plan_file(Plan* plan, const char* path, size_t length, uint32_t size) {
    Slot* slot = slot_of_path(plan, path, length);
    // A folder that the unpacking makes means the archive contradicts itself; one that was already
    // there and stays means the volume is in the way.
    if (slot->flags & kDir) {
        KELO_LOG_E(TAG, "A folder is in the way of the file %s", path);
        return fail(
            plan, (slot->flags & kDirMade) ? ResourcePlanArchiveRefused : ResourcePlanPathBlocked);
    }
    const uint8_t known = slot->flags;
    FileInfo info = {};
    FS_Error error = stat_prefix(plan, path, length, &info);
    if (error == FSE_OK && file_info_is_dir(&info)) {
        KELO_LOG_E(TAG, "A folder is in the way of the file %s", path);
        return fail(plan, ResourcePlanPathBlocked);
    }
    // A file that the cleanup removes is no obstacle. A read-only one stays, whether the old
    // manifest lists it or not.
    if (error == FSE_OK &&
        ((known & kOldReadOnly) || (!(known & kOldFile) && (info.flags & FSF_READ_ONLY)))) {
        KELO_LOG_E(TAG, "A read-only file is in the way: %s", path);
        return fail(plan, ResourcePlanPathBlocked);
    }
    if (error != FSE_OK && error != FSE_NOT_EXIST)
        return fail(plan, ResourcePlanStorageError);

    uint8_t flags = kArchiveFile;
    // The old manifest's files were credited when it was read, and a path repeated in the archive
    // was credited the first time; neither may be credited again. With 4096-byte clusters, a
    // 10000-byte file replaced by one of 5000 bytes frees 3 and needs 2.
    if (error == FSE_OK && !(known & (kOldFile | kCreditedFile))) {
        // Overwritten in place: its clusters come free, its entry stays.
        plan->freed += clusters(plan, info.size);
        flags |= kCreditedFile;
    } else if (!(known & (kArchiveFile | kCreditedFile))) {
        // For a new file, or one the cleanup removes first. A repeated path does not get a second
        // entry.
        add_to_parent(plan, path, length);
    }
    // Looked up again because add_to_parent may have grown the table and freed the slots that
    // `slot` points into.
    slot_of_path(plan, path, length)->flags |= flags;
    // Added for every occurrence, so a path repeated in the archive raises the estimate.
    plan->need += clusters(plan, size);
    return true;
}

bool visit_entry(const char* name, bool is_directory, uint32_t size, void* context) {
    auto* plan = static_cast<Plan*>(context);
    // Checked before the name is joined to the destination and looked up, so a refused entry
    // leaves no trace in the table.
    if (!name_is_valid(name)) {
        KELO_LOG_E(TAG, "refusing entry \"%s\": not a valid name on this volume", name);
        return fail(plan, ResourcePlanArchiveRefused);
    }
    path_concat(plan->params->destination, name, plan->path);
    if (is_reserved(plan, name, is_directory))
        return fail(plan, ResourcePlanArchiveRefused);
    const char* path = kelo_string_get_cstr(plan->path);
    const size_t length = kelo_string_size(plan->path);
    // Folders top-down, so that each one's parent is known.
    for (size_t i = strlen(plan->params->destination) + 1; i < length; i++) {
        // For "/ext" and "a/b/c" this checks "/ext/a" and then "/ext/a/b". The destination itself
        // is left out because run has already marked it.
        if (path[i] == '/' && !need_folder(plan, path, i))
            return false;
    }
    return is_directory ? need_folder(plan, path, length) : plan_file(plan, path, length, size);
}

// What the cleanup will remove; a missing manifest removes nothing.
void read_old_manifest(Plan* plan) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(plan->storage);
    if (resource_manifest_reader_open(reader, plan->params->old_manifest)) {
        KeloString* path = kelo_string_alloc();
        // The reader also answers null at a file line whose size is not a number; paths after such
        // a line count as not listed.
        for (ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader)) != NULL;) {
            if (e->type != ResourceManifestEntryTypeFile &&
                e->type != ResourceManifestEntryTypeDirectory)
                continue;
            path_concat(plan->params->destination, kelo_string_get_cstr(e->name), path);
            Slot* slot = slot_of_path(plan, kelo_string_get_cstr(path), kelo_string_size(path));
            if (e->type == ResourceManifestEntryTypeDirectory) {
                // Noted only: need_folder uses it later to decide whether the folder has to be
                // made again.
                slot->flags |= kOldDir;
                continue;
            }
            // Without this a file listed twice would have its clusters credited twice.
            if (slot->flags & (kOldFile | kOldReadOnly))
                continue;  // listed twice
            FileInfo info = {};
            // A file that is already gone, or whose place a folder has taken, frees nothing and
            // gets no flag.
            if (storage_common_stat(plan->storage, kelo_string_get_cstr(path), &info) != FSE_OK ||
                file_info_is_dir(&info)) {
                continue;
            }
            slot = slot_of_path(plan, kelo_string_get_cstr(path), kelo_string_size(path));
            // It survives the cleanup, so its clusters are not credited and plan_file later
            // refuses to overwrite it.
            if (info.flags & FSF_READ_ONLY) {
                slot->flags |= kOldReadOnly;
            } else {
                slot->flags |= kOldFile;
                plan->freed += clusters(plan, info.size);
            }
        }
        kelo_string_free(path);
    }
    resource_manifest_reader_free(reader);
}

bool read_geometry(Plan* plan, uint64_t* free_clusters) {
    SDInfo info = {};
    uint64_t free_bytes = 0;
    FS_Error error = storage_sd_info(plan->storage, plan->params->destination, &info);
    if (error == FSE_OK)
        error = storage_common_fs_info(plan->storage, plan->params->destination, NULL, &free_bytes);
    // A zero in either size would make the cluster size 0, and the cluster arithmetic divides by
    // it.
    if (error != FSE_OK || info.cluster_size == 0 || info.sector_size == 0) {
        KELO_LOG_E(TAG, "Cannot read the volume of %s: %s", plan->params->destination,
                   storage_error_get_desc(error));
        return false;
    }
    // The cluster size is given in sectors: 64 sectors of 512 bytes make 32768. Free bytes are
    // then divided rounding down, since part of a cluster cannot be allotted.
    plan->cluster_bytes = static_cast<uint32_t>(info.cluster_size) * info.sector_size;
    plan->exfat = info.fs_type == FST_EXFAT;
    *free_clusters = free_bytes / plan->cluster_bytes;
    return true;
}

ResourcePlanResult run(Plan* plan, TarArchive* archive) {
    uint64_t free_clusters = 0;
    // Has to come first, because every cluster count below needs the cluster size.
    if (!read_geometry(plan, &free_clusters))
        return ResourcePlanStorageError;
    const char* destination = plan->params->destination;
    // Marked as present but not as made: it is not charged for itself, yet the entries added
    // directly to it are still counted below.
    slot_of_path(plan, destination, strlen(destination))->flags |= kDir;
    // Has to precede the walk: whether an existing path blocks, is overwritten or is gone by then
    // depends on these flags.
    read_old_manifest(plan);
    if (!tar_archive_walk(archive, visit_entry, plan)) {
        // The walk can also fail without visit_entry having set a reason; that counts as a refused
        // archive.
        return plan->result != ResourcePlanOk ? plan->result : ResourcePlanArchiveRefused;
    }
    for (size_t i = 0; i < plan->capacity; i++) {
        const Slot& s = plan->slots[i];
        // File slots and folders known only from the old manifest take no directory space here.
        if (!s.used || !(s.flags & kDir))
            continue;
        // Rounded up once per folder, which is why it waits until the walk is over: 100 entries of
        // 64 bytes are 6400 bytes, or 2 clusters of 4096. Free room in an existing folder is not
        // looked at, so the count leans high.
        const uint64_t n = clusters(plan, s.dir_bytes);
        // A new folder takes a cluster even when nothing is put into it.
        plan->need += (s.flags & kDirMade) && n == 0 ? 1 : n;
    }
    const uint64_t available = free_clusters + plan->freed;
    // Needing exactly what is available still fits.
    if (plan->need > available) {
        KELO_LOG_E(
            TAG,
            "Not enough space for the resources: %llu clusters needed, %llu free after the cleanup",
            (unsigned long long)plan->need, (unsigned long long)available);
        return ResourcePlanNoSpace;
    }
    KELO_LOG_I(TAG, "Resources fit: %llu clusters needed, %llu free after the cleanup",
               (unsigned long long)plan->need, (unsigned long long)available);
    return ResourcePlanOk;
}

}  // namespace

// Owns the table and both strings around the run, so that run can return from any step without
// releasing anything.
extern "C" ResourcePlanResult resource_plan_check(Storage* storage, TarArchive* archive,
                                                  const ResourcePlanParams* params) {
    kelo_check(storage != NULL && archive != NULL && params != NULL);
    kelo_check(params->destination != NULL && params->old_manifest != NULL);
    Plan plan = {};
    plan.storage = storage;
    plan.params = params;
    plan.capacity = kFirstCapacity;
    plan.slots = static_cast<Slot*>(kelo_calloc(plan.capacity, sizeof(Slot)));
    plan.path = kelo_string_alloc();
    plan.canonical = kelo_string_alloc();
    const ResourcePlanResult result = run(&plan, archive);
    kelo_string_free(plan.canonical);
    kelo_string_free(plan.path);
    kelo_free(plan.slots);
    return result;
}
