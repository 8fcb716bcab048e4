/*
 * Turns hexadecimal text into bytes, building pairs from single digits and strings from pairs; 'A'
 * and 'f' give 10 and 15.
 */
#include "toolbox/hex.h"

#include <stddef.h>

extern "C" bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

// Both digits are decoded into locals first, so `value` stays untouched when either is bad.
extern "C" bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    if (!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
        return false;
    }
    *value = static_cast<uint8_t>(hi_nibble << 4 | low_nibble);
    return true;
}

extern "C" bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    bool result = false;
    // "123" stores 0x12 and answers true, ignoring the odd '3'. "12G4" also stores 0x12 but
    // answers false, so earlier bytes stay written after a failure.
    for (size_t i = 0; value_str[i] != '\0' && value_str[i + 1] != '\0'; i += 2) {
        result = hex_char_to_uint8(value_str[i], value_str[i + 1], &value[i / 2]);
        if (!result)
            break;
    }
    return result;
}
