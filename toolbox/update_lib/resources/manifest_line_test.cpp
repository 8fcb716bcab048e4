#include "toolbox/update_lib/resources/manifest_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHash = "00112233445566778899aabbccddeeff";

// The parsed line points into its text: a result keeps the text and is
// never copied (a copy of a short string moves its characters).
struct Parsed {
    explicit Parsed(std::string source) : text(std::move(source)) {
        result = resource_manifest_parse_line(text.data(), text.size(), &line);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    std::string name() const { return std::string(line.name, line.name_length); }

    std::string text;
    ResourceManifestLineResult result;
    ResourceManifestLine line;
};

Parsed parse(const std::string& text) {
    return Parsed(text);
}

TEST(ResourceManifestLine, Entries) {
    auto v = parse("V:1\n");
    EXPECT_EQ(v.result, ResourceManifestLineEntry);
    EXPECT_EQ(v.line.type, ResourceManifestEntryTypeVersion);
    EXPECT_EQ(v.name(), "1");
    EXPECT_EQ(parse(" \tT:1700000000\r\n").name(), "1700000000");
    auto d = parse("D:a/b");
    EXPECT_EQ(d.line.type, ResourceManifestEntryTypeDirectory);
    EXPECT_EQ(d.name(), "a/b");

    auto f = parse("F:" + kHash + ":1234:dir/x:y.txt\n");
    ASSERT_EQ(f.result, ResourceManifestLineEntry);
    EXPECT_EQ(f.line.type, ResourceManifestEntryTypeFile);
    EXPECT_EQ(f.line.size, 1234u);
    EXPECT_EQ(f.name(), "dir/x:y.txt");  // only the first ':' after the size separates
    EXPECT_EQ(f.line.hash[0], 0x00);
    EXPECT_EQ(f.line.hash[15], 0xFF);

    // Digits that are not hexadecimal: decoding stops, the rest stays zero.
    auto partial = parse("F:12zz" + kHash.substr(4) + ":3:a");
    ASSERT_EQ(partial.result, ResourceManifestLineEntry);
    EXPECT_EQ(partial.line.hash[0], 0x12);
    EXPECT_EQ(partial.line.hash[1], 0);
    EXPECT_EQ(partial.line.hash[15], 0);
}

TEST(ResourceManifestLine, SkippedStoppedAndRefusedLines) {
    struct Case {
        std::string text;
        ResourceManifestLineResult result;
    } cases[] = {
        {"", ResourceManifestLineSkip},
        {"   \t", ResourceManifestLineSkip},
        {"# comment", ResourceManifestLineSkip},
        {"X:1", ResourceManifestLineSkip},
        {"D", ResourceManifestLineSkip},                              // cut short: no value
        {"D:", ResourceManifestLineSkip},                             // no name
        {"F:" + kHash.substr(1) + ":3:a", ResourceManifestLineSkip},  // 31 digits
        {"F:" + kHash + ":3", ResourceManifestLineSkip},  // no name: the size is no name
        {"F:" + kHash + ":3:", ResourceManifestLineSkip},
        {"F:" + kHash + ":abc:a", ResourceManifestLineStop},
        {"F:" + kHash + ":99999999999:a", ResourceManifestLineStop},
        {"F:" + kHash + ":" + std::string(40, '0') + "1:a", ResourceManifestLineStop},
        {"D:../etc", ResourceManifestLineUnsafe},
        {"D:/abs", ResourceManifestLineUnsafe},
        {"F:" + kHash + ":3:a/../../b", ResourceManifestLineUnsafe},
        {"F:" + kHash + ":3:C:x", ResourceManifestLineUnsafe},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text).result, c.result) << c.text;
    }
}

}  // namespace
