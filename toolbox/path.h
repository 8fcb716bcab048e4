// Joining and splitting "/"-separated paths held in KeloStrings.
// White space means space, line feed, carriage return and tab.
#pragma once

#include "kelo/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// Trims white space at both ends, then every trailing "/" ("/" becomes "").
void path_cleanup(KeloString* path);

// `dirname` = the cleaned `path` cut before its last "/"; a path without "/"
// stays whole. "/ext/pkg/update.json" gives "/ext/pkg", "/m.json" gives "".
void path_extract_dirname(const char* path, KeloString* dirname);

// Cleans `path`, then appends "/" and `suffix` trimmed of white space and then
// of "/" at both ends ("/" is appended even for an empty suffix).
void path_append(KeloString* path, const char* suffix);

// `out_path` = `path` joined to `suffix` as path_append does.
void path_concat(const char* path, const char* suffix, KeloString* out_path);

#ifdef __cplusplus
}
#endif
