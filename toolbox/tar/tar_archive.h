// Tar archives on the storage: unpacking into a directory tree, from a plain
// archive or one inside the compressed container.
//
// Entry paths must stay inside the destination: an absolute path, a ".."
// component, a backslash or a volume prefix fails the run before anything of
// that entry is written. Links and special entries are skipped with a warning.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/string.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

// Entry filter: false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// Rewrites a file entry's name in place.
typedef void (*TarArchiveNameConverter)(KeloString* name);

TarArchive* tar_archive_alloc(Storage* storage);

// Opens the archive file. False for an unknown mode, a file that cannot be
// opened, or (compressed mode) a container header that is short, has the
// wrong magic or sizes the decoder cannot take (the file is closed again).
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

// Closes whatever is open and frees the object.
void tar_archive_free(TarArchive* archive);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Read position and size of the archive file (compressed bytes for a
// compressed archive), each written when its pointer is given. False for an
// archive opened for writing (nothing is written then).
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

// Extracts every directory and regular file below `destination`, in archive
// order; the converter (may be null) renames file entries. False when the
// archive is malformed, an entry's path is refused, a directory cannot be
// made, or a file cannot be opened or written; what was extracted before
// stays.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter);

// Walks every header without extracting anything: false (logged) when the
// archive is malformed or an entry's path would be refused by the unpacking.
bool tar_archive_check(TarArchive* archive);

// Visits a directory or regular-file entry that the unpacking would extract:
// `name` is its path below the destination in normal form (never empty),
// `size` its data size (0 for a directory). False ends the walk.
typedef bool (*TarArchiveEntryVisitor)(const char* name, bool is_directory, uint32_t size,
                                       void* context);

// tar_archive_check that also hands every extractable entry, in archive
// order, to `visitor`. False when the check fails or the visitor answers false.
bool tar_archive_walk(TarArchive* archive, TarArchiveEntryVisitor visitor, void* context);

#ifdef __cplusplus
}
#endif
