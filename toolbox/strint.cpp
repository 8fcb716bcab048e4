#include "toolbox/strint.h"

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

}  // namespace

extern "C" StrintParseError strint_to_uint64_internal(const char* str, char** end,
                                                      uint64_t* abs_out, bool* negative_out,
                                                      uint8_t base, uint64_t max_abs_negative,
                                                      uint64_t max_positive) {
    const char* p = str;
    while (is_space(*p))
        p++;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
        if (*p == '+' || *p == '-')
            return StrintParseSignError;
        if (negative && max_abs_negative == 0)
            return StrintParseSignError;
    }

    uint8_t prefix_base = 10;
    bool single_zero = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        prefix_base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        prefix_base = 2;
        p += 2;
    } else if (p[0] == '0') {
        prefix_base = 8;
        single_zero = true;
        p += 1;
    }
    if (base == 0)
        base = prefix_base;

    const uint64_t limit = negative ? max_abs_negative : max_positive;
    uint64_t value = 0;
    bool any_digit = false;
    for (;; p++) {
        const int digit = digit_value(*p);
        if (digit >= base)
            break;
        if (value > limit / base || value * base > limit - static_cast<uint64_t>(digit)) {
            return StrintParseOverflowError;
        }
        value = value * base + static_cast<uint64_t>(digit);
        any_digit = true;
    }
    if (!any_digit && !single_zero)
        return StrintParseAbsentError;

    if (abs_out)
        *abs_out = value;
    if (negative_out)
        *negative_out = negative;
    if (end)
        *end = const_cast<char*>(p);
    return StrintParseNoError;
}

extern "C" StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out,
                                             uint8_t base) {
    uint64_t value = 0;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &value, nullptr, base, 0, UINT32_MAX);
    if (error == StrintParseNoError && out)
        *out = static_cast<uint32_t>(value);
    return error;
}
