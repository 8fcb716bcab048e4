// Proof, before anything is removed or written, that a resource archive can
// be unpacked onto its volume: every entry's name is valid there and stays
// clear of the reserved paths, nothing on the card is in the way of a target
// (a read-only file, a file where a folder goes, a folder where a file goes),
// and the clusters the entries need (data and directory entries, new folders)
// fit the volume's free clusters plus those the cleanup of the current
// resource manifest frees. The count errs on the side of "does not fit".
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "storage.h"
#include "toolbox/tar/tar_archive.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourcePlanOk = 0,
    // The archive is malformed, or an entry is refused: its path leaves the
    // destination, names a reserved path or is not a valid name on the volume.
    ResourcePlanArchiveRefused = 1,
    // Something on the card is in the way of an entry.
    ResourcePlanPathBlocked = 2,
    // The entries need more clusters than there will be free.
    ResourcePlanNoSpace = 3,
    // The volume's geometry or an entry's state could not be read.
    ResourcePlanStorageError = 4,
} ResourcePlanResult;

typedef struct {
    const char* path;  // absolute
    bool folder;       // true: only what lies below it is reserved
} ResourcePlanReserved;

typedef struct {
    const char* destination;   // the folder the archive unpacks into ("/ext")
    const char* old_manifest;  // resource manifest whose entries the cleanup removes first
    const ResourcePlanReserved* reserved;
    size_t reserved_count;
} ResourcePlanParams;

// Walks `archive` (open for reading; rewound by the walk) and the old
// manifest (a missing one frees nothing) and answers whether the unpacking
// can succeed. Every refusal is logged with its cause and path (tag
// "ResPlan"). Nothing on the storage is changed. Null arguments are fatal.
ResourcePlanResult resource_plan_check(Storage* storage, TarArchive* archive,
                                       const ResourcePlanParams* params);

#ifdef __cplusplus
}
#endif
