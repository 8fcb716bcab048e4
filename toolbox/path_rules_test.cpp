/*
 * Runs a table of accepted and refused paths through both forms of the check, which must give the
 * same answer. Accepted paths must also match their normal text and its length.
 */
#include "toolbox/path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathRules, NormalFormsAndRefusals) {
    // Refused cases have no normal form, hence the null. Paths are std::string so that one can
    // contain a zero byte.
    struct Case {
        std::string path;
        bool safe;
        const char* normal;
    } cases[] = {
        {"a/b.txt", true, "a/b.txt"},
        {"./a//b/./c/", true, "a/b/c"},
        {"./", true, ""},
        {"a/b:c.txt", true, "a/b:c.txt"},
        {"a/.hidden", true, "a/.hidden"},
        {"../x", false, nullptr},
        {"a/../../x", false, nullptr},
        {"a/..", false, nullptr},
        {"a/.../x", false, nullptr},  // FAT strips the dots
        {"a/. ./x", false, nullptr},
        {"/abs", false, nullptr},
        {"a\\..\\x", false, nullptr},
        {"C:x", false, nullptr},
        {"0:/x", false, nullptr},
        {std::string("a\0b", 3), false, nullptr},
    };
    for (const auto& c : cases) {
        char out[64];
        // No case has this length, so an accepted path whose length was never stored would fail
        // below.
        size_t length = 99;
        EXPECT_EQ(path_rules_normalize_relative(c.path.data(), c.path.size(), out, &length), c.safe)
            << c.path;
        EXPECT_EQ(path_rules_relative_is_safe(c.path.data(), c.path.size()), c.safe) << c.path;
        if (c.safe) {
            EXPECT_STREQ(out, c.normal) << c.path;
            EXPECT_EQ(length, strlen(c.normal));
        }
    }
}

}  // namespace
