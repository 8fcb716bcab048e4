/*
 * Decides whether a relative path stays below its base directory and can write its normal form in
 * the same pass. Whole-path refusals come first, then the loop takes one component at a time,
 * skipping, refusing or copying it. The check without output runs the same code with null outputs,
 * so both functions always agree.
 */
#include "toolbox/path_rules.h"

#include <string.h>

namespace {

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool only_dots_and_spaces(const char* component, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (component[i] != '.' && component[i] != ' ')
            return false;
    }
    return true;
}

// Needs at least one letter or digit directly before the colon, so ":x" does not count as a
// prefix.
bool has_volume_prefix(const char* component, size_t length) {
    size_t i = 0;
    while (i < length && is_alnum(component[i]))
        i++;
    return i > 0 && i < length && component[i] == ':';
}

}  // namespace

extern "C" bool path_rules_normalize_relative(const char* path, size_t length, char* out,
                                              size_t* out_length) {
    if (length > 0 && path[0] == '/')
        return false;
    if (memchr(path, '\\', length) != nullptr || memchr(path, '\0', length) != nullptr)
        return false;
    size_t written = 0;
    bool first = true;
    size_t at = 0;
    while (at < length) {
        const char* slash = static_cast<const char*>(memchr(path + at, '/', length - at));
        const size_t end = slash ? static_cast<size_t>(slash - path) : length;
        const char* component = path + at;
        const size_t component_length = end - at;
        at = end + 1;
        // Skipped components leave `first` set, so in "./C:x" the prefix is still tested on "C:x"
        // and refused.
        if (component_length == 0 || (component_length == 1 && component[0] == '.'))
            continue;
        if (only_dots_and_spaces(component, component_length))
            return false;
        if (first && has_volume_prefix(component, component_length))
            return false;
        // The separator goes before each later component, so a trailing "/" leaves none behind:
        // "a//b/" ends as "a/b" with length 3.
        if (!first) {
            if (out != nullptr)
                out[written] = '/';
            written++;
        }
        if (out != nullptr)
            memcpy(out + written, component, component_length);
        written += component_length;
        first = false;
    }
    if (out != nullptr)
        out[written] = '\0';
    // Set only on success; after a refusal `out` may already hold part of the path.
    if (out_length != nullptr)
        *out_length = written;
    return true;
}

extern "C" bool path_rules_relative_is_safe(const char* path, size_t length) {
    return path_rules_normalize_relative(path, length, nullptr, nullptr);
}
