// Strict number parsing: no silent overflow, no sign where none is allowed,
// and the position after the last digit for the caller to check.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,      // two signs, or '-' where no negative range exists
    StrintParseAbsentError = 2,    // no digit
    StrintParseOverflowError = 3,  // beyond the limit
} StrintParseError;

// Parses an unsigned 32-bit number from `str` (zero-terminated). Leading white
// space is skipped; "0x", "0b" and a leading "0" select base 16, 2 and 8 when
// `base` is 0 (they are skipped whatever `base` says). On success stores the
// value in `out` and the position after the last digit in `end` (each when not
// null); on failure neither is touched.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

// The general parser: absolute value, sign, limits for either sign.
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out,
                                           bool* negative_out, uint8_t base,
                                           uint64_t max_abs_negative, uint64_t max_positive);

#ifdef __cplusplus
}
#endif
