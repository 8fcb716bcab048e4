#include "toolbox/update_lib/resources/manifest_line.h"

#include <string.h>

#include "toolbox/hex.h"
#include "toolbox/path_rules.h"
#include "toolbox/strint.h"

namespace {

constexpr size_t kHashDigits = 32;

// Taking '\r' as well makes CR LF files parse like LF ones.
bool is_trimmed(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

extern "C" ResourceManifestLineResult resource_manifest_parse_line(const char* text, size_t length,
                                                                   ResourceManifestLine* line) {
    memset(line, 0, sizeof(*line));
    while (length > 0 && is_trimmed(text[0])) {
        text++;
        length--;
    }
    while (length > 0 && is_trimmed(text[length - 1]))
        length--;
    // A line of one character (a file cut short) has no value to take.
    if (length < 2)
        return ResourceManifestLineSkip;

    const char* value = text + 2;
    size_t value_length = length - 2;
    switch (text[0]) {
        case 'V':
            line->type = ResourceManifestEntryTypeVersion;
            break;
        case 'T':
            line->type = ResourceManifestEntryTypeTimestamp;
            break;
        case 'D':
            line->type = ResourceManifestEntryTypeDirectory;
            break;
        case 'F': {
            line->type = ResourceManifestEntryTypeFile;
            const char* colon = static_cast<const char*>(memchr(value, ':', value_length));
            if (colon == nullptr || static_cast<size_t>(colon - value) != kHashDigits)
                return ResourceManifestLineSkip;
            char digits[kHashDigits + 1];
            memcpy(digits, value, kHashDigits);
            digits[kHashDigits] = '\0';
            hex_chars_to_uint8(digits, line->hash);

            // The size runs to the next ':'; copied so that the parser stops at
            // the line's end, not at whatever follows it in memory.
            const char* size_text = colon + 1;
            const size_t rest = value_length - kHashDigits - 1;
            const char* name_colon = static_cast<const char*>(memchr(size_text, ':', rest));
            char size_buffer[24];
            const size_t size_length =
                name_colon ? static_cast<size_t>(name_colon - size_text) : rest;
            if (size_length >= sizeof(size_buffer))
                return ResourceManifestLineStop;  // no 32-bit number
            memcpy(size_buffer, size_text, size_length);
            size_buffer[size_length] = '\0';
            if (strint_to_uint32(size_buffer, nullptr, &line->size, 10) != StrintParseNoError) {
                return ResourceManifestLineStop;
            }
            // Without a name the size would be taken as one.
            if (name_colon == nullptr)
                return ResourceManifestLineSkip;
            value = name_colon + 1;
            value_length = static_cast<size_t>(text + length - value);
            break;
        }
        default:
            return ResourceManifestLineSkip;
    }
    line->name = value;
    line->name_length = value_length;
    if (line->type == ResourceManifestEntryTypeDirectory ||
        line->type == ResourceManifestEntryTypeFile) {
        if (value_length == 0)
            return ResourceManifestLineSkip;
        if (!path_rules_relative_is_safe(value, value_length))
            return ResourceManifestLineUnsafe;
    }
    return ResourceManifestLineEntry;
}
