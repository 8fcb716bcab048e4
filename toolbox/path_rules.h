// Rules for relative paths that come from a package (tar entries, manifest
// paths, resource-manifest names): they must stay inside the directory they
// are joined to.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Checks `path` (`length` bytes) and, when `out` is given, writes its normal
// form there: components separated by single "/", without empty and "."
// components, zero-terminated (`out` needs `length` + 1 bytes). Refused:
// a leading "/" (absolute), any "\" (a separator on FAT), a component of
// dots and spaces other than "." (FAT strips trailing dots and spaces, so
// "..", "..." and ". ." all climb), a first component with a volume prefix
// ("C:x", "0:x"), and zero bytes. The normal form may be empty.
bool path_rules_normalize_relative(const char* path, size_t length, char* out, size_t* out_length);

// The same check without output.
bool path_rules_relative_is_safe(const char* path, size_t length);

#ifdef __cplusplus
}
#endif
