#include "kelo/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

// The cases pass their formats through this helper, so the compiler cannot
// see them as literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args>
std::string fmt(const char* format, Args... args) {
    char buffer[256];
    size_t n = kelo_format_buffer(buffer, sizeof(buffer), format, args...);
    EXPECT_EQ(n, std::string(buffer).size());
    return buffer;
}
#pragma GCC diagnostic pop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

TEST(Format, IntegersMatchPrintfConventions) {
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {fmt("%d", -42), "-42"},
        {fmt("%i", INT_MIN), "-2147483648"},
        {fmt("%u", 4294967295u), "4294967295"},
        {fmt("%x %X", 0xabcdu, 0xabcdu), "abcd ABCD"},
        {fmt("%o", 8u), "10"},
        {fmt("%#o %#o", 8u, 0u), "010 0"},
        {fmt("%#x %#X %#x", 255u, 255u, 0u), "0xff 0XFF 0"},
        {fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
        {fmt("%+d % d %+u", 5, 5, 5u), "+5  5 5"},
        {fmt("%.3d %.0d %5.3d", 7, 0, -7), "007   -007"},
        {fmt("%08.3d", 5), "     005"},
        {fmt("%*d %-*d|", 4, 1, 3, 2), "   1 2  |"},
        {fmt("%*d", -4, 1), "1   "},
        {fmt("%.*d", 3, 9), "009"},
        {fmt("%hhd %hhu", 0x1FF, 0x1FF), "-1 255"},
        {fmt("%hd %hu", 0x1FFFF, 0x1FFFF), "-1 65535"},
        {fmt("%ld %lu", -1L, 1UL), "-1 1"},
        {fmt("%lld %llu", LLONG_MIN, ULLONG_MAX), "-9223372036854775808 18446744073709551615"},
        {fmt("%jd %zu %td", (intmax_t)-3, (size_t)4, (ptrdiff_t)-5), "-3 4 -5"},
        {fmt("%b %#b %08b", 5u, 5u, 5u), "101 0b101 00000101"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Format, TextsCharactersPointersAndUnsupported) {
    EXPECT_EQ(fmt("[%s]", "abc"), "[abc]");
    EXPECT_EQ(fmt("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]");
    EXPECT_EQ(fmt("[%s]", (const char*)nullptr), "[(null)]");
    EXPECT_EQ(fmt("%c%c%3c", 'a', 'b', 'c'), "ab  c");
    EXPECT_EQ(fmt("%p", (void*)0x1234), "0x1234");
    EXPECT_EQ(fmt("100%%"), "100%");
    // No floating point: the letter stands for the value, and the next
    // argument is still the right one.
    EXPECT_EQ(fmt("%f %d %e", 1.5, 7, 2.5), "f 7 e");
    EXPECT_EQ(fmt("%.2f|%g", 3.25, 1.0), "f|g");
    // An unknown conversion is written as it stands without eating an argument.
    EXPECT_EQ(fmt("%q %d", 3), "%q 3");
    // The format ends right after '%', so the parser meets the terminator where a conversion
    // letter would be.
    EXPECT_EQ(fmt("tail %"), "tail %");
}

#pragma GCC diagnostic pop

TEST(Format, BufferTruncatesButReportsFullLength) {
    // Room for four characters and the terminator, while the return value still counts all eight.
    char small[5];
    EXPECT_EQ(kelo_format_buffer(small, sizeof(small), "%s", "abcdefgh"), 8u);
    EXPECT_STREQ(small, "abcd");
    // Longer than the writer's internal batch: nothing lost between batches.
    std::string long_text(300, 'x');
    char big[400];
    // 300 characters and the two brackets make 302, which reach the sink as four batches of 64 and
    // a last one of 46.
    EXPECT_EQ(kelo_format_buffer(big, sizeof(big), "<%s>", long_text.c_str()), 302u);
    EXPECT_EQ(std::string(big), "<" + long_text + ">");
}

}  // namespace
