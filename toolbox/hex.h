// Hexadecimal digits and pairs.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// '0'-'9', 'A'-'F', 'a'-'f' give 0..15 and true; anything else false, `nibble`
// unchanged.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// Both characters must be hexadecimal digits; `value` = hi * 16 + low.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Decodes `value_str` (zero-terminated) two characters at a time into
// consecutive bytes of `value` until the text ends, one character is left, or
// a pair is not hexadecimal. Answers the result of the last pair tried (false
// for an empty text). `value` must hold half the text's length.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif
