// The resource manifest reader ("/ext/Manifest"): its entries one by one,
// forwards through a buffered file stream, backwards a block at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo/string.h"
#include "storage.h"
#include "toolbox/update_lib/resources/manifest_line.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lines longer than this are skipped whole (memory stays bounded).
#define RESOURCE_MANIFEST_MAX_LINE 1024u

typedef struct {
    ResourceManifestEntryType type;
    KeloString* name;
    uint32_t size;
    uint8_t hash[16];
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);

// Opens an existing manifest for reading.
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);

// The entry after the current one; null at the end of the file or at a file
// line whose size is not a number (which ends the walk). Blank lines,
// comments, unknown types, malformed and over-long lines are skipped; a
// directory or file path leaving "/ext" is skipped with a warning.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);

// The entry before the current one, going back one line at a time over the
// lines next() would skip; null before the first entry. After next() has
// answered null at the end of the file, the last entry.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);

// Back to the start of the file.
bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
