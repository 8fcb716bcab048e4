#include "kelo/string.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"

namespace {

using kelo_test::crash_line;
using kelo_test::run_in_thread;

std::string str(const KeloString* s) {
    return std::string(kelo_string_get_cstr(s), kelo_string_size(s));
}

TEST(KeloString, BuildingComparingAndSearching) {
    auto result = run_in_thread([] {
        KeloString* s = kelo_string_alloc();
        EXPECT_TRUE(kelo_string_empty(s));
        EXPECT_STREQ(kelo_string_get_cstr(s), "");
        // Across the inline limit of 7 characters and back.
        kelo_string_set_str(s, "1234567");
        kelo_string_push_back(s, '8');
        EXPECT_EQ(str(s), "12345678");
        kelo_string_cat_str(s, "/abc");
        // The result is the total length: 12 characters before, plus the 4 of "-007".
        EXPECT_EQ(kelo_string_cat_printf(s, "-%03d", 7), 16);
        EXPECT_EQ(str(s), "12345678/abc-007");
        // Appending a string to itself.
        KeloString* twice = kelo_string_alloc_set_str("ab");
        // Four characters still fit inline, so source and destination share one buffer that does
        // not move.
        kelo_string_cat(twice, twice);
        EXPECT_EQ(str(twice), "abab");

        EXPECT_EQ(kelo_string_printf(s, "%s=%u", "key", 42u), 6);
        EXPECT_EQ(str(s), "key=42");
        EXPECT_EQ(kelo_string_get_char(s, 4), '4');
        EXPECT_TRUE(kelo_string_start_with_str(s, "key"));
        // The prefix is one character longer than the text, so the length test alone rejects it.
        EXPECT_FALSE(kelo_string_start_with_str(s, "key=42!"));
        EXPECT_TRUE(kelo_string_end_with_str(s, "=42"));
        EXPECT_TRUE(kelo_string_end_with_str(s, ""));
        // Decided at index 4, where '4' sorts before '5'; on the next line the shorter text is a
        // prefix and sorts first.
        EXPECT_LT(kelo_string_cmp_str(s, "key=5"), 0);
        EXPECT_GT(kelo_string_cmp_str(s, "key"), 0);
        KeloString* same = kelo_string_alloc_printf("key=%d", 42);
        EXPECT_EQ(kelo_string_cmp(s, same), 0);

        kelo_string_set_str(s, "/ext/a/b.txt");
        // The slashes sit at 0, 4 and 6. Starting at 1 skips the first, and a backward search
        // limited to 7 and above misses the last.
        EXPECT_EQ(kelo_string_search_char(s, '/', 0), 0u);
        EXPECT_EQ(kelo_string_search_char(s, '/', 1), 4u);
        EXPECT_EQ(kelo_string_search_rchar(s, '/', 0), 6u);
        EXPECT_EQ(kelo_string_search_rchar(s, '/', 7), KELO_STRING_FAILURE);
        EXPECT_EQ(kelo_string_search_str(s, "b.t", 0), 7u);
        EXPECT_EQ(kelo_string_search_str(s, "/", 7), KELO_STRING_FAILURE);
        // A start equal to the length is allowed and leaves nothing to scan.
        EXPECT_EQ(kelo_string_search_char(s, 'x', kelo_string_size(s)), KELO_STRING_FAILURE);

        kelo_string_set(same, s);
        EXPECT_EQ(str(same), "/ext/a/b.txt");
        kelo_string_free(same);
        kelo_string_free(twice);
        kelo_string_free(s);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(KeloString, Editing) {
    auto result = run_in_thread([] {
        struct Case {
            const char* input;
            void (*edit)(KeloString*);
            const char* want;
        } cases[] = {
            {"abcdef", [](KeloString* s) { kelo_string_left(s, 3); }, "abc"},
            {"abcdef", [](KeloString* s) { kelo_string_left(s, 6); }, "abcdef"},
            {"abcdef", [](KeloString* s) { kelo_string_left(s, 99); }, "abcdef"},
            {"abcdef", [](KeloString* s) { kelo_string_right(s, 2); }, "cdef"},
            {"abcdef", [](KeloString* s) { kelo_string_right(s, 6); }, ""},
            {" \t path/ \n", [](KeloString* s) { kelo_string_trim(s, " \t\n"); }, "path/"},
            {"////", [](KeloString* s) { kelo_string_trim(s, "/"); }, ""},
            {"abcdef", [](KeloString* s) { kelo_string_replace_at(s, 1, 2, "XYZW"); }, "aXYZWdef"},
            {"abcdef", [](KeloString* s) { kelo_string_replace_at(s, 4, 99, "!"); }, "abcd!"},
            {"abcdef", [](KeloString* s) { kelo_string_replace_at(s, 6, 0, "+"); }, "abcdef+"},
            {"abcdef",
             [](KeloString* s) { kelo_string_replace_at(s, 0, 1, kelo_string_get_cstr(s) + 3); },
             "defbcdef"},
            {"long text over seven", [](KeloString* s) { kelo_string_reset(s); }, ""},
        };
        for (const auto& c : cases) {
            KeloString* s = kelo_string_alloc_set_str(c.input);
            c.edit(s);
            EXPECT_EQ(str(s), c.want) << c.input;
            EXPECT_EQ(strlen(kelo_string_get_cstr(s)), kelo_string_size(s));
            kelo_string_free(s);
        }
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(KeloString, MisuseIsFatal) {
    for (auto body : {+[] { kelo_string_size(nullptr); },
                      +[] { kelo_string_get_char(kelo_string_alloc_set_str("ab"), 2); },
                      +[] { kelo_string_search_char(kelo_string_alloc_set_str("ab"), 'a', 3); },
                      +[] { kelo_string_set_str(kelo_string_alloc(), nullptr); }}) {
        auto result = run_in_thread(body);
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
        EXPECT_NE(crash_line(result).find("failed"), std::string::npos);
    }
}

TEST(KeloString, GrowsWithoutLeaking) {
    auto result = run_in_thread([] {
        size_t before = memmgr_get_free_heap();
        KeloString* s = kelo_string_alloc();
        for (int i = 0; i < 1000; i++) {
            kelo_string_cat_printf(s, "%d,", i);
        }
        EXPECT_EQ(kelo_string_size(s), 3890u);
        kelo_string_free(s);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

}  // namespace
