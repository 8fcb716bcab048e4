// One line of a resource manifest, parsed on its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryTypeValue;
typedef uint8_t ResourceManifestEntryType;

typedef enum {
    ResourceManifestLineEntry,   // `line` holds an entry
    ResourceManifestLineSkip,    // blank, comment, unknown type, malformed: read on
    ResourceManifestLineUnsafe,  // a path that would leave its volume: read on, but say so
    ResourceManifestLineStop,    // a file size that is not a number: the walk ends
} ResourceManifestLineResult;

typedef struct {
    ResourceManifestEntryType type;
    const char* name;  // points into the parsed text, not terminated
    size_t name_length;
    uint32_t size;
    uint8_t hash[16];
} ResourceManifestLine;

// Parses `length` bytes of one line (its line feed may be included).
// Directory and file names must be relative paths that stay inside "/ext":
// no "..", no leading "/" or "\", no volume prefix.
ResourceManifestLineResult resource_manifest_parse_line(const char* text, size_t length,
                                                        ResourceManifestLine* line);

#ifdef __cplusplus
}
#endif
