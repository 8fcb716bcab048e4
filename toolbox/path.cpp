/*
 * Edits paths as plain text, without asking the storage whether they exist. Cleaning is the shared
 * first step: splitting and appending both run it, so a trailing "/" never counts as an empty last
 * component. Joining copies the path and then appends.
 */
#include "toolbox/path.h"

#include "kelo/check.h"

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";

}  // namespace

extern "C" void path_cleanup(KeloString* path) {
    kelo_check(path != nullptr);
    kelo_string_trim(path, kWhiteSpace);
    size_t size = kelo_string_size(path);
    while (size > 0 && kelo_string_get_char(path, size - 1) == '/') {
        size--;
    }
    kelo_string_left(path, size);
}

extern "C" void path_extract_dirname(const char* path, KeloString* dirname) {
    kelo_check(path != nullptr && dirname != nullptr);
    kelo_string_set_str(dirname, path);
    path_cleanup(dirname);
    // An empty path has no separator to look for and stays empty.
    const size_t size = kelo_string_size(dirname);
    if (size == 0)
        return;
    const size_t slash = kelo_string_search_rchar(dirname, '/', 0);
    if (slash != KELO_STRING_FAILURE)
        kelo_string_left(dirname, slash);
}

extern "C" void path_append(KeloString* path, const char* suffix) {
    kelo_check(path != nullptr && suffix != nullptr);
    // Removing trailing separators first means "/ext/" with "/a/" gives "/ext/a", with a single
    // "/" at the joint.
    path_cleanup(path);
    KeloString* trimmed = kelo_string_alloc_set_str(suffix);
    kelo_string_trim(trimmed, kWhiteSpace);
    kelo_string_trim(trimmed, "/");
    kelo_string_cat_printf(path, "/%s", kelo_string_get_cstr(trimmed));
    kelo_string_free(trimmed);
}

extern "C" void path_concat(const char* path, const char* suffix, KeloString* out_path) {
    kelo_check(path != nullptr && suffix != nullptr && out_path != nullptr);
    // This overwrites `out_path`, so its earlier content is lost.
    kelo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
