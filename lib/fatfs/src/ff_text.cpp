// Code page 437 and the case mapping of names.
#include "ff_internal.h"

namespace ff {
namespace {

// Unicode of code page 437 bytes 0x80 to 0xFF.
constexpr WCHAR kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Bytes below 0x80 are ASCII and stand for themselves; the rest index the table, so 0x80 gives
// entry 0, U+00C7.
WCHAR oem_to_uni(BYTE c) {
    if (c < 0x80)
        return c;
    return kCp437High[c - 0x80];
}

BYTE uni_to_oem(WCHAR c) {
    if (c < 0x80)
        return BYTE(c);
    // A linear search is the inverse of the table lookup in oem_to_uni: U+00FC sits at index 1 and
    // gives byte 0x81.
    for (UINT i = 0; i < 128; i++) {
        if (kCp437High[i] == c)
            return BYTE(0x80 + i);
    }
    // Zero means the character has no byte in the code page; ff_uni2oem passes it on as its own
    // failure value.
    return 0;
}

WCHAR to_upper(WCHAR c) {
    if (c < 0x61)
        return c;
    if (c <= 0x7A)
        return WCHAR(c - 0x20);
    if (c < 0xE0)
        return c;
    // The upper-case forms lie 0x20 lower, so 0xE9 becomes 0xC9. The division sign 0xF7 sits among
    // the letters but has no case.
    if (c <= 0xFE)
        return c == 0xF7 ? c : WCHAR(c - 0x20);
    if (c == 0xFF)
        return 0x0178;
    // Latin Extended-A: upper/lower pairs, with the odd-aligned stretches.
    if (c >= 0x0100 && c <= 0x017F) {
        if (c == 0x0131)
            return 0x0049;
        // In these two stretches the upper-case letter has the odd code: 0x013A maps to 0x0139,
        // while 0x0139 stays.
        if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E))
            return (c & 1) ? c : WCHAR(c - 1);
        // Without this test the pair rule below would turn 0x0149 into 0x0148 and 0x017F into
        // 0x017E.
        if (c == 0x0130 || c == 0x0138 || c == 0x0149 || c == 0x017F)
            return c;
        return (c & 1) ? WCHAR(c - 1) : c;
    }
    if (c == 0x0192)
        return 0x0191;
    // Greek and Cyrillic lower-case letters.
    if (c >= 0x03B1 && c <= 0x03CB)
        return c == 0x03C2 ? 0x03A3 : WCHAR(c - 0x20);
    if (c >= 0x0430 && c <= 0x044F)
        return WCHAR(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F)
        return WCHAR(c - 0x50);
    return c;
}

// Produces the table as a stream and stores just the bytes from ofs to ofs + cap, so a caller can
// fetch it in pieces. The result is the full length in bytes whatever the window; a null out
// measures it.
UINT upcase_table(BYTE* out, UINT ofs, UINT cap) {
    // Runs of characters that map to themselves are compressed as 0xFFFF and
    // the run length.
    UINT n = 0;
    auto put = [&](WCHAR v) {
        // A value is stored when both its bytes fit the window, so ofs and cap must be even or a
        // value across the edge is left out.
        if (out && n >= ofs && n + 2 <= ofs + cap)
            st16(out + n - ofs, v);
        n += 2;
    };
    // Wider than WCHAR, so that the loop can step past 0xFFFF and end.
    DWORD c = 0;
    while (c <= 0xFFFF) {
        DWORD run = 0;
        while (c + run <= 0xFFFF && to_upper(WCHAR(c + run)) == c + run)
            run++;
        // A marker and count take two values, so a run pays off from three on. The first run,
        // 0x0000 to 0x0060, becomes 0xFFFF, 0x0061.
        if (run >= 3) {
            put(0xFFFF);
            put(WCHAR(run == 0x10000 ? 0xFFFF : run));
            c += run;
        } else if (run > 0) {
            for (DWORD i = 0; i < run; i++)
                put(WCHAR(c + i));
            c += run;
        } else {
            put(to_upper(WCHAR(c)));
            c++;
        }
    }
    return n;
}

}  // namespace ff

extern "C" {

WCHAR ff_uni2oem(DWORD uni, WORD cp) {
    return cp == 437 && uni > 0 && uni <= 0xFFFF ? ff::uni_to_oem(WCHAR(uni)) : 0;
}

WCHAR ff_oem2uni(WCHAR oem, WORD cp) {
    return cp == 437 && oem > 0 && oem <= 0xFF ? ff::oem_to_uni(BYTE(oem)) : 0;
}

// The mapping covers 16-bit characters; larger code points come back unchanged.
DWORD ff_wtoupper(DWORD uni) {
    return uni <= 0xFFFF ? ff::to_upper(WCHAR(uni)) : uni;
}

}  // extern "C"
